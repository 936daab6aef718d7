/*
 * Measures each buffer once and hands the same peaks and frame count to the recorder and the
 * advisor.
 */
#include "tools/levels/level_watch.h"

#include <algorithm>

namespace tenvora::tools {

LevelWatch::LevelWatch(int32_t bitsPerSample, int32_t channels, uint32_t sampleRate,
                       uint32_t blockAlign, size_t maxColumns)
    : bitsPerSample(bitsPerSample),
      channels(channels),
      blockAlign(std::max<uint32_t>(1, blockAlign)),
      levels(bitsPerSample, channels, sampleRate, maxColumns),
      advisor(bitsPerSample, sampleRate) {}

void LevelWatch::Measure(const uint8_t* data, uint32_t length) {
  const Peaks peaks = MeasurePeaks(data, length, bitsPerSample, channels);
  // The constructor raises blockAlign to at least 1, so this division is defined even for a block
  // size of zero.
  const uint32_t frames = length / blockAlign;
  levels.Add(peaks, frames);
  advisor.Add(peaks, frames);
}

}  // namespace tenvora::tools
