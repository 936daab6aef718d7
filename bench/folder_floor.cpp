// The floor for a batch run of tenvora-gate: the file system's own work for each file of a
// folder and nothing else. N threads take the files in turn; each reads its IN whole, writes it
// to an unnamed file in DIR and links that under IN's name, as the batch does for a new OUT.
// What it takes at -j 1 and at all cores shows how far the file system itself lets the work
// spread over the cores.
//
//   folder_floor [-j N] -o DIR IN...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t wrote = write(fd, bytes, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    length -= size_t(wrote);
  }
  return true;
}

bool CopyInto(const char* in, const std::string& folder, std::vector<char>& buffer) {
  const int source = open(in, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (source < 0 || fstat(source, &status) != 0) return false;
  buffer.resize(size_t(status.st_size));
  const ssize_t got = read(source, buffer.data(), buffer.size());
  close(source);
  if (got != status.st_size) return false;
  const int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (out < 0 || !WriteAll(out, buffer.data(), buffer.size())) return false;
  const char* name = std::strrchr(in, '/');
  const std::string target = folder + "/" + (name ? name + 1 : in);
  const std::string self = "/proc/self/fd/" + std::to_string(out);
  const bool linked =
      linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
  return close(out) == 0 && linked;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = std::thread::hardware_concurrency();
  std::string folder;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    if (std::strcmp(argv[first], "-j") == 0)
      jobs = unsigned(std::atoi(argv[first + 1]));
    else if (std::strcmp(argv[first], "-o") == 0)
      folder = argv[first + 1];
    else
      break;
  }
  if (folder.empty() || jobs == 0 || first >= argc) {
    std::fprintf(stderr, "usage: folder_floor [-j N] -o DIR IN...\n");
    return 2;
  }
  std::atomic<int> next{first}, failed{0};
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < jobs; ++i)
    workers.emplace_back([&] {
      std::vector<char> buffer;
      for (int at; (at = next++) < argc;)
        if (!CopyInto(argv[at], folder, buffer)) {
          std::perror(argv[at]);
          ++failed;
        }
    });
  for (std::thread& worker : workers) worker.join();
  return failed == 0 ? 0 : 1;
}
