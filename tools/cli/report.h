// What tenvora-gate tells the user after a run, gathered in one record and printed as text or
// as JSON by one routine each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/levels/threshold_advice.h"
#include "tools/trim/trim_stage.h"

namespace tenvora::tools {

struct Report {
  std::string input, output;  // output empty in an analyse-only run
  bool dryRun = false;
  uint16_t bits = 0, channels = 0;  // of what the gate measured
  std::string standIn;              // the stand-in it measured in words; empty: the input
  std::string formatName;           // the input's format in words
  std::string encoding = "pcm";     // the input's coding, and its sample size and channels
  uint16_t inputBits = 0, inputChannels = 0;
  uint32_t sampleRate = 0;
  double fullScale = 1;
  std::string thresholdAsked;
  int32_t threshold = 0;  // in sample units, as applied
  // The gate opened: on a buffer that reached the threshold (with its peaks), or from the
  // first buffer when the threshold is 0.
  bool opened = false;
  bool openFromStart = false;
  int32_t firstPeak = 0, secondPeak = 0;
  uint64_t bytesPerSecond = 1;
  uint64_t read = 0;     // audio bytes read
  uint64_t written = 0;  // audio bytes the output holds (or would hold)
  uint32_t keepMs = 0;   // --keep, and the pre-roll kept before the opening buffer
  uint64_t preRoll = 0;
  uint32_t minSoundMs = 0;  // --min-sound, and the bursts it skipped
  std::vector<SkippedBurst> skipped;
  uint64_t skippedCount = 0;
  bool trimEnd = false;  // --end, and the quiet tail dropped (from tailAt)
  uint64_t tailAt = 0, tail = 0;
  MarkerCounts markers;  // moved with the audio
  bool rf64 = false;     // the output is RF64
  std::vector<std::string> warnings;
  bool suggests = false;   // analyse-only: the suggested threshold (or why there is none)
  bool automatic = false;  // -t auto: the suggestion is the threshold applied
  // -t auto found nothing to trim (no quiet lead-in): the run was a plain one.
  bool nothingToTrim = false;
  ThresholdSuggestion suggestion;
  std::string plot;  // the picture written, if any
  // The gate never opened and OUT, a file that was there, was not replaced.
  bool outputLeftAsItWas = false;

  // The lead-in dropped: everything before the output's first byte.
  uint64_t Dropped() const { return read - written - tail; }
  // Where the buffer that opened the gate starts: the pre-roll comes before it.
  uint64_t OpenedAt() const { return Dropped() + preRoll; }
};

void PrintText(const Report& report, std::FILE* out);
void PrintJson(const Report& report, std::FILE* out);
// -t auto found no threshold: the input and the suggestion's reason, as JSON.
void PrintAutoRefusal(const Report& report, std::FILE* out);
// `bytes` of audio at `perSecond` in seconds, three decimals (0 where the rate is unknown).
std::string Seconds(uint64_t bytes, uint64_t perSecond);
// `text` as a JSON string, valid UTF-8 whatever its bytes (U+FFFD for those that are not).
std::string JsonString(const std::string& text);

}  // namespace tenvora::tools
