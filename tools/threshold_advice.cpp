#include "tools/threshold_advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/level_plot.h"

namespace tenvora::tools {
namespace {

constexpr double marginDb =
    6;  // between the floor and the threshold, and the threshold and the sound
constexpr double floorCeilingDb = -30;
constexpr uint32_t sustainMs = 200;
constexpr uint32_t sustainBuffers = 3;

int32_t AboveByMargin(int32_t peak) {
  return int32_t(std::ceil(double(peak) * std::pow(10.0, marginDb / 20)));
}

// The threshold for a floor: its highest peak plus the margin, and never 0 (which would leave
// the gate open).
int32_t ThresholdFor(int32_t floor) { return std::max(1, AboveByMargin(floor)); }

std::string DbText(double db) {
  char text[32];
  std::snprintf(text, sizeof text, std::isinf(db) ? "-inf dBFS" : "%.1f dBFS", db);
  return text;
}

}  // namespace

ThresholdAdvisor::ThresholdAdvisor(int32_t bitsPerSample, uint32_t sampleRate)
    : bitsPerSample(bitsPerSample),
      sampleRate(std::max<uint32_t>(1, sampleRate)),
      sustainFrames(std::max<uint64_t>(1, uint64_t(this->sampleRate) * sustainMs / 1000)),
      floorCeiling(
          int32_t(std::ldexp(1.0, bitsPerSample - 1) * std::pow(10.0, floorCeilingDb / 20))) {
  watched.reserve(16);
}

void ThresholdAdvisor::Add(Peaks peaks, uint32_t bufferFrames) {
  const int32_t level = std::max(peaks.first, peaks.second);
  // Rises already watched take this buffer as one of their first 200 ms.
  for (size_t i = 0; i < watched.size();) {
    Rise& rise = watched[i];
    if (level < rise.required) {
      watched.erase(watched.begin() + i);
      continue;
    }
    rise.lowest = std::min(rise.lowest, level);
    rise.frames += bufferFrames;
    ++rise.buffers;
    if (rise.frames >= sustainFrames && rise.buffers >= sustainBuffers) {
      Settle(rise);
      watched.erase(watched.begin() + i);
      continue;
    }
    ++i;
  }
  // A buffer 12 dB above everything before it may begin the sound; the first buffer has no
  // lead-in before it.
  if (frames > 0 && heldSoFar <= floorCeiling &&
      level >= AboveByMargin(ThresholdFor(highestSoFar))) {
    watched.push_back(
        {frames, highestSoFar, AboveByMargin(ThresholdFor(highestSoFar)), level, bufferFrames, 1});
  }
  if (frames < sustainFrames) {
    openingHighest = std::max(openingHighest, level);
    openingLowest = std::min(openingLowest, level);
  }
  recent.push_back({level, bufferFrames});
  recentFrames += bufferFrames;
  while (recent.size() > sustainBuffers && recentFrames - recent.front().frames >= sustainFrames) {
    recentFrames -= recent.front().frames;
    recent.pop_front();
  }
  if (recent.size() >= sustainBuffers && recentFrames >= sustainFrames) {
    int32_t held = INT32_MAX;
    for (const Recent& r : recent) held = std::min(held, r.level);
    heldSoFar = std::max(heldSoFar, held);
  }
  highestSoFar = std::max(highestSoFar, level);
  frames += bufferFrames;
}

// Keeps the rise with the widest gap between its floor and its sound; the earlier on a tie.
void ThresholdAdvisor::Settle(const Rise& rise) {
  auto gap = [](const Rise& r) { return double(r.lowest) / ThresholdFor(r.floor); };
  if (!haveBest || gap(rise) > gap(best)) {
    best = rise;
    haveBest = true;
  }
}

ThresholdSuggestion ThresholdAdvisor::Suggest() const {
  ThresholdSuggestion s;
  if (frames == 0) {
    s.reason = "no audio";
    return s;
  }
  if (!haveBest) {
    const std::string opening = DbText(PeakDbfs(openingHighest, bitsPerSample));
    if (openingLowest > floorCeiling) {
      s.reason =
          "no quiet lead-in to speak of: the audio starts loud (its first 200 ms stay at or "
          "above " +
          DbText(PeakDbfs(openingLowest, bitsPerSample)) + ")";
    } else {
      s.reason =
          "no quiet lead-in to speak of: the level never rises 12 dB above everything before it "
          "and stays there for 200 ms (the first 200 ms peak at " +
          opening + ")";
    }
    return s;
  }
  s.found = true;
  s.threshold = ThresholdFor(best.floor);
  s.thresholdDbfs = PeakDbfs(s.threshold, bitsPerSample);
  s.floorPeak = best.floor;
  s.floorDbfs = PeakDbfs(best.floor, bitsPerSample);
  s.soundPeak = best.lowest;
  s.soundDbfs = PeakDbfs(best.lowest, bitsPerSample);
  s.soundStartFrame = best.startFrame;
  const double rate = sampleRate;
  s.soundStartSeconds = best.startFrame / rate;
  char sound[128];
  std::snprintf(sound, sizeof sound, "from %.3f s the sound stays at or above %s for %.2f s",
                s.soundStartSeconds, DbText(s.soundDbfs).c_str(), best.frames / rate);
  if (best.floor == 0) {
    s.reason = "the lead-in is digital silence; " + std::string(sound) +
               "; the threshold is the smallest nonzero peak";
  } else {
    s.reason = "the lead-in's noise floor peaks at " + DbText(s.floorDbfs) + "; " + sound +
               "; the threshold is the floor plus 6 dB";
  }
  return s;
}

}  // namespace tenvora::tools
