// LeakCheckedTest: a fixture with COM initialised that fails a test which leaves a module
// object alive or the server locked, or (on the Linux runtime) a task-allocator block
// unfreed, a sample out, an allocator's buffers held or a registry key open; it disarms every
// injected fault.
#pragma once

#include <gtest/gtest.h>

#include "com/com_object.h"
#include "com/module.h"
#include "kit/com_class.h"
#include "platform/media.h"
#if !defined(_WIN32)
#include "runtime/faults.h"
#endif

namespace tenvora::testing_support {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    liveAtStart = liveObjectCount.load();
    locksAtStart = serverLockCount.load();
#if !defined(_WIN32)
    blocksAtStart = runtime::OutstandingTaskBlocks();
    keysAtStart = runtime::OpenRegistryKeys();
    allocatorMemoryAtStart = runtime::AllocatorMemoryBlocks();
#endif
  }
  void TearDown() override {
    EXPECT_EQ(liveObjectCount.load(), liveAtStart) << "module objects left alive";
    EXPECT_EQ(serverLockCount.load(), locksAtStart) << "the server is left locked (LockServer)";
#if !defined(_WIN32)
    runtime::FailNthTaskAllocation(0);
    runtime::FailNthAllocatorCall(0);
    runtime::FailNthRegistryCall(0, 0);
    EXPECT_EQ(runtime::OutstandingTaskBlocks(), blocksAtStart) << "task-allocator blocks leaked";
    EXPECT_EQ(runtime::OutstandingSamples(), 0) << "samples not back in their allocator";
    EXPECT_EQ(runtime::OpenRegistryKeys(), keysAtStart) << "registry keys left open";
    EXPECT_EQ(runtime::AllocatorMemoryBlocks(), allocatorMemoryAtStart)
        << "memory allocators still hold buffers";
#endif
    CoUninitialize();
  }

 private:
  LONG liveAtStart = 0;
  LONG locksAtStart = 0;
  int64_t blocksAtStart = 0;
  int64_t keysAtStart = 0;
  int64_t allocatorMemoryAtStart = 0;
};

// A test double with the kit's IUnknown that lives on the test's stack: it counts its
// references (RefCount) and never destroys itself, so a test can assert the count.
template <typename First, typename... Rest>
class CountingFake : public ComClass<First, Rest...> {
 protected:
  void LastReleased() override {}
};

// A plain COM object that stands in for peers whose reference counts a test asserts.
class CountingUnknown : public CountingFake<Face<IUnknown>> {};

// A clock that reads a fixed time.
class FixedClock : public CountingFake<Face<IReferenceClock, IID_IReferenceClock>> {
 public:
  explicit FixedClock(REFERENCE_TIME now) : now(now) {}
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    *time = now;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                                       DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE,
                                           DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

  REFERENCE_TIME now;
  HRESULT answer = S_OK;
};

}  // namespace tenvora::testing_support
