// OutputFile and the stop signals on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/output_file.h"

namespace tenvora::tools {

namespace {

// Writes shorter than this are gathered in the buffer; one of this length or more goes straight to
// the descriptor.
constexpr size_t bufferCapacity = 1 << 20;
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporary file a stop removes. Written only by the main thread while the stop signals
// are blocked in it, read by the handler, which runs on the main thread too.
char stopTemporary[PATH_MAX + 64];
// Nonzero only while stopTemporary holds a complete path. sig_atomic_t makes each load and store
// whole as seen from the handler.
volatile sig_atomic_t haveStopTemporary = 0;

// Keeps to unlink, write and _exit, which a signal handler may call. The path is a plain array
// because a std::string could be caught in the middle of a change.
void OnStop(int signal) {
  if (haveStopTemporary) unlink(stopTemporary);
  if (signal != SIGPIPE) {  // a reader that went away needs no explanation
    static const char message[] = "tenvora-gate: stopped; the output is as it was\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
  }
  // _exit runs no destructors, so Abandon does not happen on this path and the unlink above takes
  // its place. The status follows the shell's custom: SIGINT, which is 2, gives 130.
  _exit(128 + signal);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : stopSignals) sigaddset(&set, signal);
  return set;
}

// Runs `action` with the stop signals held back from this thread.
template <typename Action>
void WithStopsHeld(Action action) {
  const sigset_t set = StopSet();
  sigset_t previous;
  // The old mask is saved and put back instead of simply unblocking, so a call made while
  // StopSignalsHeld is in force leaves the signals blocked. A stop that arrives during the action
  // stays pending until then.
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  action();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// An empty path means there is nothing to remove. A path that does not fit leaves the flag at 0,
// and the handler then removes nothing.
void SetStopTemporary(const std::string& path) {
  WithStopsHeld([&] {
    haveStopTemporary = 0;
    if (path.size() < sizeof stopTemporary) {
      std::memcpy(stopTemporary, path.c_str(), path.size() + 1);
      haveStopTemporary = !path.empty();
    }
  });
}

// A single write may take only part of the bytes, so this goes on from where it ended and retries
// after EINTR. A result of 0 sets no errno and is reported as EIO, which also keeps the loop from
// running forever.
bool WriteAll(int fd, const uint8_t* bytes, size_t length, int* code) {
  while (length > 0) {
    const ssize_t done = write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      *code = done < 0 ? errno : EIO;
      return false;
    }
    bytes += done;
    length -= size_t(done);
  }
  return true;
}

// "a/b.wav" gives "a", "/b.wav" gives "/" and a bare "b.wav" gives ".", so the result can be
// opened or put before a name in each case.
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string SystemMessage(int code) { return std::strerror(code); }

// 128 + 13 = 141, the same status OnStop gives for SIGPIPE.
const int brokenPipeStatus = 128 + SIGPIPE;

// Only a regular file gets a size. A pipe or a device succeeds with unknownSize, so true does not
// mean that the size is known.
bool InspectInput(const std::string& path, uint64_t* size, std::string* error) {
  struct stat status;
  *size = unknownSize;
  if (path == "-") {
    // Only what is left to read counts: a redirected file of 1000 bytes already read up to 44
    // gives 956. On a pipe lseek returns -1 and the size stays unknown.
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && at >= 0 &&
        at <= status.st_size) {
      *size = uint64_t(status.st_size - at);
    }
    return true;
  }
  if (stat(path.c_str(), &status) != 0) {
    *error = SystemMessage(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    *error = SystemMessage(EISDIR);
    return false;
  }
  if (S_ISREG(status.st_mode)) *size = uint64_t(status.st_size);
  return true;
}

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : stopSignals) sigaction(signal, &action, nullptr);
}

