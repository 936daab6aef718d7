// The classes runtime/ provides in place of the platform's, as CoCreateInstance makes them.
// Each answers like a class factory's CreateInstance: the object with one reference through
// `out`, or a failure with null in `out`.
#pragma once

#include "platform/com.h"

namespace tenvora::runtime {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateSystemClock(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateSeekingPassThru(IUnknown* outer, REFIID iid, void** out);
// One object answering IFilterMapper2 and IFilterMapper.
HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** out);

// Hands out a new `Object` (which cannot be aggregated) as a class factory would: a temporary
// reference through its `Face` keeps it alive across the query and destroys it when the query
// fails.
template <typename Object, typename Face = Object>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Face* object = new Object;
  object->AddRef();
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace tenvora::runtime
