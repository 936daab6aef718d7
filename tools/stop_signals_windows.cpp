// The stop requests on Windows: Ctrl-C, Ctrl-Break and closing the console, through a console
// control handler, which the system runs on a thread of its own.
#include <cstring>

#include "platform/win32_files.h"
#include "tools/stop_signals.h"

namespace tenvora::tools {

namespace {

// The temporary file a stop removes. It is open with FILE_SHARE_DELETE, so deleting it while
// the run writes to it works: it goes when the process closes it on the way out.
char stopTemporary[MAX_PATH * 4];
volatile LONG haveStopTemporary = 0;
volatile LONG outputComplete = 0;

void Say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (haveStopTemporary) DeleteFileA(stopTemporary);
  if (outputComplete) {
    Say("tenvora-gate: stopped; the output is complete\n");
    ExitProcess(0);
  }
  Say("tenvora-gate: stopped; the output is as it was\n");
  // 128 + the number of the C library's signal: SIGINT 2, SIGBREAK 21, closing as SIGHUP 1.
  ExitProcess(128 + (event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1));
}

}  // namespace

const int brokenPipeStatus = 0;

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// Console control events arrive on a thread of their own: nothing to hold back.
StopSignalsHeld::StopSignalsHeld() { (void)previous; }
StopSignalsHeld::~StopSignalsHeld() {}

void SetStopTemporary(const std::string& path) {
  haveStopTemporary = 0;
  if (path.size() < sizeof stopTemporary) {
    std::memcpy(stopTemporary, path.c_str(), path.size() + 1);
    haveStopTemporary = !path.empty();
  }
}

void MarkOutputComplete() { outputComplete = 1; }

}  // namespace tenvora::tools
