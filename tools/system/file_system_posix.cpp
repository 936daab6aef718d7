// The file layer's system calls on POSIX systems. On Linux the result is an unnamed O_TMPFILE
// in OUT's folder, named only at the commit, so that a process killed outright or a power loss
// leaves nothing behind; other systems, and file systems that refuse O_TMPFILE, get a short
// named temporary file.
#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/io/byte_stream.h"
#include "tools/system/file_system.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {

namespace {

int Code() { return errno != 0 ? errno : EIO; }

// A name of the tool's own in `folder`, short so that any valid OUT name leaves room for it:
// ".tenvora-" and what makes it unique.
std::string ShortTemporaryName(const std::string& folder, const std::string& unique) {
  return (folder == "/" ? "" : folder) + "/.tenvora-" + unique;
}

#if defined(__linux__)
// Copies every extended attribute of `from` (ACLs included: system.posix_acl_*) to `file`.
// Attributes the target file system or this user cannot set are left out: the permission
// bits, set before, still hold.
void CopyAttributes(const std::string& from, int file) {
  ssize_t length = listxattr(from.c_str(), nullptr, 0);
  if (length <= 0) return;
  std::vector<char> names(size_t(length) + 1);
  length = listxattr(from.c_str(), names.data(), names.size());
  if (length <= 0) return;
  std::vector<char> value;
  for (size_t at = 0; at < size_t(length); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
    if (size < 0) continue;
    value.resize(size_t(size) + 1);
    const ssize_t got = getxattr(from.c_str(), name, value.data(), value.size());
    if (got >= 0) fsetxattr(file, name, value.data(), size_t(got), 0);
  }
}
#endif

// The process's file creation mask, read before main: reading it means setting it for a
// moment, which would change what other threads of a batch create meanwhile.
const mode_t creationMask = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

// In a folder that every user may write to and only owners may delete from (sticky, such as
// /tmp), a symbolic link, a file or a FIFO that belongs neither to this user nor to the folder's
// owner may be another user's trap: a link to a file of ours for us to replace, a file or a FIFO
// of theirs to get what we write. Such an entry is refused, as Linux refuses it where
// fs.protected_symlinks, fs.protected_regular and fs.protected_fifos are set; the tool refuses
// it wherever it runs, root batch jobs above all.
bool PlantedInSharedFolder(const std::string& path, const struct stat& entry) {
  if (entry.st_uid == geteuid()) return false;  // ours: no need to look at the folder
  struct stat folder;
  if (stat(FolderOf(path).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return shared && entry.st_uid != folder.st_uid;
}

// Gives `file` the permission bits `mode`. A file system that keeps none of its own (FAT and
// the like) refuses: ENOSYS or EOPNOTSUPP, or EPERM for a change it cannot store. The file then
// keeps what that file system gives every file, `shown` being what the file it replaces showed
// (0: none), as long as that lets no one but the owner further in than `mode` would, and makes
// no read-only file writable.
int SetMode(int file, mode_t mode, mode_t shown) {
  if (fchmod(file, mode) == 0) return 0;
  const int code = Code();
  struct stat status;
  if ((code != ENOSYS && code != EOPNOTSUPP && code != EPERM) || fstat(file, &status) != 0) {
    return code;
  }
  const mode_t allowed = (mode | shown) & 0777;
  const mode_t beyond = status.st_mode & 0777 & ~allowed & ~mode_t(S_IRUSR | S_IXUSR);
  return beyond == 0 ? 0 : code;
}

// A folder that takes new names but lets none be removed or renamed (chattr +a): a temporary
// file named there could neither take OUT's place nor be removed, so none is named there.
bool AppendOnly(const std::string& folder) {
#if defined(__linux__)
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  const bool appendOnly = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  close(fd);
  return appendOnly;
#else
  (void)folder;
  return false;
#endif
}

// Makes the names in `folder` reach the disk.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Renames `from` to `to` only while no entry has that name: 0 or the error code; where the
// system or the file system cannot tell (no renameat2, or it refuses the flag), a plain rename.
int RenameIfFree(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return Code();
#endif
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : Code();
}

#if defined(__linux__)
// Gives the unnamed file `fd` the name `name`: 0, or -1 with errno. The descriptor itself where
// the system lets this process link it (Linux 6.10 on, for a file it opened; or a privileged
// process), else through its name in /proc: a lookup there that many threads making files at
// once would wait on each other for.
int LinkDescriptor(int fd, const std::string& name) {
  const int done = linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
  if (done == 0 || (errno != EPERM && errno != ENOENT && errno != EINVAL)) return done;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}
#endif

class PosixFiles final : public FileSystem {
 public:
  int Resolve(const std::string& path, std::string* target, bool* missing) override {
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
      char link[PATH_MAX];
      const ssize_t length = readlink(at.c_str(), link, sizeof link - 1);
      if (length < 0) {
        if (errno != EINVAL && errno != ENOENT) return Code();
        const bool there = errno == EINVAL;
        if (missing != nullptr) *missing = !there;
        struct stat entry;
        if (there && lstat(at.c_str(), &entry) == 0 &&
            (S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode)) &&
            PlantedInSharedFolder(at, entry)) {
          return EACCES;
        }
        *target = at;  // not a link (or not there): the file itself
        return 0;
      }
      link[length] = 0;
      struct stat entry;
      if (lstat(at.c_str(), &entry) != 0) return Code();
      if (PlantedInSharedFolder(at, entry)) return EACCES;
      at = link[0] == '/' ? std::string(link) : FolderOf(at) + "/" + link;
    }
    return ELOOP;
  }

  int Inspect(const std::string& path, FileFacts* facts) override {
    struct stat status;
    *facts = FileFacts();
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : Code();
    facts->exists = true;
    facts->regular = S_ISREG(status.st_mode);
    facts->directory = S_ISDIR(status.st_mode);
    facts->size = uint64_t(status.st_size);
    // No write bit for anyone (root may write it all the same), or none for this user.
    facts->readOnly = (status.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
    if (facts->readOnly) facts->barrier = BarrierOf(path);
    return 0;
  }

  // Why a read-only file is so: replacing it (a new file renamed over it) needs a writable
  // mount, a folder this user may write, and a file that is neither immutable nor append-only.
  static FileFacts::Barrier BarrierOf(const std::string& path) {
    struct statvfs mount;
    if (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) {
      return FileFacts::Barrier::mount;
    }
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file >= 0) {
      int flags = 0;
      const bool fixed =
          ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
      close(file);
      if (fixed) return FileFacts::Barrier::immutable;
    }
    if (access(FolderOf(path).c_str(), W_OK) != 0) return FileFacts::Barrier::folder;
    return FileFacts::Barrier::mode;
  }

  int StandardOutput(FileHandle* file, bool* rewritable, uint64_t* at) override {
    struct stat status;
    *file = STDOUT_FILENO;
    // Standard output redirected to a file gets its sizes written at the end too.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    const off_t position = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    *rewritable = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && position >= 0 &&
                  flags >= 0 && (flags & O_APPEND) == 0;
    *at = *rewritable ? uint64_t(position) : 0;
    return 0;
  }

  int OpenExisting(const std::string& path, FileHandle* file) override {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Code();
    *file = fd;
    return 0;
  }

  int CreateUnnamed(const std::string& folder, FileHandle* file) override {
#if defined(O_TMPFILE)
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return Code();
    *file = fd;
    return 0;
#else
    (void)folder, (void)file;
    return EOPNOTSUPP;
#endif
  }

  int CreateNamed(const std::string& folder, FileHandle* file, std::string* temporary) override {
    if (AppendOnly(folder)) return EPERM;
    std::string pattern = ShortTemporaryName(folder, "XXXXXX");
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return Code();
    *file = fd;
    *temporary = pattern;
    return 0;
  }

  int Write(FileHandle file, const void* bytes, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      const ssize_t done = write(int(file), p, length);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return done < 0 ? Code() : EIO;
      p += done;
      length -= size_t(done);
    }
    return 0;
  }

