#include "tests/support/allocation_faults.h"

#include <atomic>
#include <new>

namespace {
std::atomic<int> allocationsUntilFailure{0};

bool InjectedFailure() {
  int left = allocationsUntilFailure.load();
  while (left > 0) {
    if (allocationsUntilFailure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// Forwards to the ordinary allocator so the matching ordinary delete frees the block.
template <typename Routine>
void* Allocate(Routine allocate) noexcept {
  if (InjectedFailure()) return nullptr;
  try {
    return allocate();
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

namespace tenvora::testing_support {
void FailNthModuleAllocation(int n) { allocationsUntilFailure.store(n < 0 ? 0 : n); }
bool ModuleAllocationFailurePending() { return allocationsUntilFailure.load() > 0; }
}  // namespace tenvora::testing_support

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate([size] { return ::operator new(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate([size] { return ::operator new[](size); });
}
