/*
 * Works out a gate threshold from the level of each buffer, or a reason why none is given. Suggest
 * runs a fixed chain: Gather sums the levels up, RefuseAtStart rejects streams without a rise,
 * FindSound and FindFloor locate the sound and walk back to its onset, RefuseLeadIn checks what
 * lies before it, and Choose tries settings by running the gate's rule in OpensAt. Explain or
 * ExplainNoRoom then words the outcome. The order matters, since later steps read ranges that the
 * refusals have shown not to be empty. Positions are buffer indices, turned into time by the
 * length of the first buffer.
 */
#include "tools/levels/threshold_advice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "tools/levels/level_plot.h"
#include "tools/levels/threshold_phases.h"

namespace tenvora::tools {
namespace advice {
namespace {

constexpr double marginDb = 6;        // lead-in to threshold, and threshold to the sound's peak
constexpr double riseDb = 12;         // floor to the sound
constexpr double onsetDb = 4;         // floor to the buffers of the sound's onset
constexpr double soundWithinDb = 12;  // the sound: within this of the loudest level held
// Relative to full scale, unlike the distances above: a level held over this counts as sound, not
// as a noise floor.
constexpr double floorCeilingDb = -30;
constexpr uint32_t sustainMs = 200;
// The window's lower limit when buffers are long: at 44100 Hz with 8192 frames each, 200 ms is 2
// buffers, which Gather raises to 3.
constexpr uint32_t sustainBuffers = 3;
constexpr uint32_t floorMs = 1000;  // the floor: the median of the second before the sound
constexpr uint32_t gapMs = 100;     // the longest gap inside an onset
constexpr uint32_t guardMs = 100;   // what --keep adds before the onset
constexpr uint32_t minSounds[] = {60, 100, 200};
constexpr uint32_t longestKeepMs = 60000;

// Above rounds up and Below rounds down, so the integer result keeps at least the full distance:
// 100 plus 6 dB is about 199.5 and becomes 200.
int32_t Above(int32_t peak, double db) { return int32_t(std::ceil(double(peak) * DbGain(db))); }
int32_t Below(int32_t peak, double db) { return int32_t(std::floor(double(peak) * DbGain(-db))); }

// The threshold for a lead-in: its highest peak plus the margin, and never 0 (which would
// leave the gate open).
int32_t ThresholdFor(int32_t peak) { return std::max(1, Above(peak, marginDb)); }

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

// The median level of the second before buffer `end` (0 before the first).
int32_t MedianBefore(const Levels& stream, size_t end) {
  const std::vector<int32_t>& levels = stream.levels;
  // The window is cut short at the start of the stream, so a median there rests on less than a
  // second. `end` must not exceed the number of levels.
  std::vector<int32_t> before(
      levels.begin() + long(end - std::min(end, stream.BuffersFor(floorMs))),
      levels.begin() + long(end));
  if (before.empty()) return 0;
  std::nth_element(before.begin(), before.begin() + long(before.size() / 2), before.end());
  // With an even count this is the upper of the two middle values: of 10, 20, 30 and 40 it is 30.
  return before[before.size() / 2];
}

// The highest level of the buffers before `end`, and where it is (the first such).
size_t HighestBefore(const std::vector<int32_t>& levels, size_t end) {
  // With `end` 0 the result is index 0, so a caller that reads the level there needs a stream that
  // is not empty.
  return size_t(std::max_element(levels.begin(), levels.begin() + long(end)) - levels.begin());
}

ThresholdSuggestion Refused(const char* code, std::string reason) {
  ThresholdSuggestion s;
  s.code = code;
  s.reason = std::move(reason);
  return s;
}

// The lowest threshold from `threshold` on that keeps the lead-in closed with a minimum sound
// of `m` buffers: peaks of the lead-in less than a click's quiet apart are one sound to the
// gate, and where they would last the minimum sound together the threshold rises (a higher
// one never opens it sooner) up to one that no buffer of the lead-in reaches.
int32_t KeepingClosed(const std::vector<int32_t>& leadIn, int32_t threshold, int32_t leadInPeak,
                      size_t m, size_t hold) {
  const auto keepsClosed = [&](int32_t t) { return OpensAt(leadIn, t, m, hold) >= leadIn.size(); };
  if (keepsClosed(threshold)) return threshold;
  // The upper bound lies above the lead-in's highest peak and so keeps the gate closed, while
  // `threshold` has just been shown to open it.
  int32_t closed = ThresholdFor(leadInPeak);
  // Bisection keeps `open` at a threshold that opens the gate and `closed` at one that does not,
  // until they are neighbours. From 100 and 200 the first try is 150, and about seven tries settle
  // it.
  for (int32_t open = threshold; closed - open > 1;) {
    const int32_t middle = open + (closed - open) / 2;
    (keepsClosed(middle) ? closed : open) = middle;
  }
  return closed;
}

}  // namespace

size_t Levels::BuffersFor(uint32_t ms) const {
  // Multiplied in 64 bits so that a high rate cannot overflow, then rounded up to whole buffers:
  // 200 ms at 44100 Hz is 8820 frames, which takes 9 buffers of 1024.
  const uint64_t wanted = uint64_t(sampleRate) * ms / 1000;
  return size_t(std::max<uint64_t>(1, (wanted + bufferFrames - 1) / bufferFrames));
}

double Levels::Seconds(size_t buffer) const {
  return double(buffer) * bufferFrames / double(sampleRate);
}

std::string Levels::Dbfs(int32_t peak) const { return DbfsText(PeakDbfs(peak, bitsPerSample)); }

// Entry i is the lowest of the `width` levels from buffer i on, the level held for that long: 5,
// 3, 8, 6 with width 2 give 3, 3, 6. The result is empty for width 0 or a stream shorter than the
// window. Each index enters and leaves the queue at most once, so the time is linear in the
// stream's length.
std::vector<int32_t> Held(const std::vector<int32_t>& levels, size_t width) {
  std::vector<int32_t> held;
  if (width == 0 || levels.size() < width) return held;
  held.resize(levels.size() - width + 1);
  std::deque<size_t> window;  // indices of rising levels: the front is the lowest
  for (size_t i = 0; i < levels.size(); ++i) {
    while (!window.empty() && levels[window.back()] >= levels[i]) window.pop_back();
    window.push_back(i);
    // The window moves by one buffer per step, so at most one index can fall out at the front.
    if (window.front() + width <= i) window.pop_front();
    if (i + 1 >= width) held[i + 1 - width] = levels[window.front()];
  }
  return held;
}

// Returns the first buffer of the first sound that lasts `m` buffers, or the number of levels if
// there is none. A sound ends at `hold` quiet buffers in a row.
size_t OpensAt(const std::vector<int32_t>& levels, int32_t threshold, size_t m, size_t hold) {
  const size_t n = levels.size();
  for (size_t i = 0; i < n;) {
    if (levels[i] < threshold) {
      ++i;
      continue;
    }
    size_t last = i, j = i;
    // The length runs from the first to the last loud buffer, so short dips count towards it. With
    // threshold 10, m 3 and hold 2, the levels 12, 0, 11 last 3 buffers and open at the first,
    // while 12, 0, 0 end the sound.
    while (last + 1 - i < m) {
      if (++j >= n) return n;  // the stream ends before the sound has lasted
      if (levels[j] >= threshold) {
        last = j;
      } else if (j - last >= hold) {
        break;
      }
    }
    if (last + 1 - i >= m) return i;
    // Buffer j is quiet here, so the search can resume after it.
    i = j + 1;
  }
  return n;
}

Gathered Gather(const Levels& stream) {
  const std::vector<int32_t>& levels = stream.levels;
  Gathered g;
  g.width = std::max<size_t>(sustainBuffers, stream.BuffersFor(sustainMs));
  g.floorCeiling = int32_t(FullScale(stream.bitsPerSample) * DbGain(floorCeilingDb));
  // A stream shorter than the window is taken whole; for an empty one both opening levels keep
  // their defaults.
  const auto opening = levels.begin() + long(std::min(levels.size(), g.width));
  if (opening != levels.begin()) {
    g.openingLowest = *std::min_element(levels.begin(), opening);
    g.openingHighest = *std::max_element(levels.begin(), opening);
  }
  g.held = Held(levels, g.width);
  if (!g.held.empty()) {
    g.loudest = *std::max_element(g.held.begin(), g.held.end());
    g.quietest = *std::min_element(g.held.begin(), g.held.end());
  }
  return g;
}

std::optional<ThresholdSuggestion> RefuseAtStart(const Levels& stream, const Gathered& gathered) {
  // A recording that is loud from its first 200 ms has no lead-in.
  if (gathered.openingLowest > gathered.floorCeiling) {
    return Refused("starts_loud",
                   "no quiet lead-in to speak of: the audio starts loud (its first 200 ms stay at "
                   "or above " +
                       stream.Dbfs(gathered.openingLowest) + ")");
  }
  // The minimum of 2 matters after digital silence, where 12 dB above 0 is still 0 and a peak of 1
  // would pass as a rise. With a quietest level of 100 the loudest must reach 399. A stream
  // shorter than the window holds nothing and is refused here too.
  if (gathered.held.empty() || gathered.loudest < std::max(2, Above(gathered.quietest, riseDb))) {
    return Refused("no_rise",
                   "no quiet lead-in to speak of: the level never rises 12 dB above the level it "
                   "held before and stays there for 200 ms (the first 200 ms peak at " +
                       stream.Dbfs(gathered.openingHighest) + ")");
  }
  return std::nullopt;
}

// Returns the first window whose held level reaches the sound level or exceeds the floor ceiling,
// whichever comes sooner. As the index of a window it is also the index of its first buffer.
size_t FindSound(const Gathered& gathered) {
  const std::vector<int32_t>& held = gathered.held;
  // The higher of two bounds, so a middling noise is not taken for the sound: with a loudest level
  // of 8000 and a quietest of 50 they are 2009 and 200, and 2009 counts.
  const int32_t soundLevel =
      std::max(Below(gathered.loudest, soundWithinDb), Above(gathered.quietest, riseDb));
  size_t sound = 0;
  while (sound + 1 < held.size() && held[sound] < soundLevel &&
         held[sound] <= gathered.floorCeiling)
    ++sound;
  return sound;
}

// Floor and onset depend on each other, so they are refined in turns: a fade-in before the sound
// lifts the first median, and a lower floor lets the onset reach further back. The onset only ever
// moves earlier.
LeadIn FindFloor(const Levels& stream, size_t sound) {
  const std::vector<int32_t>& levels = stream.levels;
  LeadIn leadIn{MedianBefore(stream, sound), sound};
  const size_t longestGap = stream.BuffersFor(gapMs);
  for (int round = 0; round < 64; ++round) {
    // At least 1, because with a floor of 0 silent buffers would otherwise count as onset and
    // carry it back to the start.
    const int32_t onsetLevel = std::max(1, Above(leadIn.floor, onsetDb));
    // Walks back from the current onset and stops after more than `longestGap` buffers in a row
    // below the onset level; a buffer that reaches the level restarts the count.
    for (size_t i = leadIn.onset, gap = 0; i > 0 && gap <= longestGap; --i) {
      if (levels[i - 1] >= onsetLevel) {
        leadIn.onset = i - 1;
        gap = 0;
      } else {
        ++gap;
      }
    }
    const int32_t earlier = MedianBefore(stream, leadIn.onset);
    // Another round is worth it only if the floor fell by more than 3 dB: from 100, a new median
    // of 70 ends the search and 69 continues it.
    if (earlier >= Below(leadIn.floor, 3)) break;
    leadIn.floor = earlier;
  }
  return leadIn;
}

std::optional<ThresholdSuggestion> RefuseLeadIn(const Levels& stream, const Gathered& gathered,
                                                size_t sound, const LeadIn& leadIn) {
  const int32_t floor = leadIn.floor, loudest = gathered.loudest;
  // Tested again although RefuseAtStart asked for a similar rise: that one used the quietest level
  // anywhere in the stream, which may lie after the sound and well below the lead-in's own floor.
  if (loudest < std::max(2, Above(floor, riseDb))) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "no quiet lead-in to speak of: the level never rises 12 dB above the floor the "
                  "lead-in holds (%s) and stays there for 200 ms (the loudest 200 ms hold %s, "
                  "%.1f dB above it)",
                  stream.Dbfs(floor).c_str(), stream.Dbfs(loudest).c_str(),
                  PeakDbfs(loudest, stream.bitsPerSample) - PeakDbfs(floor, stream.bitsPerSample));
    return Refused("no_rise", text);
  }
  // Compared in frames, since BuffersFor rounds up. At 44100 Hz the limit is 8820, so with buffers
  // of 1024 an onset at buffer 8 is refused and one at 9 passes.
  if (leadIn.onset * uint64_t(stream.bufferFrames) <
      uint64_t(stream.sampleRate) * sustainMs / 1000) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "no quiet lead-in to speak of: the sound starts within the first 200 ms (at "
                  "%.3f s)",
                  stream.Seconds(leadIn.onset));
    return Refused("starts_loud", text);
  }
  for (size_t i = 0; i + gathered.width <= leadIn.onset; ++i) {
    if (gathered.held[i] > gathered.floorCeiling) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "no quiet lead-in to speak of: the audio starts loud (it holds %s for "
                    "200 ms at %.3f s, before the sound at %.3f s)",
                    stream.Dbfs(gathered.held[i]).c_str(), stream.Seconds(i),
                    stream.Seconds(sound));
      return Refused("starts_loud", text);
    }
  }
  return std::nullopt;
}

