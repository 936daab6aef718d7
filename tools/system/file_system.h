// The system calls under the tool's files, behind one small seam, so that the policy in
// output_file.cpp is written once and tests can make any call fail (FileSystem is virtual; the
// system's own is SystemFiles()). One implementation per system: file_system_posix.cpp,
// file_system_windows.cpp. Every call answers 0 or the system's error code (errno on POSIX,
// GetLastError() on Windows), which FileMessage() puts in words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tenvora::tools {

// A descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = intptr_t;
constexpr FileHandle noFile = -1;
// The input size from which a copy inside a file system that does not share blocks is worth
// aligning the output's audio with the input's pages (a JUNK chunk in the header).
constexpr int64_t alignedCopyBytes = int64_t(16) << 20;

struct FileFacts {
  bool exists = false;
  bool regular = false;  // a regular file, as opposed to a device or a pipe
  bool directory = false;
  bool readOnly = false;  // nobody, or not this user, may write it
  // What keeps it from being written where it is read-only: its own permission bits alone
  // (which replacing it overrides) or what replacing cannot override.
  enum class Barrier { none, mode, folder, mount, immutable };
  Barrier barrier = Barrier::none;
  uint64_t size = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The path a write to `path` creates or replaces: `path` with its symbolic links followed,
  // the last one too when it dangles (a shell's `>` creates the file it names). `*missing`
  // (where `missing` is not null): the way there showed that nothing is at `*target`, which
  // then needs no Inspect (false when it could not tell).
  virtual int Resolve(const std::string& path, std::string* target, bool* missing) = 0;
  virtual int Inspect(const std::string& path, FileFacts* facts) = 0;
  // Standard output, and whether it is a file that can be rewritten from `*at` on.
  virtual int StandardOutput(FileHandle* file, bool* rewritable, uint64_t* at) = 0;
  // Opens an existing device or pipe to write to it as it is.
  virtual int OpenExisting(const std::string& path, FileHandle* file) = 0;
  // A new file in `folder` for a result, with no name (it vanishes with the process); a code
  // that UnsupportedCode() knows where the system or the file system cannot make one.
  virtual int CreateUnnamed(const std::string& folder, FileHandle* file) = 0;
  // A new file in `folder` with a short hidden name of its own, `*temporary`.
  virtual int CreateNamed(const std::string& folder, FileHandle* file, std::string* temporary) = 0;
  // Writes all `length` bytes, or fails.
  virtual int Write(FileHandle file, const void* bytes, size_t length) = 0;
  virtual int WriteAt(FileHandle file, uint64_t offset, const void* bytes, size_t length) = 0;
  // Gives `file` what `target` has (owner and group where allowed, permission bits without
  // setuid and setgid when the owner cannot be kept, extended attributes and ACLs), or the
  // permissions a new file gets when `target` does not exist.
  virtual int KeepAttributes(FileHandle file, const std::string& target, bool exists) = 0;
  virtual int Sync(FileHandle file) = 0;
  // Appends `length` bytes of the file `from`, from `offset` on, to `to` at its position,
  // inside the system (copy_file_range): the file system shares the blocks, or copies them
  // without the bytes passing through the process. `*copied` gets what was appended, fewer
  // than `length` only where `from` ends sooner. A code that CopyRefusedCode() knows where the
  // system or the file systems do not do it (the caller then writes the bytes itself).
  virtual int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                        uint64_t* copied) = 0;
  // The block size within which `to` can share blocks with `from`: both on one file system of
  // a kind that shares extents (XFS, btrfs, bcachefs, ZFS). On Linux, on one file system of
  // another kind, which copies page by page, the page size when `from` has at least
  // alignedCopyBytes (offsets that agree modulo it copy in whole pages). Else 0.
  virtual uint32_t SharedBlockBytes(FileHandle from, FileHandle to) = 0;
  // Names an unnamed temporary file, in `folder`: `*temporary` gets the name.
  virtual int Link(FileHandle file, const std::string& folder, std::string* temporary) = 0;
  // Gives an unnamed temporary file the name `target` where no file has it (a code that
  // NameTakenCode() knows where one has); `durable`: and makes the name reach the disk.
  virtual int LinkAs(FileHandle file, const std::string& target, bool durable) = 0;
  virtual int Close(FileHandle file) = 0;
  // Puts the closed file `temporary` in the place of `target` in one step; `durable`: and
  // makes the new name reach the disk before it answers.
  virtual int Replace(const std::string& temporary, const std::string& target, bool exists,
                      bool durable) = 0;
  virtual int Remove(const std::string& temporary) = 0;
};

