// The one-copy floor for tenvora-gate: maps IN and writes it to OUT straight from the mapping,
// in windows as the tool reads, so the only copy is the kernel's into OUT. With --fsync it
// also forces OUT to the disk before closing, as the tool does before its atomic rename.
//
//   copy_floor [--fsync] IN OUT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool sync = argc == 4 && std::strcmp(argv[1], "--fsync") == 0;
  if (argc != (sync ? 4 : 3)) {
    std::fprintf(stderr, "usage: copy_floor [--fsync] IN OUT\n");
    return 2;
  }
  const int in = open(argv[argc - 2], O_RDONLY);
  const int out = open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  struct stat status;
  if (in < 0 || out < 0 || fstat(in, &status) != 0) {
    std::perror("copy_floor");
    return 1;
  }
  constexpr off_t window = 4 << 20;
  for (off_t at = 0; at < status.st_size; at += window) {
    const size_t length = size_t(status.st_size - at < window ? status.st_size - at : window);
    void* bytes = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, in, at);
    if (bytes == MAP_FAILED) {
      std::perror("copy_floor: mmap");
      return 1;
    }
    madvise(bytes, length, MADV_SEQUENTIAL);
#ifdef MADV_POPULATE_READ
    madvise(bytes, length, MADV_POPULATE_READ);  // as the tool maps its windows
#endif
    for (size_t done = 0; done < length;) {
      const ssize_t wrote = write(out, static_cast<char*>(bytes) + done, length - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        std::perror("copy_floor: write");
        return 1;
      }
      done += size_t(wrote);
    }
    munmap(bytes, length);
  }
  if ((sync && fsync(out) != 0) || close(out) != 0) {
    std::perror("copy_floor");
    return 1;
  }
  close(in);
  return 0;
}
