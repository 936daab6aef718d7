// What a stop does, the same on every system: the temporary files it removes (recorded by
// temporary_files.cpp), the run over many files that only records it, and the status and words
// it ends with. The system's files (stop_signals_posix.cpp, stop_signals_windows.cpp) take the
// signal or the console event and call TakeStop from their handler, so everything here is safe
// there: no lock, no allocation.
#include "tools/system/stop_signals.h"

#include <atomic>

#include "tools/system/temporary_files.h"

namespace tenvora::tools {

namespace {

std::atomic<int> outputComplete{0};
std::atomic<int> deferred{0};
std::atomic<int> stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

}  // namespace

int TakeStop(int number, bool quietly, bool deferrable) {
  if (deferred.load() && deferrable && stopRequested.load() == 0) {
    stopRequested.store(number);
    if (!quietly) SayOnStop("tenvora-gate: stopping: no more files are started\n");
    return -1;
  }
  RemoveRecordedTemporaries();
  if (outputComplete.load() && !deferred.load()) {
    if (!quietly) SayOnStop("tenvora-gate: stopped; the output is complete\n");
    return 0;
  }
  if (!quietly) SayOnStop("tenvora-gate: stopped; the output is as it was\n");
  return 128 + number;
}

void DeferStops() { deferred.store(1); }
int StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

void MarkOutputComplete() { outputComplete.store(1); }

}  // namespace tenvora::tools
