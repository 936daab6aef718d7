#include "com/com_object.h"

namespace tenvora {

std::atomic<LONG> liveObjectCount{0};

namespace {
// The informational count AddRef and Release answer: at least 1, compared unsigned.
ULONG AtLeastOne(LONG count) { return ULONG(count) > 1 ? ULONG(count) : 1; }
}  // namespace

ComObject::ComObject(IUnknown* outer)
    : outerUnknown(outer != nullptr ? outer : NonDelegatingUnknown()) {}

HRESULT ComObject::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) return ReturnInterface(NonDelegatingUnknown(), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// Both answer from the value their own atomic operation produced: once the count is down,
// another thread may release the last reference and destroy the object, so refCount is never
// read again after the change.
ULONG ComObject::NonDelegatingAddRef() { return AtLeastOne(refCount.fetch_add(1) + 1); }

ULONG ComObject::NonDelegatingRelease() {
  const LONG count = refCount.fetch_sub(1) - 1;
  if (count != 0) return AtLeastOne(count);
  // No other reference exists: a reference taken and dropped during destruction must not
  // bring the count back to 0 and destroy the object a second time.
  refCount.store(1);
  delete this;
  return 0;
}

HRESULT ReturnInterface(IUnknown* face, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = face;
  face->AddRef();
  return S_OK;
}

}  // namespace tenvora
