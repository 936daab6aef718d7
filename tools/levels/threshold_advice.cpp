#include "tools/levels/threshold_advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "tools/levels/level_plot.h"

namespace tenvora::tools {
namespace {

constexpr double marginDb = 6;        // lead-in to threshold, and threshold to the sound's peak
constexpr double riseDb = 12;         // floor to the sound
constexpr double onsetDb = 4;         // floor to the buffers of the sound's onset
constexpr double soundWithinDb = 12;  // the sound: within this of the loudest level held
constexpr double floorCeilingDb = -30;
constexpr uint32_t sustainMs = 200;
constexpr uint32_t sustainBuffers = 3;
constexpr uint32_t floorMs = 1000;  // the floor: the median of the second before the sound
constexpr uint32_t gapMs = 100;     // the longest gap inside an onset
constexpr uint32_t guardMs = 100;   // what --keep adds before the onset
constexpr uint32_t minSounds[] = {60, 100, 200};
constexpr uint32_t longestKeepMs = 60000;

int32_t Above(int32_t peak, double db) { return int32_t(std::ceil(double(peak) * DbGain(db))); }
int32_t Below(int32_t peak, double db) { return int32_t(std::floor(double(peak) * DbGain(-db))); }

// The threshold for a lead-in: its highest peak plus the margin, and never 0 (which would
// leave the gate open).
int32_t ThresholdFor(int32_t peak) { return std::max(1, Above(peak, marginDb)); }

// The lowest level of every `width` buffers from each start on: held[i] = min(levels[i ..
// i + width)), for the starts where that fits.
std::vector<int32_t> Held(const std::vector<int32_t>& levels, size_t width) {
  std::vector<int32_t> held;
  if (width == 0 || levels.size() < width) return held;
  held.resize(levels.size() - width + 1);
  std::deque<size_t> window;  // indices of rising levels: the front is the lowest
  for (size_t i = 0; i < levels.size(); ++i) {
    while (!window.empty() && levels[window.back()] >= levels[i]) window.pop_back();
    window.push_back(i);
    if (window.front() + width <= i) window.pop_front();
    if (i + 1 >= width) held[i + 1 - width] = levels[window.front()];
  }
  return held;
}

// Where the gate opens on `levels` with `threshold` and a minimum sound of `m` buffers, as the
// tool decides: on a buffer that reaches it, once a buffer `m - 1` on reaches it too with no
// `hold` quiet buffers in a row between; a burst that `hold` quiet buffers follow sooner is
// skipped. levels.size() when it never opens.
size_t OpensAt(const std::vector<int32_t>& levels, int32_t threshold, size_t m, size_t hold) {
  const size_t n = levels.size();
  for (size_t i = 0; i < n;) {
    if (levels[i] < threshold) {
      ++i;
      continue;
    }
    size_t last = i, j = i;
    while (last + 1 - i < m) {
      if (++j >= n) return n;  // the stream ends before the sound has lasted
      if (levels[j] >= threshold) {
        last = j;
      } else if (j - last >= hold) {
        break;
      }
    }
    if (last + 1 - i >= m) return i;
    i = j + 1;
  }
  return n;
}

// Whether the levels from `from` to `to` reach `threshold` with no `hold` quiet buffers in a
// row: one sound, as the gate sees it with --min-sound.
bool RunsOnInto(const std::vector<int32_t>& levels, int32_t threshold, size_t from, size_t to,
                size_t hold) {
  size_t quiet = 0;
  for (size_t i = from; i < to && i < levels.size(); ++i) {
    quiet = levels[i] >= threshold ? 0 : quiet + 1;
    if (quiet >= hold) return false;
  }
  return true;
}

}  // namespace

ThresholdAdvisor::ThresholdAdvisor(int32_t bitsPerSample, uint32_t sampleRate)
    : bitsPerSample(bitsPerSample), sampleRate(std::max<uint32_t>(1, sampleRate)) {}

void ThresholdAdvisor::Add(Peaks peaks, uint32_t bufferFramesGiven) {
  if (bufferFrames == 0) bufferFrames = std::max<uint32_t>(1, bufferFramesGiven);
  if (levels.size() < historyBuffers) levels.push_back(std::max(peaks.first, peaks.second));
  frames += bufferFramesGiven;
}

ThresholdSuggestion ThresholdAdvisor::Suggest() const {
  ThresholdSuggestion s;
  const double rate = sampleRate;
  if (frames == 0) {
    s.reason = "no audio";
    return s;
  }
  const auto seconds = [&](size_t buffer) { return double(buffer) * bufferFrames / rate; };
  const auto buffersFor = [&](uint32_t ms) {
    const uint64_t wanted = uint64_t(sampleRate) * ms / 1000;
    return size_t(std::max<uint64_t>(1, (wanted + bufferFrames - 1) / bufferFrames));
  };
  const auto dbfs = [&](int32_t peak) { return DbfsText(PeakDbfs(peak, bitsPerSample)); };
  const int32_t floorCeiling = int32_t(FullScale(bitsPerSample) * DbGain(floorCeilingDb));
  const size_t n = levels.size();
  const size_t width = std::max<size_t>(sustainBuffers, buffersFor(sustainMs));

  // A recording that is loud from its first 200 ms has no lead-in.
  const size_t opening = std::min(n, width);
  const int32_t openingLowest = *std::min_element(levels.begin(), levels.begin() + long(opening));
  const int32_t openingHighest = *std::max_element(levels.begin(), levels.begin() + long(opening));
  s.code = "starts_loud";
  if (openingLowest > floorCeiling) {
    s.reason =
        "no quiet lead-in to speak of: the audio starts loud (its first 200 ms stay at or "
        "above " +
        dbfs(openingLowest) + ")";
    return s;
  }
  const std::vector<int32_t> held = Held(levels, width);
  const int32_t loudest = held.empty() ? 0 : *std::max_element(held.begin(), held.end());
  const int32_t quietest = held.empty() ? 0 : *std::min_element(held.begin(), held.end());
  s.code = "no_rise";
  const std::string noRise =
      "no quiet lead-in to speak of: the level never rises 12 dB above the level it held "
      "before and stays there for 200 ms (the first 200 ms peak at " +
      dbfs(openingHighest) + ")";
  if (held.empty() || loudest < std::max(2, Above(quietest, riseDb))) {
    s.reason = noRise;
    return s;
  }

  // The sound, the floor of the second before its onset and the onset: back from the sound
  // over the buffers above the floor, across short gaps. Where the floor found lies inside a
  // fade-in, the second before the onset found is quieter: the floor and the onset are looked
  // for again from there.
  size_t sound = 0;
  const int32_t soundLevel = std::max(Below(loudest, soundWithinDb), Above(quietest, riseDb));
  while (held[sound] < soundLevel && held[sound] <= floorCeiling) ++sound;
  const auto medianBefore = [&](size_t end) {
    std::vector<int32_t> before(levels.begin() + long(end - std::min(end, buffersFor(floorMs))),
                                levels.begin() + long(end));
    if (before.empty()) return 0;
    std::nth_element(before.begin(), before.begin() + long(before.size() / 2), before.end());
    return before[before.size() / 2];
  };
  int32_t floor = medianBefore(sound);
  size_t onset = sound;
  for (int round = 0; round < 64; ++round) {
    const int32_t onsetLevel = std::max(1, Above(floor, onsetDb));
    for (size_t i = onset, gap = 0; i > 0 && gap <= buffersFor(gapMs); --i) {
      if (levels[i - 1] >= onsetLevel) {
        onset = i - 1;
        gap = 0;
      } else {
        ++gap;
      }
    }
    const int32_t earlier = medianBefore(onset);
    if (earlier >= Below(floor, 3)) break;
    floor = earlier;
  }
  if (loudest < std::max(2, Above(floor, riseDb))) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "no quiet lead-in to speak of: the level never rises 12 dB above the floor the "
                  "lead-in holds (%s) and stays there for 200 ms (the loudest 200 ms hold %s, "
                  "%.1f dB above it)",
                  dbfs(floor).c_str(), dbfs(loudest).c_str(),
                  PeakDbfs(loudest, bitsPerSample) - PeakDbfs(floor, bitsPerSample));
    s.reason = text;
    return s;
  }
  s.code = "starts_loud";
  if (onset * uint64_t(bufferFrames) < uint64_t(sampleRate) * sustainMs / 1000) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "no quiet lead-in to speak of: the sound starts within the first 200 ms (at "
                  "%.3f s)",
                  seconds(onset));
    s.reason = text;
    return s;
  }
  for (size_t i = 0; i + width <= onset; ++i) {
    if (held[i] > floorCeiling) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "no quiet lead-in to speak of: the audio starts loud (it holds %s for "
                    "200 ms at %.3f s, before the sound at %.3f s)",
                    dbfs(held[i]).c_str(), seconds(i), seconds(sound));
      s.reason = text;
      return s;
    }
  }

  // The lead-in, and the threshold that stays clear of it: its highest peak, or else the
  // highest level it holds for a minimum sound.
  const auto leadInEnd = levels.begin() + long(onset);
  const auto highest = std::max_element(levels.begin(), leadInEnd);
  const int32_t leadInPeak = *highest;
  for (uint32_t minSoundMs : {0u, minSounds[0], minSounds[1], minSounds[2]}) {
    const size_t m = minSoundMs == 0 ? 1 : buffersFor(minSoundMs);
    const std::vector<int32_t> leadHeld(Held(std::vector<int32_t>(levels.begin(), leadInEnd), m));
    const int32_t clear =
        leadHeld.empty() ? 0 : *std::max_element(leadHeld.begin(), leadHeld.end());
    const size_t hold = buffersFor(clickQuietMs);
    // Peaks of the lead-in less than a click's quiet apart are one sound to the gate: where they
    // would last the minimum sound together, the threshold rises to the lowest that leaves the
    // lead-in closed (a higher one never opens it sooner).
    const std::vector<int32_t> leadIn(levels.begin(), leadInEnd);
    const auto keepsClosed = [&](int32_t t) {
      return OpensAt(leadIn, t, m, hold) >= leadIn.size();
    };
    int32_t threshold = ThresholdFor(clear);
    if (!keepsClosed(threshold)) {
      int32_t closed = ThresholdFor(leadInPeak);  // no buffer of the lead-in reaches it
      for (int32_t open = threshold; closed - open > 1;) {
        const int32_t middle = open + (closed - open) / 2;
        (keepsClosed(middle) ? closed : open) = middle;
      }
      threshold = closed;
    }
    // Where the gate opens with it from the start; it must open on the sound, not in the
    // lead-in.
    const size_t open = OpensAt(levels, threshold, m, hold);
    // A burst it opens on that runs on into the sound, with dips shorter than a click's quiet,
    // is the sound's first syllable, which the onset did not reach back to: the sound starts
    // there.
    const size_t start =
        open < onset && RunsOnInto(levels, threshold, open, onset, hold) ? open : onset;
    if (open >= n || open < start) continue;
    const int32_t soundPeak = *std::max_element(levels.begin() + long(open),
                                                levels.begin() + long(std::min(n, open + width)));
    if (soundPeak < Above(threshold, marginDb)) continue;
    const uint64_t keepFrames =
        (open - start) * uint64_t(bufferFrames) + uint64_t(sampleRate) * guardMs / 1000;
    const uint64_t keepMs = (keepFrames * 1000 + sampleRate - 1) / sampleRate;
    if (keepMs > longestKeepMs) continue;
    s.found = true;
    s.code = "ok";
    s.threshold = threshold;
    s.thresholdDbfs = PeakDbfs(threshold, bitsPerSample);
    s.keepMs = uint32_t(keepMs);
    s.minSoundMs = minSoundMs;
    // The lead-in ends where the sound starts.
    s.floorPeak = start == onset ? leadInPeak
                  : start == 0   ? 0
                                 : *std::max_element(levels.begin(), levels.begin() + long(start));
    s.floorDbfs = PeakDbfs(s.floorPeak, bitsPerSample);
    s.floorLevel = floor;
    s.soundPeak = soundPeak;
    s.soundDbfs = PeakDbfs(soundPeak, bitsPerSample);
    s.onsetFrame = start * uint64_t(bufferFrames);
    s.soundStartFrame = open * uint64_t(bufferFrames);
    s.soundStartSeconds = seconds(open);
    char text[400];
    std::snprintf(text, sizeof text,
                  "the sound starts at %.3f s; the gate opens at %.3f s, where the sound holds "
                  "above the threshold and peaks at %s within %.2f s",
                  seconds(start), seconds(open), DbfsText(s.soundDbfs).c_str(),
                  double(std::min(n, open + width) - open) * bufferFrames / rate);
    std::string reason = leadInPeak == 0 ? "the lead-in is digital silence; " + std::string(text) +
                                               "; the threshold is the smallest nonzero peak"
                         : minSoundMs == 0
                             ? "the lead-in's noise floor peaks at " + DbfsText(s.floorDbfs) +
                                   " (it holds " + dbfs(floor) + "); " + text
                             : "the lead-in's noise floor holds " + dbfs(floor) + "; " + text;
    if (leadInPeak != 0 && minSoundMs == 0) reason += "; the threshold is the floor plus 6 dB";
    if (minSoundMs > 0) {
      reason += "; the threshold is the highest level the lead-in holds for " +
                std::to_string(minSoundMs) + " ms (" + dbfs(clear) +
                ") plus 6 dB, and --min-sound " + std::to_string(minSoundMs) +
                " skips its shorter peaks (up to " + DbfsText(s.floorDbfs) + ")";
    }
    reason += "; --keep " + std::to_string(s.keepMs) + " brings back the onset with " +
              std::to_string(guardMs) + " ms to spare";
    s.reason = reason;
    return s;
  }
  // Even what the lead-in holds for the longest minimum sound is too close to the sound.
  const std::vector<int32_t> leadHeld(
      Held(std::vector<int32_t>(levels.begin(), leadInEnd), buffersFor(minSounds[2])));
  const auto held200 =
      leadHeld.empty() ? leadInEnd : std::max_element(leadHeld.begin(), leadHeld.end());
  const int32_t holds = leadHeld.empty() ? leadInPeak : *held200;
  const size_t holdsAt =
      leadHeld.empty() ? size_t(highest - levels.begin()) : size_t(held200 - leadHeld.begin());
  const int32_t soundPeak = *std::max_element(levels.begin() + long(onset),
                                              levels.begin() + long(std::min(n, sound + width)));
  s.code = "no_room";
  char text[400];
  std::snprintf(text, sizeof text,
                "no threshold trims this lead-in safely: it peaks at %s at %.3f s and holds %s "
                "for 200 ms at %.3f s, only %.1f dB under the sound that starts at %.3f s "
                "(peaking at %s), so no threshold stays 6 dB clear of both, even with "
                "--min-sound 200",
                dbfs(leadInPeak).c_str(), seconds(size_t(highest - levels.begin())),
                dbfs(holds).c_str(), seconds(holdsAt),
                PeakDbfs(soundPeak, bitsPerSample) - PeakDbfs(holds, bitsPerSample), seconds(onset),
                dbfs(soundPeak).c_str());
  s.reason = text;
  return s;
}

}  // namespace tenvora::tools
