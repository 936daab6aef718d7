// The classes runtime/ provides in place of the platform's, as CoCreateInstance makes them.
// Each answers like a class factory's CreateInstance: the object with one reference through
// `out`, or a failure with null in `out`.
#pragma once

#include "kit/com_class.h"
#include "platform/com.h"

namespace tenvora::runtime {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateSystemClock(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateMemoryAllocator(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateSeekingPassThru(IUnknown* outer, REFIID iid, void** out);
// One object answering IFilterMapper2 and IFilterMapper.
HRESULT CreateFilterMapper(IUnknown* outer, REFIID iid, void** out);

}  // namespace tenvora::runtime
