#include "com/class_factory.h"

#include "com/module.h"

namespace tenvora {

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr && iid != IID_IUnknown) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  ComObject* object = entry->create(outer, &hr);
  if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete object;
    return hr;
  }
  // The temporary reference keeps the object alive across the query and destroys it when
  // the query failed.
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(iid, out);
  object->NonDelegatingRelease();
  if (FAILED(hr)) *out = nullptr;
  return hr;
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    serverLockCount.fetch_add(1);
  } else {
    serverLockCount.fetch_sub(1);
  }
  return S_OK;
}

}  // namespace tenvora