FileSystem& SystemFiles();

// The system's message for an error code of FileSystem.
std::string FileMessage(int code);
// The C library's message for an errno value.
std::string SystemMessage(int code);
// A write that failed because its reader went away (a closed pipe).
bool BrokenPipeCode(int code);
// A refusal of CreateUnnamed by the system or the file system (not a failure of the folder).
bool UnsupportedCode(int code);
// A refusal of CopyRange by the system or the file systems (not a failure of the output).
bool CopyRefusedCode(int code);
// A name that a file already has.
bool NameTakenCode(int code);
// A write that failed on the bytes it was given (a mapped input that shrank), not on OUT.
bool BadBytesCode(int code);

// Whether `c` separates the parts of a path: '/' on POSIX, '/' and '\\' on Windows.
bool PathSeparator(char c);
// Whether `c` ends a drive's name ("C:"), after which a path starts in that drive: ':' on
// Windows, none on POSIX.
bool DriveMark(char c);
// The separator PathIn puts between a folder and a name.
char PreferredSeparator();
// The folder part of a path ("." for a bare name; a root keeps its separator) and the last
// part. Written once over the separators above (paths.cpp).
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// `name` in `folder`, with the system's separator where `folder` does not end in one.
std::string PathIn(const std::string& folder, const std::string& name);
// What two names in one folder share exactly when the system takes them for one file: the
// name itself on POSIX, its lower case on Windows, whose file systems ignore case.
std::string NameKey(const std::string& name);

// Whether two paths name one file, also when neither exists yet: the same folder (by the
// system's identity of it) and the same name, or the same existing file under two names.
bool SameFile(const std::string& a, const std::string& b);
// What two paths of existing files share exactly when SameFile says they name one file, for
// finding the same file among many at once; empty when `path` is not there.
std::string FileKey(const std::string& path);

// Whether `path` ("-" for standard input) can be read as an input: false with the system's
// message for a missing or unreadable path or a directory. `size` is the number of bytes to
// read when that is known (a regular file that says its size), else unknownSize: files of
// /proc say 0 and are read to their end.
bool InspectInput(const std::string& path, uint64_t* size, std::string* error);

// Whether `path` is a name of this process's standard input ("/dev/stdin", "/dev/fd/0",
// "/proc/self/fd/0" and links to them on Linux; "CONIN$" on Windows), which is read as "-" is.
bool NamesStandardInput(const std::string& path);

// Opens the input `path` to read it in a run over many files: a named pipe without waiting
// for a writer (the wait is ReadWatchingStops's, which a stop ends). Null with errno set.
std::FILE* OpenBatchInput(const std::string& path);
// Whether `file` is no regular file (a pipe, a named pipe, a device): read through
// ReadWatchingStops in a run over many files. None on Windows, where such inputs are read as
// files are.
bool WatchedInput(std::FILE* file);
// Reads up to `length` bytes of such an input, past its stream buffer, waiting for them in
// steps of 50 ms so that a stop of a run over many files ends the wait: 0 with `*got` (0 at
// its end), ECANCELED for the stop, or the error.
int ReadWatchingStops(std::FILE* file, void* bytes, size_t length, size_t* got);

// What shows that an open input changed under the run: its size and its last change.
struct FileStamp {
  uint64_t size = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
  }
};
// The stamp of the C library's descriptor `fd`; false where it has none (a pipe).
bool StampOf(int fd, FileStamp* stamp);

}  // namespace tenvora::tools
