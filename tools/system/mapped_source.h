// MappedFileSource: a regular file read through a private mapping that moves along the file,
// so that the WAV source can hand out samples pointing into it instead of copying the audio.
//
// The mapping is copy-on-write and writable (the gate's in-place filter may write into the
// samples it passes on; it never does, so nothing is copied) and advised as read in order.
// Only a window of `windowBytes` is mapped at a time: each window is counted by the samples
// that point into it and unmapped when the source has moved past it and the last of those is
// released, so the memory the process touches stays bounded whatever the file's length, and
// files larger than the address space of a 32-bit program are read too.
//
// A file that shrinks under the mapping would end the process with SIGBUS at the first read
// of a page past its new end. On POSIX systems a handler turns such a fault in a mapped window
// into a page of zeros and a mark that Changed() reports, so the run fails as a read of IN;
// a write(2) straight from such pages fails with EFAULT instead. (Windows refuses to shorten
// a mapped file.)
//
// Threads: Read and Borrow are called by one thread at a time (the header and trailer by the
// main thread, the audio by the streaming thread); ReleaseView by any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>

#include "tools/io/byte_stream.h"
#include "tools/system/file_system.h"

namespace tenvora::tools {

struct MappedView {
  const uint8_t* base = nullptr;  // the first mapped byte, at file offset `offset`
  uint64_t offset = 0;
  size_t length = 0;
  size_t populated = 0;        // bytes from `base` on whose page tables are filled in advance
  std::atomic<long> users{1};  // the source while it reads from it, and each borrower
};

class MappedFileSource final : public ByteSource {
 public:
  // Windows are a multiple of the mapping granularity (64 KiB serves every system).
  static constexpr size_t granularity = 64 << 10;
  static constexpr size_t defaultWindowBytes = 4 << 20;
  // Windows whose pages nothing reads (LeaveUnread) are larger: they cost address space only,
  // and a long file goes through a few of them instead of hundreds of mappings.
  static constexpr size_t unreadWindowBytes = 64 << 20;
  // How far ahead of what is read a window's page tables are filled.
  static constexpr size_t populateAhead = 1 << 20;

  explicit MappedFileSource(size_t windowBytes = defaultWindowBytes);
  ~MappedFileSource() override;
  MappedFileSource(const MappedFileSource&) = delete;
  MappedFileSource& operator=(const MappedFileSource&) = delete;

  // Opens the regular file `path`; false (with the system's error number in ErrorCode()) when
  // it cannot be opened or mapped, and the caller reads it the ordinary way instead.
  bool Open(const std::string& path);
  // Unmaps what no sample holds and closes the file (before the file may be replaced).
  void Close();

  size_t Read(void* bytes, size_t length) override;
  bool Failed() const override { return code != 0; }
  uint64_t Remaining() const override { return size - position; }
  bool CanLend() const override { return true; }
  const uint8_t* Borrow(size_t length, size_t* got, MappedView** view) override;
  // Through a view of its own, so the window the audio is read from stays where it is.
  bool CanReadAt() const override { return handle != -1; }
  uint64_t Skip(uint64_t length) override {
    length = std::min(length, size - position);
    position += length;
    return length;
  }
  bool ReadAt(uint64_t offset, void* bytes, size_t length) override;
  intptr_t CopyableFile() const override { return handle; }
  // From now on no page is filled in advance (no MADV_POPULATE_READ) and windows are larger: a
  // page comes into memory only if something reads it. Any thread.
  void LeaveUnread() override { populate.store(false, std::memory_order_relaxed); }
  int ErrorCode() const { return code; }
  // Whether the file changed since Open: a read met pages it no longer has, or (while open)
  // its size or its last change differ from what they were.
  bool Changed() const;

 private:
  // The bytes at `position`, up to `length` (cut at the window's end): moves the window on
  // when it does not hold `position`. Null on a mapping failure.
  const uint8_t* Reach(size_t length, size_t* got);
  // The system's part (mapped_source_posix.cpp, mapped_source_windows.cpp).
  bool OpenFile(const std::string& path, uint64_t* fileSize);
  void CloseFile();
  MappedView* MapView(uint64_t offset, size_t length);
  // Fills the page tables of `view` up to `end` bytes from its base, readable and still
  // copy-on-write, where the system can (MADV_POPULATE_READ): cheaper than a fault every few
  // pages.
  // False where the pages are no longer the file's (it shrank under the mapping).
  static bool Populate(MappedView* view, size_t end);
  // Whether a read met pages the file no longer has, since Open.
  bool PagesLost() const;

  const size_t windowBytes;
  intptr_t handle = -1;   // the file (a descriptor, or a HANDLE)
  intptr_t mapping = -1;  // Windows: the file-mapping object
  uint64_t size = 0;
  uint64_t position = 0;
  MappedView* current = nullptr;
  std::atomic<bool> populate{true};
  int code = 0;
  FileStamp stamp;          // the file's at Open
  unsigned lostAtOpen = 0;  // the count of lost pages at Open
};

// The system's unmapping, for ReleaseView.
void UnmapView(MappedView* view);

}  // namespace tenvora::tools