  int WriteAt(FileHandle file, uint64_t offset, const void* bytes, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      const ssize_t done = pwrite(int(file), p, length, off_t(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return done < 0 ? Code() : EIO;
      p += done;
      offset += uint64_t(done);
      length -= size_t(done);
    }
    return 0;
  }

  int KeepAttributes(FileHandle file, const std::string& target, bool exists) override {
    struct stat status;
    // Another user's entry that came into being during the run is refused before the result
    // takes anything of it (its owner above all); one of ours or of the folder's owner stays
    // what it is until the rename, as no other user may remove it from a shared folder.
    if (exists && lstat(target.c_str(), &status) == 0 && PlantedInSharedFolder(target, status)) {
      return EACCES;
    }
    if (!exists || stat(target.c_str(), &status) != 0) {
      return SetMode(int(file), 0666 & ~creationMask, 0);
    }
    mode_t mode = status.st_mode & 07777;
    // The owner and group as they were; where this user may not give them, the file stays
    // ours and loses setuid and setgid, which must never pass to another owner.
    if (fchown(int(file), status.st_uid, status.st_gid) != 0) mode &= ~mode_t(S_ISUID | S_ISGID);
    if (const int code = SetMode(int(file), mode, status.st_mode & 0777)) return code;
#if defined(__linux__)
    CopyAttributes(target, int(file));
#endif
    return 0;
  }

  int Sync(FileHandle file) override { return fsync(int(file)) == 0 ? 0 : Code(); }

  int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) override {
    *copied = 0;
#if defined(__linux__)
    off64_t at = off64_t(offset);
    // The first step ends at an edge of 2 MiB in `to`: the page cache copy writes `to` in
    // runs of a pipe's size, and only runs that start on such an edge get large pages (ext4
    // copies the rest about half as fast again as from an edge).
    constexpr uint64_t edge = 2u << 20;
    const off64_t position = lseek64(int(to), 0, SEEK_CUR);
    uint64_t first = position > 0 ? (edge - uint64_t(position) % edge) % edge : 0;
    bool across = false;
    while (*copied < length) {
      // In steps the system takes at once (it stops at about 2 GiB a call anyway).
      uint64_t step = std::min<uint64_t>(length - *copied, 1u << 30);
      if (first > 0 && first < step) step = first;
      const ssize_t done = across
                               ? sendfile(int(to), int(from), &at, size_t(step))
                               : copy_file_range(int(from), &at, int(to), nullptr, size_t(step), 0);
      if (done < 0 && errno == EXDEV && !across) {
        // Across file systems copy_file_range refuses; sendfile still copies inside the
        // system, from the input's page cache (ext4 to tmpfs: 0.70 s for 908 MiB where
        // writing from the mapping takes 0.79 s).
        across = true;
        continue;
      }
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return Code();
      if (done == 0) break;  // `from` ends here
      *copied += uint64_t(done);
      first = 0;
    }
    return 0;
#else
    (void)from, (void)offset, (void)to, (void)length;
    return ENOSYS;
#endif
  }

