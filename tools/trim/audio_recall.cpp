/*
 * Gives back stretches of the input's audio by byte position, straight from the input where it can
 * be read again, otherwise from a ring. Feed fills the ring and Recall copies out of it, both
 * finding a byte's slot as its position modulo capacity. They share end and filled under the lock.
 */
#include "tools/trim/audio_recall.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tenvora::tools {

AudioRecall::AudioRecall(ByteSource* input, uint64_t audioOffset, size_t ringBytes)
    : input(input),
      audioOffset(audioOffset),
      readsAgain(input != nullptr && input->CanReadAt()),
      capacity(readsAgain ? 0 : ringBytes) {
  // A failed allocation leaves ring null for Usable() to report: ask it before the first Feed.
  if (capacity > 0) ring.reset(new (std::nothrow) uint8_t[capacity]);
}

void AudioRecall::Feed(const uint8_t* bytes, size_t length, uint64_t position) {
  if (capacity == 0 || length == 0) return;
  std::lock_guard<std::mutex> guard(lock);
  if (position != end) filled = 0;  // a gap: nothing before it follows on
  if (length > capacity) {
    bytes += length - capacity;
    position += length - capacity;
    length = capacity;
  }
  for (size_t done = 0; done < length;) {
    const size_t at = size_t((position + done) % capacity);
    // With capacity 8, five bytes at position 6 go as two into slots 6 and 7, then three from slot
    // 0.
    const size_t piece = std::min(length - done, capacity - at);
    std::memcpy(ring.get() + at, bytes + done, piece);
    done += piece;
  }
  end = position + length;
  filled = std::min(capacity, filled + length);
}

bool AudioRecall::Recall(uint64_t from, uint64_t to, std::vector<uint8_t>* out) {
  out->clear();
  if (to < from) return false;
  const size_t length = size_t(to - from);
  if (readsAgain) {
    out->resize(length);
    return length == 0 || input->ReadAt(audioOffset + from, out->data(), length);
  }
  std::lock_guard<std::mutex> guard(lock);
  if (to > end || from < end - filled) return false;
  out->resize(length);
  for (size_t done = 0; done < length;) {
    const size_t at = size_t((from + done) % capacity);
    const size_t piece = std::min(length - done, capacity - at);
    std::memcpy(out->data() + done, ring.get() + at, piece);
    done += piece;
  }
  return true;
}

}  // namespace tenvora::tools
