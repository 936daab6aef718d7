// The levels of a run for its picture: the peaks of every buffer the gate decided on, kept in a
// bounded number of columns.
//
//   LevelRecorder levels(16, 2, 44100);
//   levels.Add(peaks, frames);             // once per buffer, in stream order
//
// However long the stream, the recorder holds at most `maxColumns` columns: when they are full,
// neighbours merge in pairs and each column then covers twice as many buffers. A column keeps
// the highest peak of each channel over its buffers, so a click of one buffer in a long quiet
// stretch still shows at its full height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace tenvora::tools