std::optional<Choice> Choose(const Levels& stream, const Gathered& gathered, const LeadIn& leadIn) {
  const std::vector<int32_t>& levels = stream.levels;
  const size_t n = levels.size(), onset = leadIn.onset;
  const std::vector<int32_t> leadInLevels(levels.begin(), levels.begin() + long(onset));
  const int32_t leadInPeak = levels[HighestBefore(levels, onset)];
  const size_t hold = stream.BuffersFor(clickQuietMs);
  // The options go from the shortest minimum sound to the longest and the first that passes every
  // test wins, so --min-sound is suggested only where a plain threshold fails.
  for (uint32_t minSoundMs : {0u, minSounds[0], minSounds[1], minSounds[2]}) {
    const size_t m = minSoundMs == 0 ? 1 : stream.BuffersFor(minSoundMs);
    const std::vector<int32_t> leadHeld(Held(leadInLevels, m));
    Choice c;
    c.minSoundMs = minSoundMs;
    // The highest level the lead-in holds for `m` buffers; for m 1 that is simply its peak. A
    // longer minimum ignores short clicks and so allows a lower threshold. A lead-in shorter than
    // `m` gives 0, and KeepingClosed starts from a threshold of 1.
    c.clear = leadHeld.empty() ? 0 : *std::max_element(leadHeld.begin(), leadHeld.end());
    c.threshold = KeepingClosed(leadInLevels, ThresholdFor(c.clear), leadInPeak, m, hold);
    // Where the gate opens with it from the start; it must open on the sound, not in the
    // lead-in.
    c.open = OpensAt(levels, c.threshold, m, hold);
    // A burst it opens on that runs on into the sound, with dips shorter than a click's quiet,
    // is the sound's first syllable, which the onset did not reach back to: the sound starts
    // there.
    c.start =
        c.open < onset && RunsOnInto(levels, c.threshold, c.open, onset, hold) ? c.open : onset;
    // Drops an option with which the gate never opens, or opens on a burst that is separate from
    // the sound.
    if (c.open >= n || c.open < c.start) continue;
    c.soundPeak = *std::max_element(levels.begin() + long(c.open),
                                    levels.begin() + long(std::min(n, c.open + gathered.width)));
    // The second half of the margin: a lead-in peak of 100 gives threshold 200, and the sound must
    // then peak at 400 or more soon after the gate opens.
    if (c.soundPeak < Above(c.threshold, marginDb)) continue;
    // The gate may open later than the sound starts, so what is kept must cover that delay as well
    // as the guard. Three buffers of 1024 at 44100 Hz give 3072 + 4410 = 7482 frames, rounded up
    // below to 170 ms.
    const uint64_t keepFrames = (c.open - c.start) * uint64_t(stream.bufferFrames) +
                                uint64_t(stream.sampleRate) * guardMs / 1000;
    const uint64_t keepMs = (keepFrames * 1000 + stream.sampleRate - 1) / stream.sampleRate;
    // Checked before the value is narrowed to 32 bits, so the cast below cannot cut it off.
    if (keepMs > longestKeepMs) continue;
    c.keepMs = uint32_t(keepMs);
    return c;
  }
  return std::nullopt;
}

