/*
 * Derives a gate threshold from the peaks of successive buffers, without keeping the audio. Add
 * takes the buffers in stream order: it carries on the rises already watched, may start a new one
 * against the floor, and only then records the buffer, so each is judged by what came before it. A
 * rise that lasts may become the sound, which ends the search, or the blocked candidate that
 * explains a failure. Suggest only reads this state and words the result.
 */
#include "tools/threshold_advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/level_plot.h"

namespace tenvora::tools {
namespace {

constexpr double marginDb = 6;  // lead-in to threshold, and threshold to the sound's peak
constexpr double riseDb = 12;   // floor to the sound
constexpr double onsetDb = 3;   // floor to the start of the sound's onset
constexpr double floorCeilingDb = -30;
constexpr uint32_t sustainMs = 200;
// Long buffers could cover 200 ms with one or two peaks; at 100 ms each, three buffers are still
// asked for.
constexpr uint32_t sustainBuffers = 3;
constexpr uint32_t historyMs = 2000;
constexpr size_t historyBuffers = 8192;  // a bound however short the buffers are

int32_t Above(int32_t peak, double db) {
  return int32_t(std::ceil(double(peak) * std::pow(10.0, db / 20)));
}

// The threshold for a lead-in: its highest peak plus the margin, and never 0 (which would
// leave the gate open).
int32_t ThresholdFor(int32_t peak) { return std::max(1, Above(peak, marginDb)); }

std::string DbText(double db) {
  char text[32];
  std::snprintf(text, sizeof text, std::isinf(db) ? "-inf dBFS" : "%.1f dBFS", db);
  return text;
}

}  // namespace

// A rate of 0 becomes 1, so that Suggest can divide by it; `this->sampleRate` reads that member,
// not the parameter. For 16 bits the floor ceiling is 32768 * 10^(-30/20), cut to 1036.
ThresholdAdvisor::ThresholdAdvisor(int32_t bitsPerSample, uint32_t sampleRate)
    : bitsPerSample(bitsPerSample),
      sampleRate(std::max<uint32_t>(1, sampleRate)),
      sustainFrames(std::max<uint64_t>(1, uint64_t(this->sampleRate) * sustainMs / 1000)),
      historyFrames(uint64_t(this->sampleRate) * historyMs / 1000),
      floorCeiling(
          int32_t(std::ldexp(1.0, bitsPerSample - 1) * std::pow(10.0, floorCeilingDb / 20))) {}

void ThresholdAdvisor::Add(Peaks peaks, uint32_t bufferFrames) {
  const int32_t level = std::max(peaks.first, peaks.second);
  if (!haveSound) {
    WatchRises(level, bufferFrames);
    // After WatchRises, so that a rise started here does not count this buffer twice. One loud
    // held level is enough to end new starts for good, as heldSoFar never falls.
    if (!haveSound && floorKnown && heldSoFar <= floorCeiling) StartRise(level, bufferFrames);
  }
  if (frames < sustainFrames) {
    openingHighest = std::max(openingHighest, level);
    openingLowest = std::min(openingLowest, level);
  }

  // The level held by the 200 ms that end with this buffer.
  int32_t held = level;
  uint64_t covered = bufferFrames;
  uint32_t count = 1;
  for (auto it = recent.rbegin();
       it != recent.rend() && (covered < sustainFrames || count < sustainBuffers); ++it) {
    held = std::min(held, it->level);
    covered += it->frames;
    ++count;
  }
  if (covered < sustainFrames || count < sustainBuffers) {
    // Too little audio yet: -1 marks the entry, and the maximum taken when it leaves the history
    // passes over it.
    held = -1;
  } else {
    heldSoFar = std::max(heldSoFar, held);
    if (!floorKnown) floor = held;
    floorKnown = true;
  }

  // Recorded before highestSoFar takes in this level, so the entry holds the highest peak before
  // its own buffer, which StartRise needs for a lead-in ending there.
  recent.push_back({frames, level, bufferFrames, highestSoFar, highestAt, held});
  recentFrames += bufferFrames;
  while (recent.size() > historyBuffers ||
         (recent.size() > 1 && recentFrames - recent.front().frames >= historyFrames)) {
    // The floor takes in a held level only once it is about 2 s old, so a sound that swells slowly
    // does not lift the floor it is measured against.
    floor = std::max(floor, recent.front().held);
    recentFrames -= recent.front().frames;
    recent.pop_front();
  }
  if (level > highestSoFar) {
    highestSoFar = level;
    highestAt = frames;
  }
  frames += bufferFrames;
}

// A buffer 12 dB above the floor may begin the sound; the buffers just before it that were
// already 3 dB above the floor are its onset, and the lead-in ends where the onset begins.
void ThresholdAdvisor::StartRise(int32_t level, uint32_t bufferFrames) {
  // Over a floor of digital silence the minimums apply: 2 to begin a rise, 1 to belong to its
  // onset.
  const int32_t required = std::max(2, Above(floor, riseDb));
  if (level < required) return;
  // A later rise from a floor already watched would fall wherever the earlier one falls.
  for (const Rise& rise : watched) {
    if (rise.floor == floor) return;
  }
  const int32_t onsetLevel = std::max(1, Above(floor, onsetDb));
  size_t onset = recent.size();
  while (onset > 0 && recent[onset - 1].level >= onsetLevel) --onset;
  Rise rise{};
  rise.startFrame = frames;
  rise.floor = floor;
  rise.required = required;
  // With a floor of 100 and earlier levels 100, 150, 250, a buffer of 399 starts a rise. The onset
  // begins at 150 (at least 142), the lead-in peak is 100, the threshold 200, and the gate opens
  // at the buffer of 250.
  rise.leadInPeak = onset < recent.size() ? recent[onset].highestBefore : highestSoFar;
  rise.leadInPeakAt = onset < recent.size() ? recent[onset].highestAt : highestAt;
  rise.threshold = ThresholdFor(rise.leadInPeak);
  rise.openFrame = frames;
  for (size_t k = onset; k < recent.size(); ++k) {
    if (recent[k].level >= rise.threshold) {
      rise.openFrame = recent[k].startFrame;
      break;
    }
  }
  rise.lowest = rise.highest = level;
  rise.frames = bufferFrames;
  rise.buffers = 1;
  rise.aboveThreshold = level >= rise.threshold;
  rise.aboveRequired = true;
  watched.push_back(rise);
}

void ThresholdAdvisor::WatchRises(int32_t level, uint32_t bufferFrames) {
  for (size_t i = 0; i < watched.size();) {
    Rise& rise = watched[i];
    // Each flag, once lost, stays lost: one buffer below the level breaks the hold. The rise is
    // watched while either flag remains, since the second alone can still make it the blocked one.
    rise.aboveThreshold = rise.aboveThreshold && level >= rise.threshold;
    rise.aboveRequired = rise.aboveRequired && level >= rise.required;
    if (!rise.aboveThreshold && !rise.aboveRequired) {
      watched.erase(watched.begin() + i);
      continue;
    }
    rise.lowest = std::min(rise.lowest, level);
    rise.highest = std::max(rise.highest, level);
    rise.frames += bufferFrames;
    ++rise.buffers;
    if (rise.frames < sustainFrames || rise.buffers < sustainBuffers) {
      ++i;
      continue;
    }
    // Staying above the threshold is not enough: some peak must also clear it by 6 dB. With a
    // lead-in peak of 100 the threshold is 200 and that peak at least 400.
    if (rise.aboveThreshold && rise.highest >= Above(rise.threshold, marginDb)) {
      sound = rise;
      haveSound = true;
      watched.clear();
      return;
    }
    // Sustained, but the lead-in's highest peak is too close to it or above it.
    if (rise.aboveRequired && !haveBlocked) {
      blocked = rise;
      haveBlocked = true;
    }
    // Erased without advancing `i`, which now names the next rise. With its floor no longer in
    // `watched`, StartRise may begin again from the same floor.
    watched.erase(watched.begin() + i);
  }
}

ThresholdSuggestion ThresholdAdvisor::Suggest() const {
  ThresholdSuggestion s;
  // A double, so that dividing frame counts by it keeps the fractions of a second.
  const double rate = sampleRate;
  if (frames == 0) {
    s.reason = "no audio";
    return s;
  }
  if (haveSound) {
    s.found = true;
    s.threshold = sound.threshold;
    s.thresholdDbfs = PeakDbfs(s.threshold, bitsPerSample);
    s.floorPeak = sound.leadInPeak;
    s.floorDbfs = PeakDbfs(s.floorPeak, bitsPerSample);
    s.soundPeak = sound.highest;
    s.soundDbfs = PeakDbfs(s.soundPeak, bitsPerSample);
    s.soundStartFrame = sound.openFrame;
    s.soundStartSeconds = sound.openFrame / rate;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the sound starts at %.3f s, holds above the threshold and peaks at %s "
                  "within %.2f s",
                  s.soundStartSeconds, DbText(s.soundDbfs).c_str(),
                  (sound.startFrame + sound.frames - sound.openFrame) / rate);
    if (s.floorPeak == 0) {
      s.reason = "the lead-in is digital silence; " + std::string(text) +
                 "; the threshold is the smallest nonzero peak";
    } else {
      s.reason = "the lead-in's noise floor peaks at " + DbText(s.floorDbfs) + "; " + text +
                 "; the threshold is the floor plus 6 dB";
    }
    return s;
  }
  if (haveBlocked) {
    // A peak 6 dB or more above the level the lead-in held is a short one (a click).
    const bool shortPeak = blocked.leadInPeak >= Above(blocked.floor, marginDb);
    char text[400];
    std::snprintf(text, sizeof text,
                  "no threshold trims this lead-in safely: %s %s at %.3f s is less than 12 dB "
                  "under the sound that starts at %.3f s (peaking at %s), so no threshold stays "
                  "6 dB clear of both",
                  shortPeak ? "a short peak in the lead-in of" : "the lead-in's highest peak,",
                  DbText(PeakDbfs(blocked.leadInPeak, bitsPerSample)).c_str(),
                  blocked.leadInPeakAt / rate, blocked.startFrame / rate,
                  DbText(PeakDbfs(blocked.highest, bitsPerSample)).c_str());
    s.reason = text;
    return s;
  }
  // Reached with neither a sound nor a blocked rise; the opening's lowest buffer peak tells a loud
  // start from a level that never rose enough.
  if (openingLowest > floorCeiling) {
    s.reason =
        "no quiet lead-in to speak of: the audio starts loud (its first 200 ms stay at or "
        "above " +
        DbText(PeakDbfs(openingLowest, bitsPerSample)) + ")";
  } else {
    s.reason =
        "no quiet lead-in to speak of: the level never rises 12 dB above the level it held "
        "before and stays there for 200 ms (the first 200 ms peak at " +
        DbText(PeakDbfs(openingHighest, bitsPerSample)) + ")";
  }
  return s;
}

}  // namespace tenvora::tools
