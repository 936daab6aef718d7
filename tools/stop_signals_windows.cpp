// The stop requests on Windows: Ctrl-C, Ctrl-Break and closing the console, through a console
// control handler, which the system runs on a thread of its own.
#include <atomic>
#include <cstring>

#include "platform/win32_files.h"
#include "tools/stop_signals.h"

namespace tenvora::tools {

namespace {

// The temporary file a stop removes. It is open with FILE_SHARE_DELETE, so deleting it while
// the run writes to it works: it goes when the process closes it on the way out.
// One for each thread that writes an output: a slot taken once by a thread and kept.
struct StopTemporary {
  std::atomic<bool> taken{false};
  std::atomic<int> have{0};
  char path[MAX_PATH * 4];
};
constexpr int temporarySlots = 260;
StopTemporary temporaries[temporarySlots];
thread_local int ownSlot = -1;
volatile LONG outputComplete = 0;
volatile LONG deferred = 0;
std::atomic<int> stopRequested{0};

void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  const int number = event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1;
  if (deferred && stopRequested.load() == 0 && event != CTRL_CLOSE_EVENT) {
    stopRequested.store(number);
    Say("tenvora-gate: stopping: no more files are started\n");
    return TRUE;
  }
  for (StopTemporary& slot : temporaries) {
    if (slot.have.load() != 0) DeleteFileA(slot.path);
  }
  if (outputComplete && !deferred) {
    Say("tenvora-gate: stopped; the output is complete\n");
    ExitProcess(0);
  }
  Say("tenvora-gate: stopped; the output is as it was\n");
  // 128 + the number of the C library's signal: SIGINT 2, SIGBREAK 21, closing as SIGHUP 1.
  ExitProcess(128 + number);
}

}  // namespace

const int brokenPipeStatus = 0;

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// Console control events arrive on a thread of their own: nothing to hold back.
StopSignalsHeld::StopSignalsHeld() { (void)previous; }
StopSignalsHeld::~StopSignalsHeld() {}

void SetStopTemporary(const std::string& path) {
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
