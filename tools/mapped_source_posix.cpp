// MappedFileSource's system part on POSIX systems: mmap, privately and writable.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "tools/mapped_source.h"

namespace tenvora::tools {

bool MappedFileSource::OpenFile(const std::string& path, uint64_t* fileSize) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    code = fd < 0 ? errno : EINVAL;
    if (fd >= 0) close(fd);
    return false;
  }
  handle = fd;
  *fileSize = uint64_t(status.st_size);
  return true;
}

void MappedFileSource::CloseFile() {
  if (handle >= 0) close(int(handle));
  handle = -1;
}

MappedView* MappedFileSource::MapView(uint64_t offset, size_t length) {
  auto* view = new (std::nothrow) MappedView;
  void* base = view == nullptr ? MAP_FAILED
                               : mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE,
                                      int(handle), off_t(offset));
  if (base == MAP_FAILED) {
    code = view == nullptr ? ENOMEM : errno;
    delete view;
    return nullptr;
  }
  madvise(base, length, MADV_SEQUENTIAL);
#ifdef MADV_POPULATE_READ
  // The whole window's page tables at once, readable and still copy-on-write: cheaper than a
  // fault every few pages. Older kernels refuse it and the pages fault in as they are read.
  madvise(base, length, MADV_POPULATE_READ);
#endif
  view->base = static_cast<const uint8_t*>(base);
  view->offset = offset;
  view->length = length;
  return view;
}

void UnmapView(MappedView* view) {
  munmap(const_cast<uint8_t*>(view->base), view->length);
  delete view;
}

}  // namespace tenvora::tools
