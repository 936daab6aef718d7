// The COM task allocator: the heap that records crossing an interface are allocated on.
#include <atomic>
#include <cstdlib>

#include "platform/com.h"
#include "runtime/faults.h"

namespace {
std::atomic<int64_t> outstandingBlocks{0};
std::atomic<int32_t> allocationsUntilFailure{0};

// True when this allocation is the one a test asked to fail.
bool InjectedFailure() {
  int32_t left = allocationsUntilFailure.load();
  while (left > 0) {
    if (allocationsUntilFailure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}
}  // namespace

extern "C" void* CoTaskMemAlloc(SIZE_T size) {
  if (InjectedFailure()) return nullptr;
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
void FailNthTaskAllocation(int32_t n) { allocationsUntilFailure.store(n < 0 ? 0 : n); }
int64_t OutstandingTaskBlocks() { return outstandingBlocks.load(); }
bool TaskAllocationFailurePending() { return allocationsUntilFailure.load() > 0; }
}  // namespace tenvora::runtime