  uint32_t SharedBlockBytes(FileHandle from, FileHandle to) override {
#if defined(__linux__)
    // The kinds of file system whose copy_file_range shares extents rather than copying.
    constexpr unsigned long sharing[] = {0x58465342ul /* XFS */, 0x9123683Eul /* btrfs */,
                                         0xCA451A4Eul /* bcachefs */, 0x2FC12FC1ul /* ZFS */};
    struct stat one, two;
    struct statfs system;
    if (fstat(int(from), &one) != 0 || fstat(int(to), &two) != 0 || one.st_dev != two.st_dev ||
        fstatfs(int(to), &system) != 0 || system.f_bsize <= 0 || system.f_bsize > (1 << 20)) {
      return 0;
    }
    for (unsigned long kind : sharing) {
      if ((unsigned long)(system.f_type) == kind) return uint32_t(system.f_bsize);
    }
    // Any other kind (ext4, tmpfs) copies through the page cache, page by page: with the
    // audio at the same offset within a page in both files each page is one copy, not two
    // halves, which ext4 takes about half as long again for. A long input only: a short one
    // copies in a few milliseconds either way and keeps its compact header.
    const long page = sysconf(_SC_PAGESIZE);
    if (one.st_size >= alignedCopyBytes && page > 0 && page <= (1 << 20)) {
      return uint32_t(page);
    }
#else
    (void)from, (void)to;
#endif
    return 0;
  }

