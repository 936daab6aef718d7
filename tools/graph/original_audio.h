#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "tools/io/byte_stream.h"
#include "tools/system/mapped_source.h"

namespace tenvora::tools {

// The original bytes of the buffers delivered as a stand-in, by the buffer that carries each
// (the gate passes buffers on in place): one entry per buffer of the allocator, so memory stays
// that of the buffers in flight. An entry stays until its buffer is filled again, which waits
// for the writer to release the sample. The bytes are lent from a mapped input where it can
// (the writer writes them straight from the mapping), else copied. The source's thread puts,
// the writer's finds.
//
// Once the gate is open and nothing measures the rest, the source lends the original bytes
// themselves, as it lends PCM: from the position it names (LendFrom) on, the samples carry
// the original and no stand-in, and nothing is put here.
class OriginalAudio {
 public:
  OriginalAudio() = default;
  OriginalAudio(const OriginalAudio&) = delete;
  OriginalAudio& operator=(const OriginalAudio&) = delete;
  ~OriginalAudio();

  // `view` non-null: `bytes` are lent from it, and the entry holds the reference.
  void Put(const void* buffer, uint64_t position, const uint8_t* bytes, size_t length,
           MappedView* view);
  // The original bytes of the buffer delivered at byte `position`: `*bytes` points at them
  // (valid while the sample is held), or they are copied into `copy` where the sample is not
  // the buffer the source filled. False when they are not there.
  bool Find(const void* buffer, uint64_t position, const uint8_t** bytes, size_t* length,
            std::vector<uint8_t>* copy);
  // The samples from byte `position` on are the original bytes (called once, before the
  // first of them is delivered).
  void LendFrom(uint64_t position) { lentFrom.store(position, std::memory_order_release); }
  // Whether the sample delivered at byte `position` is the original itself.
  bool Lent(uint64_t position) const {
    return position != unknownSize && position >= lentFrom.load(std::memory_order_acquire);
  }

 private:
  struct Entry {
    uint64_t position = unknownSize;
    const uint8_t* data = nullptr;
    size_t length = 0;
    MappedView* view = nullptr;
    std::vector<uint8_t> bytes;  // where they are not lent
  };
  std::atomic<uint64_t> lentFrom{unknownSize};
  std::mutex lock;
  std::map<const void*, Entry> entries;
};

}  // namespace tenvora::tools
