// Fault injection sweeps: for every n, the n-th task-memory allocation, module allocation,
// memory-allocator call or registry call fails somewhere in create, connect, run, stream,
// stop, disconnect and release (and registration). Each run ends with an answer, no crash,
// and nothing left behind.
#include <gtest/gtest.h>

#include <functional>

#include "com/registration.h"
#include "gate/silence_gate_filter.h"
#include "module/classes.h"
#include "runtime/faults.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/filter_lifetime.h"
#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

using testing_support::FilterLifetime;

struct Fault {
  const char* name;
  std::function<void(int)> arm;
  std::function<bool()> pending;
};

class FaultSweep : public testing_support::LeakCheckedTest {
 protected:
  // Runs `scenario` with the n-th call of each kind failing, n = 1, 2, ... until a run no
  // longer reaches the armed failure; answers the number of failures tried.
  int Sweep(const Fault& fault, const std::function<HRESULT()>& scenario, int limit = 2000) {
    int tried = 0;
    for (int n = 1; n <= limit; ++n) {
      SCOPED_TRACE(testing::Message() << fault.name << " number " << n);
      const LONG live = liveObjectCount.load();
      const int64_t blocks = runtime::OutstandingTaskBlocks();
      fault.arm(n);
      const HRESULT hr = scenario();
      const bool reached = !fault.pending();
      fault.arm(0);
      EXPECT_EQ(liveObjectCount.load(), live) << "objects left alive, answer 0x" << std::hex << hr;
      EXPECT_EQ(runtime::OutstandingTaskBlocks(), blocks) << "task memory leaked";
      EXPECT_EQ(runtime::OutstandingSamples(), 0) << "samples not returned";
      if (!reached) break;
      ++tried;
      if (HasFailure()) break;
    }
    return tried;
  }

  const Fault taskMemory{"task-memory allocation", runtime::FailNthTaskAllocation,
                         runtime::TaskAllocationFailurePending};
  const Fault moduleMemory{"module allocation", testing_support::FailNthModuleAllocation,
                           testing_support::ModuleAllocationFailurePending};
  const Fault allocatorCalls{"memory-allocator call", runtime::FailNthAllocatorCall,
                             runtime::AllocatorCallFailurePending};
  const Fault registryCalls{
      "registry call", [](int n) { runtime::FailNthRegistryCall(n, int32_t(ERROR_OUTOFMEMORY)); },
      runtime::RegistryCallFailurePending};
};

TEST_F(FaultSweep, TheFiltersLifeInAGraph) {
  ASSERT_EQ(FilterLifetime(), S_OK) << "without faults everything succeeds";
  int total = 0;
  for (const Fault* fault : {&taskMemory, &moduleMemory, &allocatorCalls}) {
    const int tried = Sweep(*fault, [] { return FilterLifetime(); });
    EXPECT_GT(tried, 0) << fault->name << ": the scenario reaches such calls";
    total += tried;
    std::printf("%s: %d injected failures\n", fault->name, tried);
  }
  RecordProperty("injected_failures", total);
}

TEST_F(FaultSweep, Registration) {
  const FactoryTable& table = moduleFactoryTable;
  auto registration = [&] {
    runtime::ClearRegistry();
    HRESULT hr = UpdateRegistration(table, nullptr, TRUE);
    const HRESULT removed = UpdateRegistration(table, nullptr, FALSE);
    return FAILED(hr) ? hr : removed;
  };
  for (const Fault* fault : {&registryCalls, &taskMemory}) {
    const int tried = Sweep(*fault, registration);
    std::printf("%s during registration: %d injected failures\n", fault->name, tried);
    if (fault == &registryCalls) {
      EXPECT_GT(tried, 5);
    }
  }
  runtime::ClearRegistry();
}

}  // namespace
}  // namespace tenvora
