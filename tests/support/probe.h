// Probe: a small ComObject with one forwarding face, for tests of the object model and the
// class factory; Outer: an aggregating object for it.
#pragma once

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "tests/support/leak_check.h"

namespace tenvora::testing_support {

inline constexpr IID IID_IProbe = {
    0x1d0c7a10, 0x5b1e, 0x4c55, {0x9a, 0x41, 0x2e, 0x10, 0x77, 0x31, 0x0f, 0x01}};

struct IProbe : IUnknown {
  virtual LONG STDMETHODCALLTYPE Answer() = 0;
};

// A ComObject with one forwarding face; counts its destructions, and can take and drop a
// reference on itself while it is being destroyed.
class Probe : public ComObject, public ForwardingFace<IProbe, Probe> {
 public:
  explicit Probe(IUnknown* outer, int* destroyed = nullptr, bool touchWhileDying = false)
      : ComObject(outer), destroyed(destroyed), touchWhileDying(touchWhileDying) {}
  ~Probe() override {
    if (touchWhileDying) {
      EXPECT_EQ(refCount.load(), 1) << "the count reads 1 during destruction";
      NonDelegatingAddRef();
      NonDelegatingRelease();
    }
    if (destroyed) ++*destroyed;
  }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IProbe) return ReturnInterface(static_cast<IProbe*>(this), out);
    return ComObject::NonDelegatingQueryInterface(iid, out);
  }
  LONG STDMETHODCALLTYPE Answer() override { return 42; }

 private:
  int* destroyed;
  bool touchWhileDying;
};

// An aggregating object: its own identity and count, handing IProbe requests to the inner
// object through the inner's non-delegating IUnknown.
class Outer : public CountingUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IProbe) return inner->QueryInterface(iid, out);
    return CountingUnknown::QueryInterface(iid, out);
  }
  IUnknown* inner = nullptr;
};

}  // namespace tenvora::testing_support