  int Link(FileHandle file, const std::string& folder, std::string* temporary) override {
#if defined(__linux__)
    if (AppendOnly(folder)) return EPERM;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name =
          ShortTemporaryName(folder, std::to_string(getpid()) + "-" + std::to_string(attempt));
      if (LinkDescriptor(int(file), name) == 0) {
        *temporary = name;
        return 0;
      }
      if (errno != EEXIST) return Code();
    }
    return EEXIST;
#else
    (void)file, (void)folder, (void)temporary;
    return ENOTSUP;
#endif
  }

  int LinkAs(FileHandle file, const std::string& target, bool durable) override {
#if defined(__linux__)
    if (LinkDescriptor(int(file), target) != 0) return Code();
    if (durable) SyncFolder(FolderOf(target));
    return 0;
#else
    (void)file, (void)target, (void)durable;
    return ENOTSUP;
#endif
  }

  int Close(FileHandle file) override { return close(int(file)) == 0 ? 0 : Code(); }

  int Replace(const std::string& temporary, const std::string& target, bool,
              bool durable) override {
    // Each step is one the kernel keeps true up to the rename: a name that is free is taken
    // only while it still is, and an entry of ours or of the folder's owner cannot be removed
    // by another user from a shared folder; another user's entry there is never replaced.
    for (int attempt = 0;; ++attempt) {
      struct stat entry;
      const bool there = lstat(target.c_str(), &entry) == 0;
      if (!there && errno != ENOENT) return Code();
      if (there && PlantedInSharedFolder(target, entry)) return EACCES;
      if (there) {
        if (std::rename(temporary.c_str(), target.c_str()) != 0) return Code();
        break;
      }
      const int code = RenameIfFree(temporary, target);
      if (code == 0) break;
      // Made just now: looked at again, a bounded number of times.
      if (code != EEXIST || attempt >= 100) return code;
    }
    if (durable) SyncFolder(FolderOf(target));
    return 0;
  }

  int Remove(const std::string& temporary) override {
    return unlink(temporary.c_str()) == 0 ? 0 : Code();
  }
};

}  // namespace

FileSystem& SystemFiles() {
  static PosixFiles files;
  return files;
}

// A refusal of memory in the words every other one is said in.
std::string SystemMessage(int code) {
  return code == ENOMEM ? "out of memory" : std::strerror(code);
}
std::string FileMessage(int code) { return SystemMessage(code); }
// O_TMPFILE unknown to the kernel (EISDIR, EINVAL) or refused by the file system (EOPNOTSUPP).
bool UnsupportedCode(int code) { return code == EOPNOTSUPP || code == EISDIR || code == EINVAL; }
// copy_file_range unknown to the kernel, or refused for these two files (across file systems,
// or a kind of file that does not take it).
bool CopyRefusedCode(int code) {
  return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}
bool NameTakenCode(int code) { return code == EEXIST; }
bool BrokenPipeCode(int code) { return code == EPIPE; }
bool BadBytesCode(int code) { return code == EFAULT; }

bool PathSeparator(char c) { return c == '/'; }

