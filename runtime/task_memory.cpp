// The COM task allocator: the heap that records crossing an interface are allocated on.
#include <atomic>
#include <cstdlib>

#include "platform/com.h"
#include "runtime/fault_counter.h"
#include "runtime/faults.h"

namespace {
std::atomic<int64_t> outstandingBlocks{0};
tenvora::runtime::FaultCounter allocationFault;
}  // namespace

extern "C" void* CoTaskMemAlloc(SIZE_T size) {
  if (allocationFault.Strike()) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) outstandingBlocks.fetch_add(1);
  return block;
}

extern "C" void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  outstandingBlocks.fetch_sub(1);
  std::free(block);
}

namespace tenvora::runtime {
void FailNthTaskAllocation(int32_t n) { allocationFault.Arm(n); }
int64_t OutstandingTaskBlocks() { return outstandingBlocks.load(); }
bool TaskAllocationFailurePending() { return allocationFault.Pending(); }
}  // namespace tenvora::runtime
