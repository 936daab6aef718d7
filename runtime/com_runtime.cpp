// The COM runtime: apartment bookkeeping and object creation for the runtime's own classes.
#include <atomic>

#include "platform/media.h"
#include "runtime/runtime_classes.h"

namespace {

using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

struct RuntimeClass {
  const CLSID& clsid;
  Creator create;
};

const RuntimeClass runtimeClasses[] = {
    {CLSID_FilterGraph, tenvora::runtime::CreateFilterGraph},
    {CLSID_SystemClock, tenvora::runtime::CreateSystemClock},
    {CLSID_MemoryAllocator, tenvora::runtime::CreateMemoryAllocator},
    {CLSID_SeekingPassThru, tenvora::runtime::CreateSeekingPassThru},
};

thread_local int initializations = 0;

}  // namespace

extern "C" {

HRESULT CoInitialize(void*) { return initializations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initializations > 0) --initializations;
}

void CoFreeUnusedLibraries() {}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const RuntimeClass& entry : runtimeClasses) {
    if (entry.clsid == clsid) return entry.create(outer, iid, out);
  }
  return REGDB_E_CLASSNOTREG;
}
}
