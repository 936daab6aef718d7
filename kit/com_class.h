// IUnknown from a table of faces, for the runtime's objects, the module's enumerators and
// class factory, and the tests' doubles: a class states its interfaces and the ids each one
// answers, and writes only the interfaces' own methods.
//
//   class Clock final : public ComClass<Face<IReferenceClock, IID_IReferenceClock>> {
//     HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
//     ...
//   };
//
// IID_IUnknown answers the first face. The count changes only atomically, and AddRef and
// Release answer the value their own atomic operation produced: after the decrement another
// thread may destroy the object, so it is never read again. A new object has count 0 (or the
// count given to the constructor); the creator takes the first reference.
//
// These objects do not count as live module objects (the module's own classes, which must,
// build on com/com_object.h).
#pragma once

#include <atomic>
#include <new>

#include "platform/com.h"

namespace tenvora {

// One interface of an object and the ids that answer it, e.g.
// Face<IFilterGraph2, IID_IFilterGraph, IID_IGraphBuilder, IID_IFilterGraph2>.
template <typename Interface, const IID&... ids>
struct Face {
  using Type = Interface;
  static bool Answers(REFIID iid) { return ((iid == ids) || ...); }
};

// The face of `self` that answers `iid` (IID_IUnknown aside), or null.
template <typename... Faces, typename Self>
IUnknown* FindFace(Self* self, REFIID iid) {
  IUnknown* face = nullptr;
  ((face == nullptr && Faces::Answers(iid) ? void(face = static_cast<typename Faces::Type*>(self))
                                           : void()),
   ...);
  return face;
}

template <typename First, typename... Rest>
class ComClass : public First::Type, public Rest::Type... {
 public:
  ComClass(const ComClass&) = delete;
  ComClass& operator=(const ComClass&) = delete;

  // E_POINTER when `out` is null; else the face with one reference added, or E_NOINTERFACE
  // with null in `out`.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    IUnknown* face = iid == IID_IUnknown ? static_cast<typename First::Type*>(this) : FaceFor(iid);
    *out = face;
    if (face == nullptr) return E_NOINTERFACE;
    face->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(refCount.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = refCount.fetch_sub(1) - 1;
    if (count == 0) LastReleased();
    return ULONG(count);
  }

  LONG RefCount() const { return refCount.load(); }

 protected:
  explicit ComClass(LONG initialCount = 0) : refCount(initialCount) {}
  virtual ~ComClass() = default;

  // The face for `iid` (never IID_IUnknown), or null. A class with a face that answers only
  // sometimes overrides this.
  virtual IUnknown* FaceFor(REFIID iid) { return FindFace<First, Rest...>(this, iid); }
  // Runs once the count reaches 0, on the thread of that last Release: destroys the object.
  // A double on the stack does nothing; a pooled object goes back to its pool.
  virtual void LastReleased() { delete this; }

  std::atomic<LONG> refCount;
};

// The same for an object that may be aggregated: every face's IUnknown goes to the outer
// unknown (the aggregating object, or the object's own inner unknown when there is none);
// InnerUnknown() is the object's own identity and count, and answers IID_IUnknown with itself.
template <typename First, typename... Rest>
class AggregatableComClass : public First::Type, public Rest::Type... {
 public:
  AggregatableComClass(const AggregatableComClass&) = delete;
  AggregatableComClass& operator=(const AggregatableComClass&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return outer->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outer->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outer->Release(); }

  IUnknown* InnerUnknown() { return &inner; }

 protected:
  // `outerUnknown` is not counted; null when not aggregated.
  explicit AggregatableComClass(IUnknown* outerUnknown)
      : inner(this), outer(outerUnknown != nullptr ? outerUnknown : &inner) {}
  virtual ~AggregatableComClass() = default;

 private:
  struct Inner final : IUnknown {
    explicit Inner(AggregatableComClass* owner) : owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (iid == IID_IUnknown) {
        *out = this;
        AddRef();
        return S_OK;
      }
      IUnknown* face = FindFace<First, Rest...>(owner, iid);
      *out = face;
      if (face == nullptr) return E_NOINTERFACE;
      owner->outer->AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(count.fetch_add(1) + 1); }
    ULONG STDMETHODCALLTYPE Release() override {
      const LONG now = count.fetch_sub(1) - 1;
      if (now == 0) delete owner;
      return ULONG(now);
    }
    AggregatableComClass* const owner;
    std::atomic<LONG> count{0};
  };

  Inner inner;
  IUnknown* const outer;
};

// A dispatch-based interface with no automation behind it: IDispatch's four methods answer
// that there is no type information (the count 0, else E_NOTIMPL). For faces such as
// Face<WithoutAutomation<IMediaControl>, IID_IMediaControl>.
template <typename Interface>
class WithoutAutomation : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};

// Hands out a new `Object` (which cannot be aggregated) as a class factory would: a temporary
// reference keeps it alive across the query and destroys it when the query fails.
// CLASS_E_NOAGGREGATION when `outer` is set, E_OUTOFMEMORY when there is no memory for it.
template <typename Object>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  Object* object = new (std::nothrow) Object;
  if (object == nullptr) return E_OUTOFMEMORY;
  object->AddRef();
  const HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace tenvora
