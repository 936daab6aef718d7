// What the tool makes of the audio the gate passes, before the writer gets it:
//
//   --keep MS       the MS of dropped audio just before the opening buffer go first (the
//                   pre-roll, from an AudioRecall);
//   --min-sound MS  what passed is held until the sound has lasted MS: from the opening
//                   buffer to a buffer at or above the threshold MS on, with no stretch of
//                   clickQuietMs below it in between (a word's syllables dip between them).
//                   A burst that quiet follows for clickQuietMs before it has lasted (a
//                   click) is dropped with the lead-in and the gate is closed again (through a
//                   callback: the tool's thread re-arms the filter);
//   --end           quiet buffers after the sound are held back (from a file as a stretch to
//                   read again, from a pipe in memory up to a bound) until a buffer reaches the
//                   threshold again; at the end of the stream what is held goes, all but the
//                   first --keep of it.
//
// Levels are measured with the gate's own peak meter, buffer by buffer at the gate's buffer
// length (the audio arrives in buffers, or in lent runs of them, that start on a buffer's
// boundary). Without any of the three the audio goes to the writer as it comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "gate/peak_meter.h"
#include "tools/levels/threshold_advice.h"
#include "tools/trim/audio_recall.h"
#include "tools/wav/stand_in.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {

struct TrimSettings {
  int32_t bitsPerSample = 16, channels = 2;  // of what the gate measures
  // Where the gate measures a stand-in: the audio taken is the original, measured through it.
  StandIn* standIn = nullptr;
  uint32_t blockAlign = 4;
  uint32_t bufferBytes = 640;    // the gate's buffer length
  int32_t threshold = 0;         // in sample units, as the gate applies it
  uint64_t keepBytes = 0;        // whole frames
  uint64_t minSoundBytes = 0;    // whole frames
  uint64_t clickQuietBytes = 0;  // the quiet that ends a burst (clickQuietMs), whole frames
  bool end = false;
  // What a quiet stretch may hold in memory where the input cannot be read again.
  size_t quietLimit = size_t(32) << 20;
};

// The ring an input that cannot be read again needs for the pre-roll: the pre-roll itself,
// and what passes the gate while a sound is held to see whether it lasts; 0 without --keep.
uint64_t TrimRingBytes(const TrimSettings& settings);

// A sound shorter than --min-sound, dropped with the lead-in: where it started and its length,
// in bytes of the input's audio.
struct SkippedBurst {
  uint64_t position = 0, length = 0;
};

class TrimStage {
 public:
  // `recall` gives the audio again (the pre-roll, a file's quiet stretch); `reArm` closes the
  // gate again and answers once it is closed (false: the run is stopping). Both may be null
  // where the settings ask for nothing that needs them.
  TrimStage(WavWriter& writer, const TrimSettings& settings, AudioRecall* recall,
            std::function<bool()> reArm);

  // Audio the gate passed, from byte `position` of the input's audio. False when the writer
  // failed (or the audio to recall could not be read: RecallFailed()).
  bool Take(const uint8_t* bytes, size_t length, uint64_t position);
  // The end of the stream: a burst still held is too short, a quiet stretch held is the tail.
  void Finish();
  // The sound is found and the gate will not be closed again: the source may deliver whole
  // runs. Any thread.
  bool Settled() const { return settled.load(std::memory_order_acquire); }
  // Whether every buffer must reach Take as it passes the gate (a burst may still be cut, the
  // pre-roll is still to come).
  bool WantsEachBuffer() const { return !Settled(); }

  bool SoundFound() const { return found; }
  // The opening buffer of the sound kept, and its peaks.
  uint64_t OpenedAt() const { return openedAt; }
  Peaks OpeningPeaks() const { return openingPeaks; }
  // The first byte written: the opening buffer less the pre-roll.
  uint64_t StartAt() const { return startAt; }
  uint64_t PreRollBytes() const { return openedAt - startAt; }
  const std::vector<SkippedBurst>& Skipped() const { return skipped; }
  uint64_t SkippedCount() const { return skippedCount; }
  // The quiet tail dropped: where it starts, and its length (0: none).
  uint64_t TailAt() const { return tailAt; }
  uint64_t TailBytes() const { return tailBytes; }
  // Where a quiet stretch passed quietLimit and was written as it stands (unknownSize: never).
  uint64_t QuietLimitAt() const { return quietLimitAt; }
  bool RecallFailed() const { return recallFailed; }

  // The skipped bursts listed one by one; the rest are counted.
  static constexpr size_t listedBursts = 16;

 private:
  enum class Phase { waiting, holding, sound, stopped };
  bool Buffer(const uint8_t* bytes, size_t length, uint64_t position);
  bool Confirm();
  bool Sound(const uint8_t* bytes, size_t length, uint64_t position, bool loud);
  bool Quiet(const uint8_t* bytes, size_t length, uint64_t position);
  bool ReleaseQuiet();
  bool Write(const uint8_t* bytes, size_t length, uint64_t position);

  WavWriter& writer;
  const TrimSettings settings;
  AudioRecall* const recall;
  const std::function<bool()> reArm;
  std::atomic<bool> settled{false};
  Phase phase = Phase::waiting;
  bool failed = false;
  bool recallFailed = false;
  uint64_t next = 0;  // the position after the last byte taken
  // The sound.
  bool found = false;
  uint64_t openedAt = 0, startAt = 0;
  Peaks openingPeaks{0, 0};
  std::vector<uint8_t> held;  // what passed since the gate opened, while it is not yet sound
  uint64_t loudTo = 0;        // the end of the last loud buffer held
  std::vector<SkippedBurst> skipped;
  uint64_t skippedCount = 0;
  // The quiet after the last loud buffer (--end).
  uint64_t loudEnd = 0;  // the position after the last buffer that reached the threshold
  bool holding = false;  // a quiet stretch is held back, from holdFrom to holdTo
  uint64_t holdFrom = 0, holdTo = 0;
  std::vector<uint8_t> holdBytes;  // its bytes, where the input cannot be read again
  bool givenUp = false;            // the stretch passed quietLimit: written as it comes
  uint64_t quietLimitAt = unknownSize;
  uint64_t tailAt = 0, tailBytes = 0;
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> measured;  // a buffer's stand-in
};

}  // namespace tenvora::tools
