// A threshold to suggest for a stream, found from the peaks of its buffers as they go by:
//
//   ThresholdAdvisor advisor(16, 44100);
//   advisor.Add(peaks, frames);            // once per buffer, in stream order
//   ThresholdSuggestion s = advisor.Suggest();
//
// The first sustained sound is where the level (the higher peak of the two channels, which is
// what opens the gate) rises at least 12 dB above every buffer before it and every buffer of
// the next 200 ms (and at least three buffers) stays there. The buffers before it are the
// lead-in, and their highest peak the noise floor; the suggestion is the floor plus 6 dB (1 on
// digital silence), so the sound is at least 6 dB above it and the gate opens exactly where
// the sound starts. Where several rises qualify (a hum that starts before the speech), the one
// with the widest gap between floor and sound wins. Once the stream has held a level above
// -30 dBFS for 200 ms the recording has begun (a soft passage is no noise floor), and no later
// rise counts; a short click in the lead-in is only part of the floor, and the threshold goes
// above it.
//
// When a short peak in the lead-in (a click) comes within 12 dB of the sound or above it, no
// threshold opens at the sound with a margin on both sides: the statement then names the peak.
//
// Memory stays bounded: the last 200 ms of buffer levels, and the rises still in their first
// 200 ms, at most one per buffer of those 200 ms.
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
  int32_t floorPeak = 0;  // the lead-in's highest peak
  double floorDbfs = 0;
  int32_t soundPeak = 0;  // the lowest buffer peak of the sound's first 200 ms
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
  // A rise being watched: the level before it, and how its first 200 ms go.
  struct Rise {
    uint64_t startFrame;
    int32_t floor;     // the level it rises from
    int32_t required;  // the level every buffer of its first 200 ms must reach
    int32_t lowest;    // the lowest level among them so far
    uint64_t frames;
    uint32_t buffers;
    int32_t highestBefore;  // the highest peak before it, and where it was
    uint64_t highestAt;
  };
  // The rises from one kind of floor, and the best one that stayed up for its 200 ms.
  struct Rises {
    std::vector<Rise> watched;
    bool haveBest = false;
    Rise best{};
  };
  // Feeds one buffer to the watched rises and starts a new one when `level` is 12 dB above
  // `floor`.
  void Watch(Rises& rises, int32_t floor, int32_t level, uint32_t bufferFrames);

  const int32_t bitsPerSample;
  const uint32_t sampleRate;
  const uint64_t sustainFrames;
  const int32_t floorCeiling;  // the highest level a noise floor may hold
  // Rises above every peak before them: a threshold between floor and sound opens there.
  Rises clear;
  // Rises above the level held before them, short peaks ignored: when one of these is the only
  // sound, a short peak in the lead-in stands in the way of any threshold.
  Rises masked;
  // The levels of the latest buffers, just enough of them to cover 200 ms and three buffers.
  struct Recent {
    int32_t level;
    uint32_t frames;
  };
  std::deque<Recent> recent;
  uint64_t recentFrames = 0;
  int32_t heldSoFar = 0;  // the highest level every buffer of some 200 ms reached
  uint64_t frames = 0;
  int32_t highestSoFar = 0;
  uint64_t highestAt = 0;
  int32_t openingHighest = 0;  // the highest and lowest level of the first 200 ms
  int32_t openingLowest = INT32_MAX;
};

}  // namespace tenvora::tools
