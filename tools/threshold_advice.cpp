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
          int32_t(std::ldexp(1.0, bitsPerSample - 1) * std::pow(10.0, floorCeilingDb / 20))) {}

void ThresholdAdvisor::Watch(Rises& rises, int32_t floor, int32_t level, uint32_t bufferFrames) {
  auto gap = [](const Rise& r) { return double(r.lowest) / ThresholdFor(r.floor); };
  bool watchingThisFloor = false;
  for (size_t i = 0; i < rises.watched.size();) {
    Rise& rise = rises.watched[i];
    if (level < rise.required) {
      rises.watched.erase(rises.watched.begin() + i);
      continue;
    }
    rise.lowest = std::min(rise.lowest, level);
    rise.frames += bufferFrames;
    ++rise.buffers;
    if (rise.frames >= sustainFrames && rise.buffers >= sustainBuffers) {
      // It stayed up: keep the widest gap between floor and sound, the earlier on a tie.
      if (!rises.haveBest || gap(rise) > gap(rises.best)) {
        rises.best = rise;
        rises.haveBest = true;
      }
      rises.watched.erase(rises.watched.begin() + i);
      continue;
    }
    watchingThisFloor = watchingThisFloor || rise.floor == floor;
    ++i;
  }
  // The first buffer has no lead-in before it. A later rise from a floor already watched
  // would fall wherever the earlier one falls, so only the earlier one is kept.
  const int32_t required = AboveByMargin(ThresholdFor(floor));
  if (frames > 0 && heldSoFar <= floorCeiling && level >= required && !watchingThisFloor) {
    rises.watched.push_back(
        {frames, floor, required, level, bufferFrames, 1, highestSoFar, highestAt});
  }
}

void ThresholdAdvisor::Add(Peaks peaks, uint32_t bufferFrames) {
  const int32_t level = std::max(peaks.first, peaks.second);
  Watch(clear, highestSoFar, level, bufferFrames);
  // The held level says something once the lead-in has lasted 200 ms.
  if (frames >= sustainFrames) Watch(masked, heldSoFar, level, bufferFrames);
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
  if (level > highestSoFar) {
    highestSoFar = level;
    highestAt = frames;
  }
  frames += bufferFrames;
}

ThresholdSuggestion ThresholdAdvisor::Suggest() const {
  ThresholdSuggestion s;
  if (frames == 0) {
    s.reason = "no audio";
    return s;
  }
  if (!clear.haveBest && masked.haveBest) {
    const Rise& sound = masked.best;
    char text[320];
    std::snprintf(text, sizeof text,
                  "no threshold trims this lead-in safely: a short peak of %s at %.3f s comes "
                  "within 12 dB of the sound that starts at %.3f s (at or above %s), so a "
                  "threshold low enough for the sound opens the gate at the peak",
                  DbText(PeakDbfs(sound.highestBefore, bitsPerSample)).c_str(),
                  sound.highestAt / double(sampleRate), sound.startFrame / double(sampleRate),
                  DbText(PeakDbfs(sound.lowest, bitsPerSample)).c_str());
    s.reason = text;
    return s;
  }
  if (!clear.haveBest) {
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
  const Rise& best = clear.best;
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
