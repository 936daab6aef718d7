// The batch's memory where the C library is glibc (its heap and thread tunables); nothing on
// other C libraries.
#include "tools/system/batch_memory.h"

// Any header of the C library says which it is (__GLIBC__).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tenvora::tools {

#if defined(__GLIBC__)

namespace {

bool AddressSpaceIsLimited() {
  struct rlimit space;
  return getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
}

}  // namespace

void StartAgainWithoutStackCache(char** argv) {
  if (!AddressSpaceIsLimited()) return;
  const char* const name = "GLIBC_TUNABLES";
  const char* const noCache = "glibc.pthread.stack_cache_size=0";
  const char* const tunables = std::getenv(name);
  char set[1024];
  if (tunables == nullptr) {
    std::snprintf(set, sizeof set, "%s", noCache);
  } else if (std::strstr(tunables, "glibc.pthread.stack_cache_size") != nullptr ||
             std::snprintf(set, sizeof set, "%s:%s", tunables, noCache) >= int(sizeof set)) {
    return;  // the user's choice, or more than this would copy
  }
  if (setenv(name, set, 1) != 0) return;
  execv("/proc/self/exe", argv);
  if (tunables != nullptr)
    setenv(name, tunables, 1);
  else
    unsetenv(name);
}

void TuneMemoryForABatch() {
  // What one file frees, the next takes again: kept in the heap, not given back to the system
  // after each file and faulted in anew (some 35 page faults a short take). Buffers of up to
  // 4 MiB come from the heap too, not from a mapping each, whose unmapping would stop every
  // thread of the process.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  if (!AddressSpaceIsLimited()) return;
  // Under a limit on address space (ulimit -v), what the threads reserve of it without using
  // it would leave too little for the files, even for one run alone once the others are done:
  // they share one heap (each further heap reserves 64 MiB at once), and their stacks reserve
  // 1 MiB, not the usual 8 (those of joined threads stay reserved, cached for the next ones).
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t threads;
  if (pthread_getattr_default_np(&threads) != 0) return;
  size_t stack = 0;
  if (pthread_attr_getstacksize(&threads, &stack) == 0 && stack > (1u << 20) &&
      pthread_attr_setstacksize(&threads, 1u << 20) == 0) {
    pthread_setattr_default_np(&threads);
  }
  pthread_attr_destroy(&threads);
}

#else

void StartAgainWithoutStackCache(char**) {}

void TuneMemoryForABatch() {}

#endif

}  // namespace tenvora::tools
