#include "tools/system/mapped_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tenvora::tools {

void ReleaseView(MappedView* view) {
  if (view != nullptr && view->users.fetch_sub(1) == 1) UnmapView(view);
}

MappedFileSource::MappedFileSource(size_t windowBytes)
    : windowBytes(std::max(granularity, windowBytes - windowBytes % granularity)) {}

MappedFileSource::~MappedFileSource() { Close(); }

bool MappedFileSource::Open(const std::string& path) {
  position = 0;
  return OpenFile(path, &size);
}

void MappedFileSource::Close() {
  ReleaseView(current);
  current = nullptr;
  CloseFile();
}

const uint8_t* MappedFileSource::Reach(size_t length, size_t* got) {
  *got = 0;
  length = size_t(std::min<uint64_t>(length, size - position));
  if (length == 0 || code != 0) return nullptr;
  // A file that shrank ends the reading at the first page it lost: every buffer after it
  // would fault again, page by page, for nothing.
  if (PagesLost()) {
    code = EIO;
    return nullptr;
  }
  const bool filled = populate.load(std::memory_order_relaxed);
  if (current == nullptr || position < current->offset ||
      position + length > current->offset + current->length) {
    // The next window starts at the granule that holds `position` and reaches at least
    // `length` past it, so a buffer that straddles two windows is mapped whole.
    const uint64_t start = position - position % granularity;
    const size_t window = filled ? windowBytes : std::max(windowBytes, unreadWindowBytes);
    const uint64_t end =
        std::min<uint64_t>(size, std::max<uint64_t>(start + window, position + length));
    MappedView* next = MapView(start, size_t(end - start));
    if (next == nullptr) return nullptr;  // `code` holds why
    ReleaseView(current);
    current = next;
  }
  const size_t at = size_t(position - current->offset);
  // A step ahead of what is read, not the whole window at once: a short lead-in read from a
  // file not yet in memory reads little more than it needs.
  if (filled && at + length > current->populated &&
      !Populate(current, std::min(current->length, at + length + populateAhead))) {
    code = EIO;
    return nullptr;
  }
  *got = length;
  position += length;
  return current->base + at;
}

size_t MappedFileSource::Read(void* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t got = 0;
    const uint8_t* from = Reach(std::min(length - done, windowBytes), &got);
    if (from == nullptr) break;
    std::memcpy(static_cast<uint8_t*>(bytes) + done, from, got);
    if (PagesLost()) {  // zeros where the file was cut: not the file's bytes
      code = EIO;
      break;
    }
    done += got;
  }
  return done;
}

bool MappedFileSource::ReadAt(uint64_t offset, void* bytes, size_t length) {
  if (offset > size || length > size - offset) return false;
  auto* out = static_cast<uint8_t*>(bytes);
  while (length > 0) {
    const uint64_t start = offset - offset % granularity;
    const size_t piece = size_t(std::min<uint64_t>(length, windowBytes));
    MappedView* view = MapView(start, size_t(offset - start) + piece);
    if (view == nullptr) return false;
    std::memcpy(out, view->base + (offset - start), piece);
    ReleaseView(view);
    out += piece;
    offset += piece;
    length -= piece;
  }
  return true;
}

const uint8_t* MappedFileSource::Borrow(size_t length, size_t* got, MappedView** view) {
  *view = nullptr;
  const uint8_t* bytes = Reach(length, got);
  if (bytes != nullptr) {
    current->users.fetch_add(1);
    *view = current;
  }
  return bytes;
}

}  // namespace tenvora::tools
