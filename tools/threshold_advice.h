// A threshold to suggest for a stream, found from the peaks of its buffers as they go by:
//
//   ThresholdAdvisor advisor(16, 44100);
//   advisor.Add(peaks, frames);            // once per buffer, in stream order
//   ThresholdSuggestion s = advisor.Suggest();
//
// The level of a buffer is the higher peak of its two channels (what opens the gate). The
// noise floor is the level the stream holds: the highest level that every buffer of some
// 200 ms (and at least three buffers) reached, as it was two seconds earlier, so that a slow
// fade-in does not carry the floor up with it. The first sustained sound starts where the level
// rises 12 dB above that floor. Its onset reaches back over the buffers just before that were
// already 3 dB above the floor (the start of a fade); the lead-in is everything before the
// onset, and the suggestion is the lead-in's highest peak plus 6 dB (1 on digital silence), so
// that nothing in the lead-in opens the gate, a short click included. The suggestion stands
// when the sound then stays at or above it for 200 ms (and three buffers) and peaks at least
// 6 dB above it; the gate opens at the first buffer of the onset that reaches it, which is the
// reported start of the sound.
//
// When a short peak in the lead-in (a click) stands in the way, so that a sound which stays
// 12 dB above the floor for 200 ms does not meet those margins, the statement names the peak.
// Once the stream has held a level above -30 dBFS for 200 ms the recording has begun (a soft
// passage is no noise floor), and no later rise counts. A lead-in shorter than 200 ms is none
// to speak of.
//
// Memory stays bounded: the levels of the last two seconds, and the rises still in their first
// 200 ms (one per floor level).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gate/peak_meter.h"

namespace tenvora::tools {

struct ThresholdSuggestion {
  bool found = false;     // false: no quiet lead-in to speak of; `reason` says why
  int32_t threshold = 0;  // in sample units
  double thresholdDbfs = 0;
  int32_t floorPeak = 0;  // the lead-in's highest peak (before the sound's onset)
  double floorDbfs = 0;
  int32_t soundPeak = 0;  // the highest level of the sound's first 200 ms
  double soundDbfs = 0;
  uint64_t soundStartFrame = 0;  // where the sound starts: the gate opens here with `threshold`
  double soundStartSeconds = 0;
  std::string reason;  // one line: how the threshold was chosen, or why there is none
};

class ThresholdAdvisor {
 public:
  ThresholdAdvisor(int32_t bitsPerSample, uint32_t sampleRate);

  // Takes one buffer of `frames` frames with the peaks the peak meter measured in it. Called
  // for every buffer in stream order, from one thread at a time.
  void Add(Peaks peaks, uint32_t frames);
  // The suggestion for what has been added so far.
  ThresholdSuggestion Suggest() const;

 private:
  // One buffer of the last two seconds.
  struct Recent {
    uint64_t startFrame;
    int32_t level;
    uint32_t frames;
    int32_t highestBefore;  // the highest level before it, and where that was
    uint64_t highestAt;
    int32_t held;  // the level held by the 200 ms that end with it; -1 before 200 ms
  };
  // A rise being watched through its first 200 ms.
  struct Rise {
    uint64_t startFrame;
    int32_t floor;       // the held level it rose from
    int32_t required;    // the level it rose to: floor + 12 dB
    int32_t leadInPeak;  // the highest peak before the onset, and where it was
    uint64_t leadInPeakAt;
    int32_t threshold;        // the lead-in's highest peak plus 6 dB
    uint64_t openFrame;       // the first buffer from the onset on that reaches it
    int32_t lowest, highest;  // the levels of its first 200 ms so far
    uint64_t frames;
    uint32_t buffers;
    bool aboveThreshold;  // every buffer of them reached the threshold
    bool aboveRequired;   // ... or the level it rose to
  };
  void StartRise(int32_t level, uint32_t bufferFrames);
  void WatchRises(int32_t level, uint32_t bufferFrames);

  const int32_t bitsPerSample;
  const uint32_t sampleRate;
  const uint64_t sustainFrames;
  const uint64_t historyFrames;
  const int32_t floorCeiling;  // the highest level a noise floor may hold
  std::deque<Recent> recent;   // the last two seconds
  uint64_t recentFrames = 0;
  std::vector<Rise> watched;
  bool haveSound = false;  // the first rise that stood
  Rise sound{};
  bool haveBlocked = false;  // the first sustained rise a short peak stood in the way of
  Rise blocked{};
  int32_t heldSoFar = 0;    // the highest level held for 200 ms so far
  bool floorKnown = false;  // 200 ms have gone by
  int32_t floor = 0;        // the highest held level two seconds ago (or the first one)
  uint64_t frames = 0;
  int32_t highestSoFar = 0;
  uint64_t highestAt = 0;
  int32_t openingHighest = 0;  // the highest and lowest level of the first 200 ms
  int32_t openingLowest = INT32_MAX;
};

}  // namespace tenvora::tools
