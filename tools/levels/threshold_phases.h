// The phases of ThresholdAdvisor::Suggest, each a function of a stream's levels, so that each
// can be tried on levels made for it:
//
//   const Levels stream{levels, 16, 8000, 160};
//   const Gathered gathered = Gather(stream);                  // the held levels
//   RefuseAtStart(stream, gathered);                           // loud from the start, no rise
//   const size_t sound = FindSound(gathered);                  // where the sound holds
//   const LeadIn leadIn = FindFloor(stream, sound);            // its floor and its onset
//   RefuseLeadIn(stream, gathered, sound, leadIn);             // no lead-in to speak of
//   Choose(stream, gathered, leadIn);                          // the threshold, --min-sound
//   Explain(stream, gathered, leadIn, choice);                 // or ExplainNoRoom
//
// Each phase takes what the ones before it found and holds to what they established (a
// refusal ends the suggestion); threshold_advice.h says what the whole decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/levels/threshold_advice.h"

namespace tenvora::tools::advice {

// The level of each buffer of a stream (the higher peak of its channels) and how buffers map
// to time: what every phase reads. `sampleRate` and `bufferFrames` are 1 or more.
struct Levels {
  const std::vector<int32_t>& levels;
  int32_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t bufferFrames;

  // The buffers that cover `ms` (at least one).
  size_t BuffersFor(uint32_t ms) const;
  // Where buffer `buffer` starts, in seconds.
  double Seconds(size_t buffer) const;
  // `peak` in dBFS as a reason shows it ("-40.0 dBFS").
  std::string Dbfs(int32_t peak) const;
};

// The lowest level of every `width` buffers from each start on: held[i] = min(levels[i ..
// i + width)), for the starts where that fits (none when `width` is 0).
std::vector<int32_t> Held(const std::vector<int32_t>& levels, size_t width);

// Where the gate opens on `levels` with `threshold` and a minimum sound of `m` buffers, as the
// tool decides: on a buffer that reaches it, once a buffer `m - 1` on reaches it too with no
// `hold` quiet buffers in a row between; a burst that `hold` quiet buffers follow sooner is
// skipped. levels.size() when it never opens.
size_t OpensAt(const std::vector<int32_t>& levels, int32_t threshold, size_t m, size_t hold);

// What the levels hold for the sustain (200 ms and three buffers).
struct Gathered {
  size_t width = 0;           // the sustain, in buffers
  int32_t floorCeiling = 0;   // -30 dBFS: a lead-in holds nothing louder
  int32_t openingLowest = 0;  // the first `width` buffers' lowest and highest levels
  int32_t openingHighest = 0;
  std::vector<int32_t> held;  // Held(levels, width)
  int32_t loudest = 0;        // the highest and lowest of `held` (0 when it is empty)
  int32_t quietest = 0;
};
Gathered Gather(const Levels& stream);

// A refusal where the stream starts loud ("starts_loud") or never rises 12 dB above the
// lowest level it holds ("no_rise"); nothing where a sound may follow a lead-in.
std::optional<ThresholdSuggestion> RefuseAtStart(const Levels& stream, const Gathered& gathered);

// The sound: the first start from which the level holds within 12 dB of the loudest level
// held (and 12 dB above the quietest), or holds above the floor's ceiling. Given a stream
// RefuseAtStart let through.
size_t FindSound(const Gathered& gathered);

// The lead-in before a sound.
struct LeadIn {
  int32_t floor = 0;  // the median level of the second before the onset
  size_t onset = 0;   // the first buffer of the sound's onset
};
// The floor of the second before `sound` and the onset reaching back from it over the buffers
// 4 dB above the floor, across gaps of up to 100 ms; where the second before the onset found
// is quieter by 3 dB (the floor lay inside a fade-in), both again from there.
LeadIn FindFloor(const Levels& stream, size_t sound);

// A refusal where the sound does not rise 12 dB above the floor ("no_rise"), starts within
// the first 200 ms or follows a loud passage ("starts_loud"); nothing where the lead-in is one.
std::optional<ThresholdSuggestion> RefuseLeadIn(const Levels& stream, const Gathered& gathered,
                                                size_t sound, const LeadIn& leadIn);

// A threshold that keeps the lead-in closed and opens on the sound.
struct Choice {
  uint32_t minSoundMs = 0;  // the --min-sound it needs (0: none)
  int32_t threshold = 0;
  int32_t clear = 0;      // the highest level the lead-in holds for the minimum sound
  size_t open = 0;        // the buffer the gate opens on with it
  size_t start = 0;       // where the sound starts: the onset, or a first syllable before it
  int32_t soundPeak = 0;  // the highest level of the sustain from `open`
  uint32_t keepMs = 0;    // the --keep that reaches back to `start`, with 100 ms to spare
};
// The first threshold, with no minimum sound and then with 60, 100 and 200 ms, that stays 6 dB
// clear of the lead-in (or of what it holds for the minimum sound) and of the sound, and whose
// --keep is one the tool takes; nothing where none does.
std::optional<Choice> Choose(const Levels& stream, const Gathered& gathered, const LeadIn& leadIn);

// The suggestion of `choice`, with the reason that explains it.
ThresholdSuggestion Explain(const Levels& stream, const Gathered& gathered, const LeadIn& leadIn,
                            const Choice& choice);
// The refusal where Choose found nothing ("no_room"): how close the lead-in comes to the sound.
ThresholdSuggestion ExplainNoRoom(const Levels& stream, const Gathered& gathered, size_t sound,
                                  const LeadIn& leadIn);

}  // namespace tenvora::tools::advice
