// What tenvora-gate learns of the levels of a stream, measured where it sees every buffer (in
// its source, before the gate): the peaks from the gate's own peak meter, so the picture and
// the suggestion show exactly what the gate decided on.
//
//   LevelWatch watch(format.bitsPerSample, format.channels, format.sampleRate, format.blockAlign);
//   watch.Measure(data, length);   // every buffer, in stream order
//   LevelSvg(watch.Levels(), marks);  watch.Suggest();
#pragma once

#include <cstdint>

#include "tools/levels/level_plot.h"
#include "tools/levels/threshold_advice.h"

namespace tenvora::tools {

class LevelWatch {
 public:
  LevelWatch(int32_t bitsPerSample, int32_t channels, uint32_t sampleRate, uint32_t blockAlign,
             size_t maxColumns = LevelRecorder::defaultMaxColumns);

  // Measures one buffer of interleaved PCM (whole frames; a partial frame at the end counts for
  // nothing) and records its peaks. Called on the source's streaming thread for every buffer in
  // order; the results are read once the stream has stopped (the thread has been joined).
  void Measure(const uint8_t* data, uint32_t length);

  const LevelRecorder& Levels() const { return levels; }
  ThresholdSuggestion Suggest() const { return advisor.Suggest(); }
  const ThresholdAdvisor& Advisor() const { return advisor; }

 private:
  const int32_t bitsPerSample;
  const int32_t channels;
  const uint32_t blockAlign;
  LevelRecorder levels;
  ThresholdAdvisor advisor;
};

}  // namespace tenvora::tools
