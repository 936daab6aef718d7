// Test controls of the Linux runtime: fault injection and leak accounting for the services
// that runtime/ provides in place of the platform's. Native tests only; Windows has no such
// seam, so the tests that use it are built for the native target alone.
#pragma once

#include <cstdint>

#define RUNTIME_API __attribute__((visibility("default")))

namespace tenvora::runtime {

// Makes the n-th task-memory allocation from now fail (1 = the next one); 0 turns it off.
RUNTIME_API void FailNthTaskAllocation(int32_t n);
// Whether an armed task-allocation failure has yet to come.
RUNTIME_API bool TaskAllocationFailurePending();
// Task-memory blocks allocated and not yet freed.
RUNTIME_API int64_t OutstandingTaskBlocks();

// Makes the n-th memory-allocator call from now (any method but the IUnknown ones) fail with
// E_OUTOFMEMORY; 0 turns it off.
RUNTIME_API void FailNthAllocatorCall(int32_t n);
RUNTIME_API bool AllocatorCallFailurePending();
// Samples handed out by any memory allocator and not yet back in it.
RUNTIME_API int64_t OutstandingSamples();
// Buffer memory blocks that memory allocators hold: one from each Commit that allocated, until
// the allocator frees it (Decommit with every sample home, the last sample home after a
// Decommit, SetProperties, destruction).
RUNTIME_API int64_t AllocatorMemoryBlocks();

// Makes the n-th registry call from now answer `error`; 0 turns it off.
RUNTIME_API void FailNthRegistryCall(int32_t n, int32_t error);
RUNTIME_API bool RegistryCallFailurePending();
// Keeps the key at `path` (below HKEY_CLASSES_ROOT) from being deleted, or lets it go again.
RUNTIME_API void KeepRegistryKey(const char* path, bool keep);
// Registry keys opened or created and not yet closed (HKEY_CLASSES_ROOT aside).
RUNTIME_API int64_t OpenRegistryKeys();
// Empties the registry.
RUNTIME_API void ClearRegistry();

}  // namespace tenvora::runtime