// Turns the choice into the result's numbers and one sentence of reasons. It relies on a non-empty
// lead-in and on a choice whose opening buffer lies within the stream.
ThresholdSuggestion Explain(const Levels& stream, const Gathered& gathered, const LeadIn& leadIn,
                            const Choice& choice) {
  const std::vector<int32_t>& levels = stream.levels;
  const size_t n = levels.size(), onset = leadIn.onset, start = choice.start, open = choice.open;
  const int32_t leadInPeak = levels[HighestBefore(levels, onset)];
  const int32_t bits = stream.bitsPerSample;
  ThresholdSuggestion s;
  s.found = true;
  s.code = "ok";
  s.threshold = choice.threshold;
  s.thresholdDbfs = PeakDbfs(choice.threshold, bits);
  s.keepMs = choice.keepMs;
  s.minSoundMs = choice.minSoundMs;
  // The lead-in ends where the sound starts.
  s.floorPeak = start == onset ? leadInPeak : start == 0 ? 0 : levels[HighestBefore(levels, start)];
  s.floorDbfs = PeakDbfs(s.floorPeak, bits);
  s.floorLevel = leadIn.floor;
  s.soundPeak = choice.soundPeak;
  s.soundDbfs = PeakDbfs(choice.soundPeak, bits);
  s.onsetFrame = start * uint64_t(stream.bufferFrames);
  s.soundStartFrame = open * uint64_t(stream.bufferFrames);
  s.soundStartSeconds = stream.Seconds(open);
  char text[400];
  // The temporary strings behind c_str() live until the end of this statement, so they must be
  // made inside the call. The last value is the length of the window searched for the peak,
  // shorter than usual at the end of the stream.
  std::snprintf(text, sizeof text,
                "the sound starts at %.3f s; the gate opens at %.3f s, where the sound holds "
                "above the threshold and peaks at %s within %.2f s",
                stream.Seconds(start), stream.Seconds(open), DbfsText(s.soundDbfs).c_str(),
                double(std::min(n, open + gathered.width) - open) * stream.bufferFrames /
                    double(stream.sampleRate));
  const std::string floor = stream.Dbfs(leadIn.floor);
  const uint32_t minSoundMs = choice.minSoundMs;
  // Three wordings: a silent lead-in, where the threshold is 1; a threshold above the lead-in's
  // peak; and one that leaves shorter peaks to --min-sound.
  std::string reason = leadInPeak == 0 ? "the lead-in is digital silence; " + std::string(text) +
                                             "; the threshold is the smallest nonzero peak"
                       : minSoundMs == 0
                           ? "the lead-in's noise floor peaks at " + DbfsText(s.floorDbfs) +
                                 " (it holds " + floor + "); " + text
                           : "the lead-in's noise floor holds " + floor + "; " + text;
  if (leadInPeak != 0 && minSoundMs == 0) reason += "; the threshold is the floor plus 6 dB";
  if (minSoundMs > 0) {
    reason += "; the threshold is the highest level the lead-in holds for " +
              std::to_string(minSoundMs) + " ms (" + stream.Dbfs(choice.clear) +
              ") plus 6 dB, and --min-sound " + std::to_string(minSoundMs) +
              " skips its shorter peaks (up to " + DbfsText(s.floorDbfs) + ")";
  }
  reason += "; --keep " + std::to_string(s.keepMs) + " brings back the onset with " +
            std::to_string(guardMs) + " ms to spare";
  s.reason = reason;
  return s;
}

