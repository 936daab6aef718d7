// Test controls of the Linux runtime: fault injection and leak accounting for the services
// that runtime/ provides in place of the platform's. Native tests only; Windows has no such
// seam, so the tests that use it are built for the native target alone.
#pragma once

#include <cstdint>

#define RUNTIME_API __attribute__((visibility("default")))

namespace tenvora::runtime {

// Makes the n-th task-memory allocation from now fail (1 = the next one); 0 turns it off.
RUNTIME_API void FailNthTaskAllocation(int32_t n);
// Task-memory blocks allocated and not yet freed.
RUNTIME_API int64_t OutstandingTaskBlocks();

}  // namespace tenvora::runtime
