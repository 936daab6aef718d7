/*
 * Makes one chosen nothrow `new`, single or array, return null: FailNthModuleAllocation arms a
 * shared counter, which Allocate asks before it calls the ordinary `new`.
 */
#include "tests/support/allocation_faults.h"

#include <new>

#include "runtime/fault_counter.h"

namespace {
tenvora::runtime::FaultCounter allocationFault;

// Forwards to the ordinary allocator so the matching ordinary delete frees the block.
template <typename Routine>
void* Allocate(Routine allocate) noexcept {
  if (allocationFault.Strike()) return nullptr;
  try {
    return allocate();
  } catch (...) {
    // Callers of the nothrow form expect null, and an exception leaving a noexcept function would
    // end the process.
    return nullptr;
  }
}
}  // namespace

namespace tenvora::testing_support {
void FailNthModuleAllocation(int n) { allocationFault.Arm(n); }
bool ModuleAllocationFailurePending() { return allocationFault.Pending(); }
}  // namespace tenvora::testing_support

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate([size] { return ::operator new(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate([size] { return ::operator new[](size); });
}
