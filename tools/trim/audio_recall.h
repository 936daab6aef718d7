// The input's audio read again, for what the tool keeps of the audio the gate dropped (the
// pre-roll of --keep) and for the quiet stretches --end holds back: a file by offset
// (ByteSource::ReadAt), anything else (a pipe) from a ring of the last bytes its source
// delivered, so that memory stays bounded by the ring.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/io/byte_stream.h"

namespace tenvora::tools {

class AudioRecall {
 public:
  // Over `input` where it can be read again, with the audio starting at `audioOffset`; else
  // (`input` null or not readable again) over a ring of `ringBytes`.
  AudioRecall(ByteSource* input, uint64_t audioOffset, size_t ringBytes);

  // False when the ring could not be had (out of memory).
  bool Usable() const { return readsAgain || capacity == 0 || ring != nullptr; }
  // Whether any stretch of the audio can be had again (a file), not only the last bytes.
  bool ReadsAgain() const { return readsAgain; }
  // Whether the source must Feed() what it delivers.
  bool WantsFeeding() const { return !readsAgain && capacity > 0; }
  // Takes `length` bytes the source delivered at byte `position` of the audio (its streaming
  // thread).
  void Feed(const uint8_t* bytes, size_t length, uint64_t position);
  // The audio bytes from `from` to `to` into `out`; false when they cannot be had (no longer
  // in the ring, or the read failed).
  bool Recall(uint64_t from, uint64_t to, std::vector<uint8_t>* out);

 private:
  ByteSource* const input;
  const uint64_t audioOffset;
  const bool readsAgain;
  const size_t capacity;
  std::mutex lock;  // Feed on the source's thread, Recall on the writer's
  std::unique_ptr<uint8_t[]> ring;
  uint64_t end = 0;   // the position after the last byte fed
  size_t filled = 0;  // the bytes before `end` that the ring holds
};

}  // namespace tenvora::tools
