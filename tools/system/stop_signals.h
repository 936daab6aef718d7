// The stop requests that end a run early: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE on
// POSIX systems (SIGXFSZ is ignored, so that a write past a file-size limit fails with its own
// message), Ctrl-C, Ctrl-Break and closing the console on Windows. What a stop does is in
// stop_signals.cpp; how it arrives, one file per system: stop_signals_posix.cpp,
// stop_signals_windows.cpp.
//
// A stop removes the named temporary files of the outputs being written (temporary_files.h)
// and ends the process:
// before the output is complete with 128 + the signal number (SIGINT 2, SIGBREAK 21 on
// Windows) and "the output is as it was"; once it is complete (the commit has put it in place)
// with 0 and "the output is complete", since the run's work is done.
#pragma once

#include <string>

namespace tenvora::tools {

// Called once by the main thread before any other thread exists.
void InstallStopHandlers();

// While one exists, the calling thread takes no stop signal (they wait until it goes), and
// threads started meanwhile never take one: the handler runs on the main thread, and a write
// to a closed pipe fails with EPIPE instead.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  unsigned char previous[128];  // the thread's signal mask before
};

// For a run over many files: from now on a stop no longer ends the process but is recorded,
// for the run to take no more files, abandon those in flight and say so; a second stop ends
// the process at once (the temporary files removed, status 128 + its number). Main thread.
void DeferStops();
// The number of the stop signal that came since DeferStops (SIGINT 2, ...); 0 for none.
int StopRequested();
// The output is in place: a stop from now on reports the run as done.
void MarkOutputComplete();

// The system's handler hands each stop to TakeStop: -1 where a run over many files only records
// it (it goes on), else the status to end the process with, once the temporary files are
// removed and, unless `quietly` (a reader that went away), the words said. `deferrable`: a stop
// a run over many files may record (not closing the console).
int TakeStop(int number, bool quietly, bool deferrable);
// The system's part, safe in a handler: removes a file; writes to standard error.
void RemoveOnStop(const char* path);
void SayOnStop(const char* text);

// The exit status when the reader of the output went away (128 + SIGPIPE); 0 where that is
// an ordinary write failure (Windows).
extern const int brokenPipeStatus;

}  // namespace tenvora::tools
