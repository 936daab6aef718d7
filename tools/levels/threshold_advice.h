// A threshold to suggest for a stream, with the pre-roll (--keep) and the minimum sound
// (--min-sound) that make it safe, found from the peaks of its buffers:
//
//   ThresholdAdvisor advisor(16, 44100);
//   advisor.Add(peaks, frames);            // once per buffer, in stream order
//   ThresholdSuggestion s = advisor.Suggest();
//
// The level of a buffer is the higher peak of its two channels (what opens the gate). The
// advisor keeps the levels of the stream's start (bounded: historyBuffers) and looks at them
// as a whole:
//
//   - the sound is where the level first holds, for 200 ms (and three buffers), within 12 dB
//     of the highest level the stream holds that long: a short first sound, a soft consonant,
//     is no lead-in but the sound's onset;
//   - the floor is the median level of the second before it, so a fade-in at the start of the
//     file, clicks and breaths do not move it; the sound must rise 12 dB above it;
//   - the onset reaches back from the sound over the buffers 4 dB above the floor, across gaps
//     of up to 100 ms (the closure before a plosive), and the lead-in is everything before it;
//   - the threshold is the lead-in's highest peak plus 6 dB (1 on digital silence); where a
//     short peak (a click, a breath) is too loud for that, the highest level the lead-in holds
//     for --min-sound (60, 100 or 200 ms) plus 6 dB, with that --min-sound; it stands when the
//     gate then opens on the sound, which peaks at least 6 dB above it within 200 ms;
//   - --keep reaches back from where the gate opens to the onset, with 100 ms to spare for a
//     start that the floor hides.
//
// A lead-in shorter than 200 ms, or one that holds a level above -30 dBFS for 200 ms (a soft
// passage is part of the recording), is none to speak of.
//
// Suggest runs these as phases one can try alone (threshold_phases.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gate/peak_meter.h"

namespace tenvora::tools {

// The quiet that ends a burst under --min-sound: a sound shorter than --min-sound is a click
// only when this much quiet follows it; with sound again sooner it was a word's first
// syllable, and what follows belongs to the same sound. Longer than the dips inside words
// (the closure of a stop, a soft fricative between syllables: some 150 ms), shorter than
// the lead-in a click sits in. The trim stage decides with it, the suggestion foresees it.
constexpr uint32_t clickQuietMs = 200;

struct ThresholdSuggestion {
  bool found = false;  // false: no suggestion; `code` and `reason` say why
  // Why there is none (or "ok"): "no_audio", "starts_loud" (no quiet lead-in to speak of),
  // "no_rise" (the level never rises 12 dB above the floor for 200 ms), "no_room" (no threshold
  // stays 6 dB clear of both the lead-in and the sound).
  std::string code = "no_audio";
  int32_t threshold = 0;  // in sample units
  double thresholdDbfs = 0;
  uint32_t keepMs = 0;      // the --keep that brings the onset back
  uint32_t minSoundMs = 0;  // the --min-sound the threshold needs (0: none)
  int32_t floorPeak = 0;    // the lead-in's highest peak (before the onset)
  double floorDbfs = 0;
  int32_t floorLevel = 0;  // the level the lead-in holds (its median buffer peak)
  int32_t soundPeak = 0;   // the highest level of the sound's first 200 ms
  double soundDbfs = 0;
  uint64_t onsetFrame = 0;       // where the sound's onset starts
  uint64_t soundStartFrame = 0;  // where the gate opens with `threshold` (and `minSoundMs`)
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

  // The level of each buffer kept (the higher peak of its channels), each of BufferFrames().
  const std::vector<int32_t>& Levels() const { return levels; }
  uint32_t BufferFrames() const { return bufferFrames; }

  // The buffers the advisor keeps: a lead-in and its sound must begin within them.
  static constexpr size_t historyBuffers = size_t(1) << 18;

 private:
  const int32_t bitsPerSample;
  const uint32_t sampleRate;
  std::vector<int32_t> levels;  // of the first buffers
  uint32_t bufferFrames = 0;    // the length of the first buffer (the others but the last)
  uint64_t frames = 0;
};

}  // namespace tenvora::tools
