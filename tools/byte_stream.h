// Where the tool's WAV reader takes its bytes from and where its writer puts them. The reader
// and writer see only these two interfaces, so the same code runs on files, pipes, devices,
// memory (the fuzz target and the tests) and nothing at all (the analyse-only run).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tenvora::tools {

constexpr uint64_t unknownSize = UINT64_MAX;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `length` bytes into `bytes`; fewer only at the end of the input or on a read error.
  virtual size_t Read(void* bytes, size_t length) = 0;
  // True once a read has failed (as opposed to reaching the end).
  virtual bool Failed() const = 0;
  // The bytes left to read when the input's length is known (a regular file), else unknownSize.
  virtual uint64_t Remaining() const = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `length` bytes. False on failure; the sink then refuses everything after.
  virtual bool Write(const void* bytes, size_t length) = 0;
  // Whether bytes already written can be overwritten (a file, not a pipe).
  virtual bool CanRewrite() const = 0;
  // Overwrites `length` bytes at `offset` from the first byte this sink was given.
  virtual bool Rewrite(uint64_t offset, const void* bytes, size_t length) = 0;
};

// A C stream. `size` is the stream's length when known (a regular file), read from its start.
class FileSource final : public ByteSource {
 public:
  FileSource(std::FILE* file, uint64_t size) : file(file), size(size) {}
  size_t Read(void* bytes, size_t length) override {
    const size_t got = std::fread(bytes, 1, length, file);
    if (got < length && std::ferror(file) && code == 0) code = errno;
    consumed += got;
    return got;
  }
  // The error number of the failed read.
  int ErrorCode() const { return code; }
  bool Failed() const override { return std::ferror(file) != 0; }
  uint64_t Remaining() const override {
    return size == unknownSize ? unknownSize : size - std::min(size, consumed);
  }

 private:
  std::FILE* const file;
  const uint64_t size;
  uint64_t consumed = 0;
  int code = 0;
};

// Bytes in memory, not copied: they must outlive the source.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* bytes, size_t size, bool sizeKnown = true)
      : bytes(bytes), size(size), sizeKnown(sizeKnown) {}
  size_t Read(void* out, size_t length) override {
    const size_t got = std::min(length, size - at);
    if (got > 0) std::memcpy(out, bytes + at, got);
    at += got;
    return got;
  }
  bool Failed() const override { return false; }
  uint64_t Remaining() const override { return sizeKnown ? size - at : unknownSize; }

 private:
  const uint8_t* const bytes;
  const size_t size;
  const bool sizeKnown;
  size_t at = 0;
};

// Collects what is written; `rewritable` false makes it behave like a pipe.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(bool rewritable = true) : rewritable(rewritable) {}
  bool Write(const void* data, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    return true;
  }
  bool CanRewrite() const override { return rewritable; }
  bool Rewrite(uint64_t offset, const void* data, size_t length) override {
    if (!rewritable || offset + length > bytes.size()) return false;
    std::memcpy(bytes.data() + offset, data, length);
    return true;
  }

  std::vector<uint8_t> bytes;

 private:
  const bool rewritable;
};

// Takes everything and keeps nothing: the analyse-only run.
class NullSink final : public ByteSink {
 public:
  bool Write(const void*, size_t) override { return true; }
  bool CanRewrite() const override { return false; }
  bool Rewrite(uint64_t, const void*, size_t) override { return true; }
};

}  // namespace tenvora::tools
