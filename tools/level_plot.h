// The level picture of tenvora-gate's --plot: a record of the peaks of every buffer the gate
// decided on, kept in a bounded number of columns, and an SVG drawing of it.
//
//   LevelRecorder levels(16, 2, 44100);
//   levels.Add(peaks, frames);             // once per buffer, in stream order
//   std::string svg = LevelSvg(levels, marks);
//
// However long the stream, the recorder holds at most `maxColumns` columns: when they are full,
// neighbours merge in pairs and each column then covers twice as many buffers. A column keeps
// the highest peak of each channel over its buffers, so a click of one buffer in a long quiet
// stretch still shows at its full height.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gate/levels.h"
#include "gate/peak_meter.h"

namespace tenvora::tools {

struct LevelColumn {
  uint64_t startFrame = 0;  // the first frame of its first buffer
  Peaks highest;            // the highest peak of each channel over its buffers
};

class LevelRecorder {
 public:
  static constexpr size_t defaultMaxColumns = 2048;

  // `maxColumns` is rounded up to an even number of at least 2, so that pairs always merge.
  LevelRecorder(int32_t bitsPerSample, int32_t channels, uint32_t sampleRate,
                size_t maxColumns = defaultMaxColumns);

  // Records one buffer of `frames` frames with the peaks the peak meter measured in it.
  // Called for every buffer in stream order, from one thread at a time.
  void Add(Peaks peaks, uint32_t frames);

  const std::vector<LevelColumn>& Columns() const { return columns; }
  uint64_t Frames() const { return frames; }
  uint64_t Buffers() const { return buffers; }
  // Buffers per column (every column but the last holds exactly this many).
  uint64_t BuffersPerColumn() const { return buffersPerColumn; }
  // The length of the first buffer: the gate's buffer length.
  uint32_t BufferFrames() const { return bufferFrames; }
  size_t MaxColumns() const { return maxColumns; }
  int32_t BitsPerSample() const { return bitsPerSample; }
  int32_t Channels() const { return channels; }
  uint32_t SampleRate() const { return sampleRate; }

 private:
  void MergePairs();

  const int32_t bitsPerSample;
  const int32_t channels;
  const uint32_t sampleRate;
  const size_t maxColumns;
  std::vector<LevelColumn> columns;
  uint64_t buffersPerColumn = 1;
  uint64_t buffersInLast = 0;
  uint64_t frames = 0;
  uint64_t buffers = 0;
  uint32_t bufferFrames = 0;
};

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