// Reached when each option in Choose has failed; it reports the levels that stand too close
// together.
ThresholdSuggestion ExplainNoRoom(const Levels& stream, const Gathered& gathered, size_t sound,
                                  const LeadIn& leadIn) {
  // Even what the lead-in holds for the longest minimum sound is too close to the sound.
  const std::vector<int32_t>& levels = stream.levels;
  const size_t n = levels.size(), onset = leadIn.onset;
  const size_t highest = HighestBefore(levels, onset);
  const int32_t leadInPeak = levels[highest];
  const std::vector<int32_t> leadHeld(
      Held(std::vector<int32_t>(levels.begin(), levels.begin() + long(onset)),
           stream.BuffersFor(minSounds[2])));
  const auto held200 = std::max_element(leadHeld.begin(), leadHeld.end());
  // A lead-in with fewer buffers than the 200 ms window holds nothing by Held's rule, so its peak
  // and the place of that peak stand in.
  const int32_t holds = leadHeld.empty() ? leadInPeak : *held200;
  const size_t holdsAt = leadHeld.empty() ? highest : size_t(held200 - leadHeld.begin());
  // The onset is never after `sound`, so this range has at least one buffer; its end is capped at
  // the end of the stream.
  const int32_t soundPeak = *std::max_element(
      levels.begin() + long(onset), levels.begin() + long(std::min(n, sound + gathered.width)));
  const int32_t bits = stream.bitsPerSample;
  char text[400];
  std::snprintf(text, sizeof text,
                "no threshold trims this lead-in safely: it peaks at %s at %.3f s and holds %s "
                "for 200 ms at %.3f s, only %.1f dB under the sound that starts at %.3f s "
                "(peaking at %s), so no threshold stays 6 dB clear of both, even with "
                "--min-sound 200",
                stream.Dbfs(leadInPeak).c_str(), stream.Seconds(highest),
                stream.Dbfs(holds).c_str(), stream.Seconds(holdsAt),
                PeakDbfs(soundPeak, bits) - PeakDbfs(holds, bits), stream.Seconds(onset),
                stream.Dbfs(soundPeak).c_str());
  return Refused("no_room", text);
}

}  // namespace advice

