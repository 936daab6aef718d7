// The level picture of tenvora-gate's --plot: an SVG drawing of what a LevelRecorder holds.
//
//   std::string svg = LevelSvg(levels, marks);
//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gate/levels.h"
#include "gate/peak_meter.h"
#include "tools/levels/level_recorder.h"

namespace tenvora::tools {

// What the picture marks besides the levels.
struct PlotMarks {
  std::string title;         // shown at the top, usually the input's name (any bytes)
  int32_t threshold = 0;     // the gate's threshold in sample units; 0 or less: always open
  bool opened = false;       // the gate opened ...
  uint64_t cutFrame = 0;     // ... at this frame: everything before it was dropped
  bool analyseOnly = false;  // the lead-in would be dropped (nothing was written)
  bool hasSuggestion = false;
  int32_t suggestion = 0;  // a suggested threshold, drawn beside the real one
  bool hasSuggestedCut = false;
  uint64_t suggestedCutFrame = 0;  // where the suggestion (with its --keep) would cut
  // The level of every buffer from the start (the higher of the channels), each of
  // `zoomBufferFrames` frames: when the columns hold more than one buffer, a second panel
  // draws the lead-in's end and the first seconds of sound from them. Null: no such panel.
  const std::vector<int32_t>* zoomLevels = nullptr;
  uint32_t zoomBufferFrames = 0;
};

// The picture as a standalone SVG document (UTF-8): the highest peak per column in dBFS over
// time, one line per channel, the threshold (and the suggestion) as horizontal lines, the
// dropped lead-in shaded, the cut and the suggestion's cut marked with their times, axes in
// seconds and dBFS; no label over another or over the levels where a free place is found. For a
// long stream a second panel shows the lead-in's end and the first seconds of sound buffer by
// buffer.
std::string LevelSvg(const LevelRecorder& levels, const PlotMarks& marks);

}  // namespace tenvora::tools
