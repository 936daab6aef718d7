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

struct MappedView;
// Drops a reference that ByteSource::Borrow gave; the last one unmaps the view.
void ReleaseView(MappedView* view);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `length` bytes into `bytes`; fewer only at the end of the input or on a read error.
  virtual size_t Read(void* bytes, size_t length) = 0;
  // True once a read has failed (as opposed to reaching the end).
  virtual bool Failed() const = 0;
  // The bytes left to read when the input's length is known (a regular file), else unknownSize.
  virtual uint64_t Remaining() const = 0;
  // Reads without copying, where the input can (a mapped file): the next bytes, up to
  // `length`, in place; fewer only at the end or on a failure, as Read. `*view` gets a counted
  // reference on what keeps them in memory, for the caller to ReleaseView. Null with nothing
  // read where the input cannot lend its bytes.
  virtual bool CanLend() const { return false; }
  virtual const uint8_t* Borrow(size_t length, size_t* got, MappedView** view) {
    (void)length, (void)view;
    *got = 0;
    return nullptr;
  }
  // Moves on by `length` bytes without keeping them; answers how many it passed.
  virtual uint64_t Skip(uint64_t length) {
    uint8_t scrap[4096];
    uint64_t done = 0;
    while (done < length) {
      const size_t got = Read(scrap, size_t(std::min<uint64_t>(sizeof scrap, length - done)));
      done += got;
      if (got == 0) break;
    }
    return done;
  }
  // Reads `length` bytes at `offset` from the input's start without moving on, where the input
  // can be read again (a regular file): so metadata need not be held, and what follows the
  // audio can be looked at before the audio is read. Any thread; false on a failure or where
  // the bytes are not all there.
  virtual bool CanReadAt() const { return false; }
  virtual bool ReadAt(uint64_t offset, void* bytes, size_t length) {
    (void)offset, (void)bytes, (void)length;
    return false;
  }
  // The open regular file under the input (a descriptor or a HANDLE), for a sink that copies
  // from it inside the system; -1 where there is none.
  virtual intptr_t CopyableFile() const { return -1; }
  // The bytes ahead need not come into memory (the output copies them inside the system, and
  // nothing measures them): a mapped input stops filling its windows' pages in advance.
  virtual void LeaveUnread() {}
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

  // Appends `length` bytes of the regular file `from` (ByteSource::CopyableFile), from
  // `offset` on, without them passing through the process, where the system can: `*copied`
  // gets what was appended (fewer only where `from` ends sooner, or before a refusal).
  // refused: the rest is to be written the ordinary way; failed: the sink failed.
  enum class Copy { done, refused, failed };
  virtual Copy CopyIn(intptr_t from, uint64_t offset, uint64_t length, uint64_t* copied) {
    (void)from, (void)offset, (void)length;
    *copied = 0;
    return Copy::refused;
  }
  // The block size within which the output can share blocks with the file `from` (offsets
  // that agree modulo it share); 0 where it cannot.
  virtual uint32_t SharedBlockBytes(intptr_t from) {
    (void)from;
    return 0;
  }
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
  // Like a file when its size is known, like a pipe otherwise.
  bool CanReadAt() const override { return sizeKnown; }
  bool ReadAt(uint64_t offset, void* out, size_t length) override {
    if (!sizeKnown || offset > size || length > size - offset) return false;
    if (length > 0) std::memcpy(out, bytes + offset, length);
    return true;
  }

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
    if (length > 0) std::memcpy(bytes.data() + offset, data, length);  // an empty one may be null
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
