// The stop signals on POSIX systems.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tools/stop_signals.h"

namespace tenvora::tools {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// What the handler reads: a temporary file's name for each thread that writes an output (a
// slot taken once by a thread and kept), each written while the stop signals are held in that
// thread; the name counts only while `have` is set, which is cleared before a new name is
// written.
struct StopTemporary {
  std::atomic<bool> taken{false};
  std::atomic<int> have{0};
  char path[PATH_MAX + 64];
};
constexpr int temporarySlots = 260;  // the most jobs at once and the main thread
StopTemporary temporaries[temporarySlots];
thread_local int ownSlot = -1;
volatile sig_atomic_t outputComplete = 0;
volatile sig_atomic_t deferred = 0;
std::atomic<int> stopRequested{0};

void Say(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void RemoveTemporaries() {
  for (StopTemporary& slot : temporaries) {
    if (slot.have.load() != 0) unlink(slot.path);
  }
}

void OnStop(int signal) {
  if (deferred && stopRequested.load() == 0) {
    stopRequested.store(signal);
    if (signal != SIGPIPE) Say("tenvora-gate: stopping: no more files are started\n");
    return;
  }
  RemoveTemporaries();
  // A reader that went away needs no explanation.
  if (outputComplete && !deferred) {
    if (signal != SIGPIPE) Say("tenvora-gate: stopped; the output is complete\n");
    _exit(0);
  }
  if (signal != SIGPIPE) Say("tenvora-gate: stopped; the output is as it was\n");
  _exit(128 + signal);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : stopSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

const int brokenPipeStatus = 128 + SIGPIPE;

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaction(signal, &action, nullptr);
  // Past a file-size limit a write fails with EFBIG, which the run reports as it does a full
  // disk, instead of ending without a word.
  signal(SIGXFSZ, SIG_IGN);
}

StopSignalsHeld::StopSignalsHeld() {
  static_assert(sizeof previous >= sizeof(sigset_t), "room for a signal mask");
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(previous));
}

StopSignalsHeld::~StopSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous), nullptr);
}

void SetStopTemporary(const std::string& path) {
  StopSignalsHeld held;
  if (ownSlot < 0) {
    if (path.empty()) return;
    for (int i = 0; i < temporarySlots && ownSlot < 0; ++i) {
      bool free = false;
      if (temporaries[i].taken.compare_exchange_strong(free, true)) ownSlot = i;
    }
    if (ownSlot < 0) return;
  }
  StopTemporary& slot = temporaries[ownSlot];
  slot.have.store(0);
  if (path.size() < sizeof slot.path) {
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.have.store(path.empty() ? 0 : 1);
  }
}

void DeferStops() { deferred = 1; }
int StopRequested() { return stopRequested.load(std::memory_order_relaxed); }

void MarkOutputComplete() { outputComplete = 1; }

}  // namespace tenvora::tools
