// The stop signals on POSIX systems.
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tools/stop_signals.h"

namespace tenvora::tools {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// What the handler reads. Written only by the main thread while the stop signals are held
// in it, read by the handler, which runs on the main thread too.
char stopTemporary[PATH_MAX + 64];
volatile sig_atomic_t haveStopTemporary = 0;
volatile sig_atomic_t outputComplete = 0;

void Say(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void OnStop(int signal) {
  if (haveStopTemporary) unlink(stopTemporary);
  // A reader that went away needs no explanation.
  if (outputComplete) {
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
  haveStopTemporary = 0;
  if (path.size() < sizeof stopTemporary) {
    std::memcpy(stopTemporary, path.c_str(), path.size() + 1);
    haveStopTemporary = !path.empty();
  }
}

void MarkOutputComplete() { outputComplete = 1; }

}  // namespace tenvora::tools
