// MappedFileSource's system part on POSIX systems: mmap, privately and writable, with every
// window guarded against the file shrinking under it.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "tools/system/mapped_source.h"

namespace tenvora::tools {

namespace {

// The windows mapped now, which the SIGBUS handler reads: a slot is taken by setting its base,
// then its length; given back in the opposite order, before the window is unmapped.
struct GuardedRange {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
};
constexpr size_t guardedRanges = 256;
GuardedRange ranges[guardedRanges];
std::atomic<unsigned> lostPages{0};
uintptr_t pageBytes = 4096;
struct sigaction previousBusAction;

// A read past the end of a file that shrank: a page of zeros takes the missing one's place
// and the loss is counted, so the read goes on and the source reports the change. A fault
// anywhere else is left to the handler there was before.
void OnBusError(int, siginfo_t* info, void*) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedRange& range : ranges) {
    const uintptr_t base = range.base.load();
    const size_t length = range.length.load();
    if (base != 0 && at >= base && at - base < length) {
      void* page = reinterpret_cast<void*>(at - at % pageBytes);
      if (mmap(page, pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) != MAP_FAILED) {
        lostPages.fetch_add(1);
        return;
      }
    }
  }
  sigaction(SIGBUS, &previousBusAction, nullptr);  // the fault comes back to it
}

void GuardMappings() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageBytes = uintptr_t(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousBusAction);
  });
}

bool Guard(const void* base, size_t length) {
  for (GuardedRange& range : ranges) {
    uintptr_t free = 0;
    if (range.base.compare_exchange_strong(free, reinterpret_cast<uintptr_t>(base))) {
      range.length.store(length);
      return true;
    }
  }
  return false;
}

void Unguard(const void* base) {
  for (GuardedRange& range : ranges) {
    if (range.base.load() == reinterpret_cast<uintptr_t>(base)) {
      range.length.store(0);
      range.base.store(0);
      return;
    }
  }
}

}  // namespace

bool MappedFileSource::OpenFile(const std::string& path, uint64_t* fileSize) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    code = fd < 0 ? errno : EINVAL;
    if (fd >= 0) close(fd);
    return false;
  }
  GuardMappings();
  handle = fd;
  *fileSize = uint64_t(status.st_size);
  StampOf(fd, &stamp);
  lostAtOpen = lostPages.load();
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
  if (base != MAP_FAILED && !Guard(base, length)) {  // an unguarded window is never lent
    munmap(base, length);
    base = MAP_FAILED;
    errno = ENOMEM;
  }
  if (base == MAP_FAILED) {
    code = view == nullptr ? ENOMEM : errno;
    delete view;
    return nullptr;
  }
  madvise(base, length, MADV_SEQUENTIAL);
  view->base = static_cast<const uint8_t*>(base);
  view->offset = offset;
  view->length = length;
  return view;
}

bool MappedFileSource::Populate(MappedView* view, size_t end) {
#ifdef MADV_POPULATE_READ
  // From the page that holds the first byte not yet filled. Older kernels refuse it and the
  // pages fault in as they are read.
  uint8_t* base = const_cast<uint8_t*>(view->base);
  const size_t from = view->populated - view->populated % pageBytes;
  if (end > from) {
    // The pages not yet in memory asked for in one request, and the step after this one
    // too, without waiting: a file read from the disk comes in large reads, not in the
    // system's small read-ahead steps one after another.
    madvise(base + from, std::min(view->length, end + populateAhead) - from, MADV_WILLNEED);
    // Pages past the end of a file that shrank are refused here, before any read faults.
    if (madvise(base + from, end - from, MADV_POPULATE_READ) != 0 && errno == EFAULT) return false;
  }
#endif
  view->populated = end;
  return true;
}

bool MappedFileSource::PagesLost() const { return lostPages.load() != lostAtOpen; }

bool MappedFileSource::Changed() const {
  FileStamp now;
  return PagesLost() || (handle >= 0 && (!StampOf(int(handle), &now) || !(now == stamp)));
}

void UnmapView(MappedView* view) {
  Unguard(view->base);
  munmap(const_cast<uint8_t*>(view->base), view->length);
  delete view;
}

}  // namespace tenvora::tools