bool DriveMark(char) { return false; }
char PreferredSeparator() { return '/'; }
std::string NameKey(const std::string& name) { return name; }

bool SameFile(const std::string& a, const std::string& b) {
  // Files that are there, by what their links lead to (stat follows them).
  struct stat one, two;
  const bool firstThere = stat(a.c_str(), &one) == 0;
  const bool secondThere = stat(b.c_str(), &two) == 0;
  if (firstThere && secondThere) return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
  if (firstThere != secondThere) return false;  // one is there, the other is not
  // Neither there yet: the same name in the same folder, past any link that dangles.
  std::string first, second;
  FileSystem& files = SystemFiles();
  if (files.Resolve(a, &first, nullptr) != 0 || files.Resolve(b, &second, nullptr) != 0) {
    return a == b;
  }
  if (NameOf(first) != NameOf(second)) return false;
  if (stat(FolderOf(first).c_str(), &one) != 0 || stat(FolderOf(second).c_str(), &two) != 0) {
    return FolderOf(first) == FolderOf(second);
  }
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

std::string FileKey(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "";
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

bool InspectInput(const std::string& path, uint64_t* size, std::string* error) {
  struct stat status;
  *size = unknownSize;
  if (path == "-") {
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
        at >= 0 && at <= status.st_size) {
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
  // A regular file of size 0 may be a file of /proc or /sys that holds bytes all the same.
  if (S_ISREG(status.st_mode) && status.st_size > 0) *size = uint64_t(status.st_size);
  return true;
}

bool NamesStandardInput(const std::string& path) {
  // Each name on the way through the links, by its folder's real path: /dev/fd and
  // /proc/self/fd are /proc/PID/fd, and a thread's own (/proc/thread-self/fd) is in
  // /proc/PID/task/TID/fd.
  const std::string own = "/proc/" + std::to_string(getpid()) + "/";
  std::string at = path;
  for (int depth = 0; depth < 40; ++depth) {
    char real[PATH_MAX];
    if (realpath(FolderOf(at).c_str(), real) == nullptr) return false;
    const std::string folder = real;
    const std::string name = NameOf(at);
    const bool descriptors = folder.size() > 3 && folder.compare(folder.size() - 3, 3, "/fd") == 0;
    if ((folder == "/dev" && name == "stdin") ||
        (name == "0" && descriptors && folder.rfind(own, 0) == 0)) {
      return true;
    }
    char link[PATH_MAX];
    const ssize_t length = readlink(at.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    link[length] = 0;
    at = link[0] == '/' ? std::string(link) : FolderOf(at) + "/" + link;
  }
  return false;
}

std::FILE* OpenBatchInput(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only a named pipe keeps O_NONBLOCK: its reads wait in poll(2), and a device reads as it
  // always does.
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    const int code = errno;
    close(fd);
    errno = code;
  }
  return file;
}

bool WatchedInput(std::FILE* file) {
  struct stat status;
  return fstat(fileno(file), &status) == 0 && !S_ISREG(status.st_mode);
}

int ReadWatchingStops(std::FILE* file, void* bytes, size_t length, size_t* got) {
  *got = 0;
  struct pollfd input = {fileno(file), POLLIN, 0};
  for (;;) {
    if (StopRequested() != 0) return ECANCELED;
    // A named pipe that never had a writer shows nothing here (not its end) until one comes.
    const int ready = poll(&input, 1, 50);
    if (ready < 0 && errno != EINTR) return Code();
    if (ready <= 0) continue;
    const ssize_t done = read(input.fd, bytes, length);
    if (done >= 0) {
      *got = size_t(done);
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Code();
  }
}

bool StampOf(int fd, FileStamp* stamp) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  stamp->size = uint64_t(status.st_size);
  stamp->seconds = status.st_mtim.tv_sec;
  stamp->nanoseconds = status.st_mtim.tv_nsec;
  return true;
}

}  // namespace tenvora::tools
