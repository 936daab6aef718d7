// The graph tenvora-gate runs: WAV source -> Tenvora Filter -> WAV writer, in the runtime's
// filter graph on Linux and in the platform's graph manager on Windows.
#pragma once

#include <cstdint>
#include <string>

#include "framework/thread_pool.h"
#include "tools/graph/gate_re_arm.h"
#include "tools/levels/level_watch.h"
#include "tools/trim/audio_recall.h"
#include "tools/trim/trim_stage.h"
#include "tools/wav/stand_in.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {

struct GraphSettings {
  uint32_t bufferBytes = 0;      // BufferBytes() of the input's format
  int32_t threshold = 0;         // in sample units
  bool progress = false;         // draw a progress bar on standard error
  LevelWatch* levels = nullptr;  // measures every buffer the source delivers, when set
  AudioRecall* feed = nullptr;   // fed what the source delivers until the gate opens, when set
  GateReArm* reArm = nullptr;    // served while the graph runs: closes the gate again
  StandIn* standIn = nullptr;    // what the gate measures where it cannot take the input
  ThreadPool* streamThreads = nullptr;  // the source streams on one of these, when set
  // The input whose audio past the gate's opening nothing reads (the writer copies it inside
  // the system): told so as the gate opens, before the first run past it is lent. Null: none.
  ByteSource* unreadOnceOpen = nullptr;
  // A run over many files: a stop request (StopRequested) cuts the stream short.
  bool stopOnRequest = false;
};

struct GraphOutcome {
  bool opened = false;  // EC_GATE_OPENED arrived, with these peaks
  int32_t firstPeak = 0, secondPeak = 0;
  bool writeFailed = false;  // the writer refused audio: the sink holds the reason
  bool stopped = false;      // cut short by a stop request
  std::string failure;       // anything else that went wrong; empty on success
};

// Builds the graph over `reader` (past its header) and `stage` (over a prepared writer), runs
// it to the end of the stream and tears it down. Called on the main thread between
// CoInitialize and CoUninitialize.
GraphOutcome RunGateGraph(WavReader& reader, TrimStage& stage, const GraphSettings& settings);

// Loads what every graph of a run of many files uses, on the calling thread and for the rest
// of the process: the module beside the program and the platform's graph manager. The files'
// graphs then neither load and unload them each, nor load them first on several threads at
// once, which can deadlock in the platform's loader (seen under Wine: two threads, one
// loading the graph manager's library, the other waiting for the loader).
void LoadGraphServices();

}  // namespace tenvora::tools
