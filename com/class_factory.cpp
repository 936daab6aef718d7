#include "com/class_factory.h"

#include "com/module.h"

namespace tenvora {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ClassFactory::AddRef() { return ULONG(refCount.fetch_add(1) + 1); }

ULONG ClassFactory::Release() {
  const LONG count = refCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return ULONG(count);
}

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
