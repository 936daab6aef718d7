// The named temporary files a stop removes: each thread that writes an output records the one
// it has, and the stop (stop_signals.cpp) removes every one recorded.
#pragma once

#include <string>

#include "tools/system/stop_signals.h"

namespace tenvora::tools {

// While one exists, this thread is naming its output (a temporary name and its record, or
// OUT's own name and the mark that it is complete): a stop taken on another thread meanwhile
// waits for it to go, so that no name comes into being unrecorded, and a stop on this thread
// waits too (the signals are held). Not nested.
class OutputBeingNamed {
 public:
  OutputBeingNamed();
  ~OutputBeingNamed();
  OutputBeingNamed(const OutputBeingNamed&) = delete;
  OutputBeingNamed& operator=(const OutputBeingNamed&) = delete;

 private:
  StopSignalsHeld held;
};

// The named temporary file a stop removes, one for each thread that writes an output; empty
// for none. Called with stops held or by the main thread.
void SetStopTemporary(const std::string& path);

// Removes every recorded file, waiting for a name another thread is making. Called by the stop
// (TakeStop), safe in its handler.
void RemoveRecordedTemporaries();

}  // namespace tenvora::tools
