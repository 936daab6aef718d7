// Object identity and lifetime for everything the module hands to the platform.
//
// CountedObject counts the module's live objects (DllCanUnloadNow reads the count).
// ComObject adds COM aggregation: the object itself is its non-delegating IUnknown, its own
// identity and reference count; every other face, a ForwardingFace, hands QueryInterface,
// AddRef and Release to `outerUnknown` (the aggregating object, or the object's own IUnknown
// when it is not aggregated).
//
//   class Widget : public ComObject, public ForwardingFace<IWidget, Widget> {
//    public:
//     HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
//       if (iid == IID_IWidget) return ReturnInterface(static_cast<IWidget*>(this), out);
//       return ComObject::NonDelegatingQueryInterface(iid, out);
//     }
//   };
//
// Objects are created with refCount 0; the creator takes the first reference. Reference
// counts and the live-object count change only atomically; no lock is taken.
#pragma once

#include <atomic>

#include "platform/com.h"

namespace tenvora {

// CountedObjects constructed and not yet destroyed, module-wide.
extern std::atomic<LONG> liveObjectCount;

class CountedObject {
 protected:
  CountedObject() { liveObjectCount.fetch_add(1); }
  ~CountedObject() { liveObjectCount.fetch_sub(1); }
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
};

// The object's primary face is its non-delegating IUnknown: the IUnknown slots of this base
// run the non-delegating operations, which derived classes extend.
class ComObject : public IUnknown, public CountedObject {
 public:
  // `outer` is the aggregating object's IUnknown, not counted; null when not aggregated.
  explicit ComObject(IUnknown* outer);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final {
    return NonDelegatingQueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return NonDelegatingAddRef(); }
  ULONG STDMETHODCALLTYPE Release() final { return NonDelegatingRelease(); }

  // IID_IUnknown answers the non-delegating IUnknown, with the reference on this object's own
  // count even when aggregated; anything else E_NOINTERFACE with null in `out`.
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out);
  // Both answer the count after the change, never less than 1 unless Release destroyed the
  // object (then 0).
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef();
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease();
  virtual ~ComObject() = default;

  IUnknown* NonDelegatingUnknown() { return this; }
  IUnknown* OuterUnknown() const { return outerUnknown; }
  LONG RefCount() const { return refCount.load(); }

 protected:
  IUnknown* const outerUnknown;
  std::atomic<LONG> refCount{0};
};

// A face of `Owner`, a ComObject: the interface's IUnknown slots forward to the owner's outer
// unknown and do no checking of their own.
template <typename Interface, typename Owner>
class ForwardingFace : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Outer()->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Outer()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Outer()->Release(); }

 private:
  IUnknown* Outer() { return static_cast<Owner*>(this)->OuterUnknown(); }
};

// Stores `face` through `out` and adds a reference through that same face (so a forwarding
// face counts on the outer unknown). E_POINTER when `out` is null.
HRESULT ReturnInterface(IUnknown* face, void** out);

}  // namespace tenvora
