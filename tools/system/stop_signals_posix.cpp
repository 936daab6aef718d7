// The stop signals on POSIX systems.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/system/stop_signals.h"

namespace tenvora::tools {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void OnStop(int signal) {
  const int status = TakeStop(signal, signal == SIGPIPE, true);
  if (status >= 0) _exit(status);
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

void RemoveOnStop(const char* path) {
  // A file the folder keeps from us (chattr +a) is named, so that it can be removed by hand.
  if (unlink(path) == 0 || errno == ENOENT) return;
  SayOnStop("tenvora-gate: cannot remove the temporary file ");
  SayOnStop(path);
  SayOnStop("\n");
}

void SayOnStop(const char* text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace tenvora::tools
