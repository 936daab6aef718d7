// What tenvora-gate tells the user after a run, gathered in one record and printed as text or
// as JSON by one routine each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/threshold_advice.h"

namespace tenvora::tools {

struct Report {
  std::string input, output;  // output empty in an analyse-only run
  bool dryRun = false;
  uint16_t bits = 0, channels = 0;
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
  bool rf64 = false;     // the output is RF64
  std::vector<std::string> warnings;
  bool suggests = false;  // analyse-only: the suggested threshold (or why there is none)
  ThresholdSuggestion suggestion;
  std::string plot;  // the picture written, if any
  // The gate never opened and OUT, a file that was there, was not replaced.
  bool outputLeftAsItWas = false;

  uint64_t Dropped() const { return read - written; }
};

void PrintText(const Report& report, std::FILE* out);
void PrintJson(const Report& report, std::FILE* out);
// `text` as a JSON string, valid UTF-8 whatever its bytes (U+FFFD for those that are not).
std::string JsonString(const std::string& text);

}  // namespace tenvora::tools
