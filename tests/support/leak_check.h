// LeakCheckedTest: a fixture with COM initialised that fails a test which leaves a module
// object alive or (on the Linux runtime) a task-allocator block unfreed, a sample out or an
// allocator's buffers held.
#pragma once

#include <gtest/gtest.h>

#include "com/com_object.h"
#if !defined(_WIN32)
#include "runtime/faults.h"
#endif

namespace tenvora::testing_support {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    liveAtStart = liveObjectCount.load();
#if !defined(_WIN32)
    blocksAtStart = runtime::OutstandingTaskBlocks();
    allocatorMemoryAtStart = runtime::AllocatorMemoryBlocks();
#endif
  }
  void TearDown() override {
    EXPECT_EQ(liveObjectCount.load(), liveAtStart) << "module objects left alive";
#if !defined(_WIN32)
    runtime::FailNthTaskAllocation(0);
    runtime::FailNthAllocatorCall(0);
    EXPECT_EQ(runtime::OutstandingTaskBlocks(), blocksAtStart) << "task-allocator blocks leaked";
    EXPECT_EQ(runtime::OutstandingSamples(), 0) << "samples not back in their allocator";
    EXPECT_EQ(runtime::AllocatorMemoryBlocks(), allocatorMemoryAtStart)
        << "memory allocators still hold buffers";
#endif
    CoUninitialize();
  }

 private:
  LONG liveAtStart = 0;
  int64_t blocksAtStart = 0;
  int64_t allocatorMemoryAtStart = 0;
};

// A plain COM object that counts its own references and never destroys itself; stands in
// for peers whose reference counts a test asserts.
class CountingUnknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != IID_IUnknown) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
  LONG count = 0;
};

}  // namespace tenvora::testing_support
