/*
 * Folds a stream's per-buffer peaks into a bounded list of columns: each new buffer raises the
 * maxima of the last column, and when the list is full, neighbours are merged in place to make
 * room.
 */
#include "tools/levels/level_recorder.h"

#include <algorithm>

namespace tenvora::tools {

LevelRecorder::LevelRecorder(int32_t bitsPerSample, int32_t channels, uint32_t sampleRate,
                             size_t maxColumns)
    : bitsPerSample(bitsPerSample),
      channels(channels),
      sampleRate(sampleRate),
      maxColumns(std::max<size_t>(2, maxColumns + maxColumns % 2)) {
  columns.reserve(this->maxColumns);
}

void LevelRecorder::Add(Peaks peaks, uint32_t bufferLength) {
  if (buffers == 0) bufferFrames = bufferLength;
  if (columns.empty() || buffersInLast == buffersPerColumn) {
    if (columns.size() == maxColumns) MergePairs();
    columns.push_back({frames, Peaks{}});
    buffersInLast = 0;
  }
  Peaks& highest = columns.back().highest;
  highest.first = std::max(highest.first, peaks.first);
  highest.second = std::max(highest.second, peaks.second);
  ++buffersInLast;
  ++buffers;
  frames += bufferLength;
}

// Only called with a full, even number of full columns, so every merged column is full too.
void LevelRecorder::MergePairs() {
  const size_t half = columns.size() / 2;
  // Merging in place works because slot i never lies past 2 * i, so no pair is overwritten before
  // it is read.
  for (size_t i = 0; i < half; ++i) {
    const LevelColumn& a = columns[2 * i];
    const LevelColumn& b = columns[2 * i + 1];
    columns[i] = {
        a.startFrame,
        {std::max(a.highest.first, b.highest.first), std::max(a.highest.second, b.highest.second)}};
  }
  columns.resize(half);
  buffersPerColumn *= 2;
  // Keeps the last column marked as full; Add opens a new one straight after and resets the count.
  buffersInLast = buffersPerColumn;
}

}  // namespace tenvora::tools