// A rate of at least 1 keeps the divisions by it defined.
ThresholdAdvisor::ThresholdAdvisor(int32_t bitsPerSample, uint32_t sampleRate)
    : bitsPerSample(bitsPerSample), sampleRate(std::max<uint32_t>(1, sampleRate)) {}

void ThresholdAdvisor::Add(Peaks peaks, uint32_t bufferFramesGiven) {
  // The first buffer sets the length used for all later conversions to time, so equal buffers are
  // assumed; at least 1, as BuffersFor divides by it.
  if (bufferFrames == 0) bufferFrames = std::max<uint32_t>(1, bufferFramesGiven);
  // Past `historyBuffers` the levels are no longer stored while the frame count goes on, so a
  // suggestion rests on the start of a long stream.
  if (levels.size() < historyBuffers) levels.push_back(std::max(peaks.first, peaks.second));
  frames += bufferFramesGiven;
}

ThresholdSuggestion ThresholdAdvisor::Suggest() const {
  using namespace advice;
  if (frames == 0) return Refused("no_audio", "no audio");
  const advice::Levels stream{levels, bitsPerSample, sampleRate, bufferFrames};
  const Gathered gathered = Gather(stream);
  if (auto refusal = RefuseAtStart(stream, gathered)) return *refusal;
  const size_t sound = FindSound(gathered);
  const LeadIn leadIn = FindFloor(stream, sound);
  if (auto refusal = RefuseLeadIn(stream, gathered, sound, leadIn)) return *refusal;
  // An empty choice means that no option kept its distance from both the lead-in and the sound.
  if (const auto choice = Choose(stream, gathered, leadIn)) {
    return Explain(stream, gathered, leadIn, *choice);
  }
  return ExplainNoRoom(stream, gathered, sound, leadIn);
}

}  // namespace tenvora::tools
