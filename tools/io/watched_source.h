// An input that is no regular file (a pipe, a named pipe, a device) in a run over many files:
// read through ReadWatchingStops, so that a stop is honoured while it waits for a writer or
// for bytes that do not come, instead of holding the whole run up.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "tools/io/byte_stream.h"
#include "tools/system/file_system.h"

namespace tenvora::tools {

class WatchedSource final : public ByteSource {
 public:
  explicit WatchedSource(std::FILE* file) : file(file) {}
  size_t Read(void* bytes, size_t length) override {
    auto* out = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < length && code == 0 && !ended) {
      if (at == filled && !Fill()) break;
      const size_t piece = std::min(length - done, filled - at);
      std::memcpy(out + done, buffer.get() + at, piece);
      at += piece;
      done += piece;
    }
    return done;
  }
  // The error number of the failed read; ECANCELED for a stop.
  int ErrorCode() const { return code; }
  bool Failed() const override { return code != 0; }
  uint64_t Remaining() const override { return unknownSize; }

 private:
  // The next bytes into the buffer (its reads are few, the reader's small ones many).
  bool Fill() {
    static constexpr size_t capacity = 1 << 16;
    if (buffer == nullptr) buffer.reset(new (std::nothrow) uint8_t[capacity]);
    if (buffer == nullptr) {
      code = ENOMEM;
      return false;
    }
    at = filled = 0;
    code = ReadWatchingStops(file, buffer.get(), capacity, &filled);
    ended = code == 0 && filled == 0;
    return filled > 0;
  }

  std::FILE* const file;
  std::unique_ptr<uint8_t[]> buffer;
  size_t at = 0, filled = 0;
  bool ended = false;
  int code = 0;
};

}  // namespace tenvora::tools