// Threads started while this object lives inherit the blocked mask, so the stop signals are left
// to the thread that unblocks them.
StopSignalsHeld::StopSignalsHeld() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsHeld::~StopSignalsHeld() {
  const sigset_t set = StopSet();
  // Unblocks the signals outright, with no saved mask, so an inner object of this type would end
  // the hold of an outer one.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// After a successful Commit the handle is -1 and the temporary name is empty, so this call finds
// nothing to do.
OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Fail(int code) {
  // The first failure is kept, since later ones are often only its consequences.
  if (failed) return;
  failed = true;
  brokenPipe = code == EPIPE;
  error = SystemMessage(code);
}

bool OutputFile::Open(const std::string& path) {
  buffer.reserve(bufferCapacity);
  struct stat status;
  if (path == "-") {
    handle = STDOUT_FILENO;
    // Standard output redirected to a file gets its sizes written at the end too.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    // The position already reached becomes base: if an earlier command wrote 100 bytes, Rewrite at
    // offset 4 goes to byte 104. Append mode is ruled out because Linux then ignores the offset
    // given to pwrite.
    const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    rewritable = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && at >= 0 &&
                 flags >= 0 && (flags & O_APPEND) == 0;
    base = rewritable ? uint64_t(at) : 0;
    return true;
  }
  const bool exists = stat(path.c_str(), &status) == 0;
  // ENOENT is the one error taken to mean a new file; others, such as a folder that may not be
  // searched, end here.
  if (!exists && errno != ENOENT) {
    Fail(errno);
    return false;
  }
  if (exists && S_ISDIR(status.st_mode)) {
    Fail(EISDIR);
    return false;
  }
  if (exists && !S_ISREG(status.st_mode)) {  // a device or a named pipe: written as it is
    // Neither rewritable nor temporary is set here, so Rewrite refuses and Commit only closes.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(errno);
      return false;
    }
    handle = fd;
    ownsHandle = true;
    return true;
  }
  // Beside the file a symbolic link names, so that the link stays a link.
  target = path;
  char resolved[PATH_MAX];
  if (exists && realpath(path.c_str(), resolved) != nullptr) target = resolved;
  const size_t slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string pattern = Folder(target) + "/." + name + ".tenvora-XXXXXX";
  // The file is made in the target's own folder because rename cannot cross file systems. mkstemp
  // puts the real name into pattern in place, and creates the file for its owner alone, hence the
  // fchmod below.
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  SetStopTemporary(pattern);
  temporary = pattern;
  handle = fd;
  ownsHandle = true;
  rewritable = true;
  // The result gets the permissions OUT has, or those a new file would get.
  mode_t mode = status.st_mode & 07777;
  if (!exists) {
    // The mask can only be read by setting it, so the second call puts it back. A mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool OutputFile::Flush() {
  if (failed) return false;
  int code = 0;
  // The buffer is emptied even when the write fails; failed stays set, so later calls stop before
  // writing.
  if (!buffer.empty() && !WriteAll(int(handle), buffer.data(), buffer.size(), &code)) Fail(code);
  buffer.clear();
  return !failed;
}

bool OutputFile::Write(const void* bytes, size_t length) {
  if (failed || handle < 0) return false;
  // Buffered bytes go out first to keep the order. With 1,000,000 bytes held, 100,000 more would
  // pass 1,048,576, so the buffer is flushed and the new bytes start it again. Whenever the direct
  // write below is reached, the buffer is empty.
  if (buffer.size() + length > bufferCapacity && !Flush()) return false;
  if (length >= bufferCapacity) {
    int code = 0;
    if (!WriteAll(int(handle), static_cast<const uint8_t*>(bytes), length, &code)) Fail(code);
    return !failed;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  buffer.insert(buffer.end(), p, p + length);
  return true;
}

bool OutputFile::Rewrite(uint64_t offset, const void* bytes, size_t length) {
  // The bytes to be replaced may still be in the buffer, so they must reach the file first. pwrite
  // then leaves the file position alone, and later writes go on at the end.
  if (!rewritable || !Flush()) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    const ssize_t done = pwrite(int(handle), p, length, off_t(base + offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      Fail(done < 0 ? errno : EIO);
      return false;
    }
    p += done;
    offset += uint64_t(done);
    length -= size_t(done);
  }
  return true;
}

bool OutputFile::Commit() {
  if (handle < 0 || !Flush()) return false;
  // Without a temporary file there is nothing to rename. Standard output is not ours, so it is
  // left open.
  if (temporary.empty()) {
    if (ownsHandle && close(int(handle)) != 0) Fail(errno);
    handle = -1;
    return !failed;
  }
  // The bytes must be on the disk before the rename, or a crash could leave the new name on an
  // empty file. The close is made even when fsync fails, and either failure prevents the rename.
  if (fsync(int(handle)) != 0) Fail(errno);
  if (close(int(handle)) != 0) Fail(errno);
  handle = -1;
  if (failed) return false;
  bool renamed = false;
  // The rename and the clearing of both records happen with stops held, so the handler never sees
  // a name that is already given up. When the rename fails, temporary is kept for Abandon to
  // remove.
  WithStopsHeld([&] {
    renamed = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed) Fail(errno);
    if (renamed) {
      haveStopTemporary = 0;
      temporary.clear();
    }
  });
  if (!renamed) return false;
  // The new name reaches the disk as well.
  const int folder = open(Folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The results are ignored here: the output is already in its place, and a failure could not be
  // undone.
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

void OutputFile::Abandon() {
  if (ownsHandle && handle >= 0) close(int(handle));
  handle = -1;
  if (!temporary.empty()) {
    // The file goes before its stop record: a stop in between merely tries to remove it again,
    // while the other order could leave it behind. A second Abandon does nothing.
    unlink(temporary.c_str());
    SetStopTemporary("");
    temporary.clear();
  }
}

}  // namespace tenvora::tools
