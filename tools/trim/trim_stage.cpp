#include "tools/trim/trim_stage.h"

#include <algorithm>

namespace tenvora::tools {

namespace {

// What a file's quiet stretch is copied in, once sound follows it.
constexpr size_t recallPiece = size_t(1) << 20;

}  // namespace

uint64_t TrimRingBytes(const TrimSettings& settings) {
  if (settings.keepBytes == 0) return 0;
  const uint64_t quiet = settings.minSoundBytes > 0 ? settings.clickQuietBytes : 0;
  return settings.keepBytes + settings.minSoundBytes + quiet + 3 * uint64_t(settings.bufferBytes);
}

TrimStage::TrimStage(WavWriter& writer, const TrimSettings& settings, AudioRecall* recall,
                     std::function<bool()> reArm)
    : writer(writer), settings(settings), recall(recall), reArm(std::move(reArm)) {
  // Nothing to decide: the audio goes straight on.
  if (settings.keepBytes == 0 && settings.minSoundBytes == 0 && !settings.end) {
    settled.store(true, std::memory_order_release);
  }
}

bool TrimStage::Take(const uint8_t* bytes, size_t length, uint64_t position) {
  if (position == unknownSize) position = next;
  next = position + length;
  if (failed) return false;
  if (phase == Phase::sound && !settings.end) return Write(bytes, length, position);
  const uint32_t buffer = std::max<uint32_t>(1, settings.bufferBytes);
  for (size_t at = 0; at < length && phase != Phase::stopped;) {
    const uint64_t here = position + at;
    const size_t piece = size_t(std::min<uint64_t>(length - at, buffer - here % buffer));
    const bool wasHolding = phase == Phase::holding;
    if (!Buffer(bytes + at, piece, here)) return false;
    at += piece;
    // Found, and nothing more to decide: the rest goes on in one piece.
    if (phase == Phase::sound && !settings.end)
      return Write(bytes + at, length - at, position + at);
    // The gate was closed again: what is left of this delivery passed the open gate and
    // belongs to the lead-in.
    if (wasHolding && phase == Phase::waiting) break;
  }
  return true;
}

bool TrimStage::Buffer(const uint8_t* bytes, size_t length, uint64_t position) {
  const uint8_t* gateBytes = bytes;
  size_t gateLength = length;
  if (settings.standIn != nullptr) {
    measured.resize(settings.standIn->GateBytes(length));
    gateLength = settings.standIn->Convert(bytes, length, measured.data(), false);
    gateBytes = measured.data();
  }
  const Peaks peaks =
      MeasurePeaks(gateBytes, uint32_t(gateLength), settings.bitsPerSample, settings.channels);
  const bool loud = peaks.first >= settings.threshold || peaks.second >= settings.threshold;
  if (phase == Phase::sound) return Sound(bytes, length, position, loud);
  if (phase == Phase::waiting) {
    // The gate opened on this buffer.
    phase = Phase::holding;
    openedAt = position;
    openingPeaks = peaks;
    held.clear();
    loudTo = position;
  }
  if (loud) {
    held.insert(held.end(), bytes, bytes + length);
    loudTo = position + length;
    return loudTo - openedAt >= settings.minSoundBytes ? Confirm() : true;
  }
  // A dip, until it has lasted clickQuietBytes: sound may follow, as a word's next syllable
  // does.
  held.insert(held.end(), bytes, bytes + length);
  if (position + length - loudTo < settings.clickQuietBytes) return true;
  // Too short, and quiet follows it: the burst goes with the lead-in, and the gate closes
  // again.
  if (skipped.size() < listedBursts) skipped.push_back({openedAt, loudTo - openedAt});
  ++skippedCount;
  held.clear();
  phase = Phase::waiting;
  if (!reArm || !reArm()) phase = Phase::stopped;
  return true;
}

bool TrimStage::Confirm() {
  found = true;
  phase = Phase::sound;
  startAt = openedAt - std::min(openedAt, settings.keepBytes);
  if (startAt < openedAt) {
    // A writer that copies the input's audio inside the system takes the pre-roll by its
    // place: its bytes need not be read first.
    if (writer.CopiesAudio() && recall != nullptr && recall->ReadsAgain()) {
      if (!Write(nullptr, size_t(openedAt - startAt), startAt)) return false;
    } else if (recall == nullptr || !recall->Recall(startAt, openedAt, &scratch)) {
      recallFailed = failed = true;
      return false;
    } else if (!Write(scratch.data(), scratch.size(), startAt)) {
      return false;
    }
  }
  const bool written = Write(held.data(), held.size(), openedAt);
  loudEnd = openedAt + held.size();
  std::vector<uint8_t>().swap(held);
  settled.store(true, std::memory_order_release);
  return written;
}

bool TrimStage::Sound(const uint8_t* bytes, size_t length, uint64_t position, bool loud) {
  if (!settings.end) return Write(bytes, length, position);
  if (!loud) return Quiet(bytes, length, position);
  if (!ReleaseQuiet()) return false;
  loudEnd = position + length;
  return Write(bytes, length, position);
}

// A quiet buffer after the sound: the first --keep after the last loud buffer stays in any
// case; the rest waits for the next loud buffer.
bool TrimStage::Quiet(const uint8_t* bytes, size_t length, uint64_t position) {
  const uint64_t keptEnd = loudEnd + settings.keepBytes;
  const size_t direct =
      position < keptEnd ? size_t(std::min<uint64_t>(length, keptEnd - position)) : 0;
  if (direct > 0 && !Write(bytes, direct, position)) return false;
  bytes += direct, position += direct, length -= direct;
  if (length == 0) return true;
  if (givenUp) return Write(bytes, length, position);
  if (!holding) {
    holding = true;
    holdFrom = holdTo = position;
    holdBytes.clear();
  }
  if (recall == nullptr || !recall->ReadsAgain()) {
    if (holdBytes.size() + length > settings.quietLimit) {
      // Past the bound: what is held goes out, and the rest of the stretch as it comes.
      if (quietLimitAt == unknownSize) quietLimitAt = holdFrom;
      givenUp = true;
      holding = false;
      if (!Write(holdBytes.data(), holdBytes.size(), holdFrom)) return false;
      std::vector<uint8_t>().swap(holdBytes);
      return Write(bytes, length, position);
    }
    holdBytes.insert(holdBytes.end(), bytes, bytes + length);
  }
  holdTo = position + length;
  return true;
}

bool TrimStage::ReleaseQuiet() {
  givenUp = false;
  if (!holding) return true;
  holding = false;
  if (recall == nullptr || !recall->ReadsAgain()) {
    const bool written = Write(holdBytes.data(), holdBytes.size(), holdFrom);
    holdBytes.clear();
    return written;
  }
  for (uint64_t at = holdFrom; at < holdTo;) {
    const uint64_t to = std::min<uint64_t>(holdTo, at + recallPiece);
    if (!recall->Recall(at, to, &scratch)) {
      recallFailed = failed = true;
      return false;
    }
    if (!Write(scratch.data(), scratch.size(), at)) return false;
    at = to;
  }
  return true;
}

void TrimStage::Finish() {
  if (phase == Phase::holding) {
    // The stream ended before the sound had lasted.
    if (skipped.size() < listedBursts) skipped.push_back({openedAt, loudTo - openedAt});
    ++skippedCount;
    held.clear();
    phase = Phase::waiting;
  }
  if (holding) {
    tailAt = holdFrom;
    tailBytes = holdTo - holdFrom;
    holding = false;
    holdBytes.clear();
  }
}

bool TrimStage::Write(const uint8_t* bytes, size_t length, uint64_t position) {
  if (length == 0) return true;
  if (!writer.WriteAudio(bytes, length, position)) failed = true;
  return !failed;
}

}  // namespace tenvora::tools
