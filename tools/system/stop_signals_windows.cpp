// The stop requests on Windows: Ctrl-C, Ctrl-Break and closing the console, through a console
// control handler, which the system runs on a thread of its own.
#include <cstring>

#include "platform/win32_files.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {

namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // 128 + the number of the C library's signal: SIGINT 2, SIGBREAK 21, closing as SIGHUP 1.
  const int number = event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1;
  const int status = TakeStop(number, false, event != CTRL_CLOSE_EVENT);
  if (status >= 0) ExitProcess(UINT(status));
  return TRUE;
}

}  // namespace

const int brokenPipeStatus = 0;

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// Console control events arrive on a thread of their own: nothing to hold back.
StopSignalsHeld::StopSignalsHeld() { (void)previous; }
StopSignalsHeld::~StopSignalsHeld() {}

// The temporary file is open with FILE_SHARE_DELETE, so deleting it while the run writes to it
// works: it goes when the process closes it on the way out.
void RemoveOnStop(const char* path) { DeleteFileA(path); }

void SayOnStop(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
}

}  // namespace tenvora::tools
