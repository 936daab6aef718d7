// The file layer's system calls on Windows: a named temporary file beside OUT (open with
// FILE_SHARE_DELETE, so a stop can delete it while it is written), put in OUT's place by
// ReplaceFile, which keeps the replaced file's owner, ACL and attributes, or by MoveFileEx
// when there is nothing to replace (a plain rename refuses to replace an existing file).
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/win32_files.h"
#include "tools/io/byte_stream.h"
#include "tools/system/block_clone.h"
#include "tools/system/file_system.h"

namespace tenvora::tools {

namespace {

// `FileHandle` carries the HANDLE's own bits; methods that hand one out use the same cast the
// other way, so no lookup or ownership is involved.
HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
// Call it straight after the failing call, since a later system call may overwrite the thread's
// last error. A code of 0 becomes `ERROR_GEN_FAILURE`, because callers here read 0 as success.
int LastCode() {
  const DWORD code = GetLastError();
  return code != 0 ? int(code) : int(ERROR_GEN_FAILURE);
}

// A missing folder on the way counts like a missing file, so `Inspect` reports both as absent, not
// as errors.
bool Missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Appends `length` bytes of `from` at `offset` to `to` through the process; fewer where `from`
// ends sooner. `*copied` grows by what was appended.
int CopyThrough(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) {
  char piece[64 << 10];
  while (length > 0) {
    // The read takes its place from this structure, split into two 32-bit halves: offset
    // 0x100000005 gives `OffsetHigh` 1 and `Offset` 5. The write below uses the file pointer of
    // `to`, which must already stand where the bytes belong.
    OVERLAPPED at = {};
    at.position.Offset = DWORD(offset);
    at.position.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD want = DWORD(length < sizeof piece ? length : sizeof piece);
    if (!ReadFile(AsHandle(from), piece, want, &got, &at)) return LastCode();
    if (got == 0) return 0;
    DWORD written = 0;
    // A write shorter than asked counts as a failure, and `*copied` then leaves that piece out.
    if (!WriteFile(AsHandle(to), piece, got, &written, nullptr) || written != got) {
      return LastCode();
    }
    *copied += got;
    offset += got;
    length -= got;
  }
  return 0;
}

// Keeps no state between calls, so a single shared object is enough. Methods that can fail return
// 0 or a Windows error code, which `FileMessage` and the code tests further down understand; errno
// values belong to `SystemMessage` instead.
class WindowsFiles final : public FileSystem {
 public:
  // The path is taken as it stands, without following links or looking at the disk, so `missing`
  // is false even for a name that does not exist.
  int Resolve(const std::string& path, std::string* target, bool* missing) override {
    *target = path;
    if (missing != nullptr) *missing = false;
    return 0;
  }

  // An absent path is a success with the default facts; a code comes back only when the path could
  // not be examined.
  int Inspect(const std::string& path, FileFacts* facts) override {
    *facts = FileFacts();
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // `INVALID_FILE_ATTRIBUTES` has all bits set, so it must be ruled out before a single bit is
    // tested. Directories are answered here because `CreateFileA` with these flags does not open
    // them.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      facts->exists = facts->directory = true;
      return 0;
    }
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Asking only for attributes needs no access to the data, so a file that another process holds
    // open without sharing can still be examined.
    HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      return Missing(code) ? 0 : int(code);
    }
    facts->exists = true;
    // Consoles, pipes and devices such as NUL are not disk files; they exist but keep the default
    // size.
    facts->regular = GetFileType(file) == FILE_TYPE_DISK;
    LONGLONG length = 0;
    if (facts->regular && GetFileSizeEx(file, &length)) facts->size = uint64_t(length);
    CloseHandle(file);
    facts->readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (facts->readOnly) facts->barrier = FileFacts::Barrier::mode;
    return 0;
  }

  int StandardOutput(FileHandle* file, bool* rewritable, uint64_t* at) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    *file = reinterpret_cast<FileHandle>(out);
    // Moving by 0 from the current place only reads the pointer. With output redirected to a disk
    // file and the pointer at 500, `*at` is 500; a pipe or console gives `*rewritable` false and
    // 0.
    LONGLONG position = 0;
    *rewritable =
        GetFileType(out) == FILE_TYPE_DISK && SetFilePointerEx(out, 0, &position, FILE_CURRENT);
    *at = *rewritable ? uint64_t(position) : 0;
    return 0;
  }

  int OpenExisting(const std::string& path, FileHandle* file) override {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // `OPEN_EXISTING` neither creates nor truncates: old bytes stay until written over. The caller
    // closes the handle.
    HANDLE opened = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return LastCode();
    *file = reinterpret_cast<FileHandle>(opened);
    return 0;
  }

  // Every file has a name here.
  int CreateUnnamed(const std::string&, FileHandle*) override { return int(ERROR_NOT_SUPPORTED); }

  // Tries up to 100 names, for process 4120 from `.tenvora-4120-0` to `.tenvora-4120-99`. On
  // success the caller owns both the open handle and the file under that name.
  int CreateNamed(const std::string& folder, FileHandle* file, std::string* temporary) override {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      // Short, so that any valid OUT name leaves room for it.
      const std::string candidate = folder + "\\.tenvora-" + std::to_string(GetCurrentProcessId()) +
                                    "-" + std::to_string(attempt);
      // `CREATE_NEW` checks for the name and takes it in one step, so two writers cannot both get
      // it. Write sharing is left out, which keeps a second writer from opening the file.
      HANDLE created =
          CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only a taken name is worth another attempt; a missing folder or denied access would fail
        // the same way each time.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        return int(code);
      }
      *file = reinterpret_cast<FileHandle>(created);
      *temporary = candidate;
      return 0;
    }
    return int(ERROR_FILE_EXISTS);
  }

  int Write(FileHandle file, const void* bytes, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
      // `WriteFile` takes a 32-bit count, so a larger `size_t` would be cut off. Pieces of 1 GiB
      // avoid that: 2.5 GiB goes out as 1, 1 and 0.5.
      const DWORD piece = DWORD(length < (1u << 30) ? length : (1u << 30));
      DWORD done = 0;
      // A success that wrote nothing must end the loop, or it would repeat forever.
      if (!WriteFile(AsHandle(file), p, piece, &done, nullptr) || done == 0) return LastCode();
      p += done;
      length -= done;
    }
    return 0;
  }

  // Overwrites bytes at `offset`, then puts the pointer back at the end of the file, so that a
  // following `Write` appends.
  int WriteAt(FileHandle file, uint64_t offset, const void* bytes, size_t length) override {
    if (!SetFilePointerEx(AsHandle(file), LONGLONG(offset), nullptr, FILE_BEGIN)) {
      return LastCode();
    }
    const int code = Write(file, bytes, length);
    // The pointer is moved even after a failed write, but the write's own code wins over a failure
    // to move.
    if (!SetFilePointerEx(AsHandle(file), 0, nullptr, FILE_END) && code == 0) return LastCode();
    return code;
  }

  // ReplaceFile carries the owner, the ACL and the attributes over; a new file gets the
  // folder's inherited ACL.
  int KeepAttributes(FileHandle, const std::string&, bool) override { return 0; }

  int Sync(FileHandle file) override { return FlushFileBuffers(AsHandle(file)) ? 0 : LastCode(); }

  // Where the volume clones blocks (ReFS, Dev Drive): whole clusters are cloned, the bytes
  // before the first cluster edge and after the last are copied through the process.
  // Elsewhere refused, and the caller writes the bytes itself.
  int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) override {
    *copied = 0;
    const uint32_t cluster = SharedBlockBytes(from, to);
    LONGLONG position = 0;
    // Refused before a byte is copied or the pointer moved, so the caller can start from the
    // beginning by other means.
    if (cluster == 0) return int(ERROR_NOT_SUPPORTED);
    if (!SetFilePointerEx(AsHandle(to), 0, &position, FILE_CURRENT)) return LastCode();
    // The clone call accepts only cluster-aligned offsets in both files, so the split needs the
    // source offset as well as the place reached in the target.
    const CloneSpan span = SplitForCloning(offset, uint64_t(position), length, cluster);
    int code = CopyThrough(from, offset, to, span.head, copied);
    // Fewer bytes than `head` means that the source ended early, so no clusters are left to clone.
    if (code != 0 || *copied < span.head || span.clone == 0) return code;
    // The target is extended over the clusters first, as the call requires.
    const LONGLONG at = position + LONGLONG(span.head);
    DUPLICATE_EXTENTS_DATA extents = {AsHandle(from), LONGLONG(offset + span.head), at,
                                      LONGLONG(span.clone)};
    DWORD returned = 0;
    // The order matters: `SetEndOfFile` cuts or extends at the pointer, so the pointer moves
    // first. It then stays behind the cloned clusters, just where `CopyThrough` has to append the
    // tail.
    if (!SetFilePointerEx(AsHandle(to), at + LONGLONG(span.clone), nullptr, FILE_BEGIN) ||
        !SetEndOfFile(AsHandle(to)) ||
        !DeviceIoControl(AsHandle(to), FSCTL_DUPLICATE_EXTENTS_TO_FILE, &extents, sizeof extents,
                         nullptr, 0, &returned, nullptr)) {
      // Takes the extension back, so the target ends after the head again. `*copied` still counts
      // that head, and the pointer stands where the next byte belongs.
      SetFilePointerEx(AsHandle(to), at, nullptr, FILE_BEGIN);
      SetEndOfFile(AsHandle(to));
      return int(ERROR_NOT_SUPPORTED);  // the rest the ordinary way
    }
    *copied += span.clone;
    return CopyThrough(from, offset + span.head + span.clone, to, span.tail, copied);
  }

  // Returns the cluster size when both handles are on one volume, judged by its serial number, and
  // that volume can share blocks; otherwise 0. The shift is accepted from 9 to 20, that is 512
  // bytes to 1 MiB; 12 gives 4096.
  uint32_t SharedBlockBytes(FileHandle from, FileHandle to) override {
    DWORD one = 0, two = 0, flags = 0;
    FILE_COMPRESSION_INFO info = {};
    if (!GetVolumeInformationByHandleW(AsHandle(from), nullptr, 0, &one, nullptr, nullptr, nullptr,
                                       0) ||
        !GetVolumeInformationByHandleW(AsHandle(to), nullptr, 0, &two, nullptr, &flags, nullptr,
                                       0) ||
        one != two || (flags & FILE_SUPPORTS_BLOCK_REFCOUNTING) == 0 ||
        !GetFileInformationByHandleEx(AsHandle(to), FileCompressionInfo, &info, sizeof info) ||
        info.ClusterShift < 9 || info.ClusterShift > 20) {
      return 0;
    }
    return uint32_t(1) << info.ClusterShift;
  }

  // Temporary files here always have a name.
  int Link(FileHandle, const std::string&, std::string*) override {
    return int(ERROR_NOT_SUPPORTED);
  }
  int LinkAs(FileHandle, const std::string&, bool) override { return int(ERROR_NOT_SUPPORTED); }

  int Close(FileHandle file) override { return CloseHandle(AsHandle(file)) ? 0 : LastCode(); }

  int Replace(const std::string& temporary, const std::string& target, bool exists,
              bool durable) override {
    // The replace flag also covers a target that appeared after the caller looked. With
    // write-through the call returns only once the move has reached the disk.
    if (!exists) {
      return MoveFileExA(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))
                 ? 0
                 : LastCode();
    }
    // A read-only OUT (the policy let it through: forced) is replaced only without the
    // attribute, which the result then gets back.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesA(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!ReplaceFileA(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr)) {
      // The code is fetched before the attributes are restored, since that call could overwrite
      // it.
      const int code = LastCode();
      if (readOnly) SetFileAttributesA(target.c_str(), attributes);
      return code;
    }
    // The attributes are read anew, because the name now stands for the replacing file.
    if (readOnly)
      SetFileAttributesA(target.c_str(),
                         GetFileAttributesA(target.c_str()) | FILE_ATTRIBUTE_READONLY);
    return 0;
  }

  int Remove(const std::string& temporary) override {
    return DeleteFileA(temporary.c_str()) ? 0 : LastCode();
  }
};

// Changes ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 4];
  // Works on the text and the current folder: in `C:\Work`, `Sub\..\A.txt` becomes
  // `c:\work\a.txt`. When the buffer is too small the result is the size needed, hence the test
  // against `sizeof full`; the path is then returned as given.
  const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return path;
  return Lower(std::string(full, length));
}

}  // namespace

FileSystem& SystemFiles() {
  // Built on the first call and kept until the program ends, so the reference stays valid.
  static WindowsFiles files;
  return files;
}

std::string FileMessage(int code) {
  // The limits of the moment in the words they are said in everywhere (the system's own for
  // too many files is "The system cannot open the file").
  if (DWORD(code) == ERROR_TOO_MANY_OPEN_FILES) return "too many open files";
  if (DWORD(code) == ERROR_NOT_ENOUGH_MEMORY || DWORD(code) == ERROR_OUTOFMEMORY) {
    return "out of memory";
  }
  char text[512];
  // No arguments are passed for placeholders such as `%1`, so the system must be told to leave
  // them alone.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                DWORD(code), 0, text, sizeof text, nullptr);
  // System texts usually end in a full stop and a line break: "Access is denied.\r\n" becomes
  // "Access is denied", fit for use inside a longer message.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

// Takes errno values, not Windows codes. The numbers overlap with other meanings: 13 is `EACCES`
// here but `ERROR_INVALID_DATA` to `FileMessage`.
std::string SystemMessage(int code) {
  return code == ENOMEM ? "out of memory" : std::strerror(code);
}
bool UnsupportedCode(int code) { return DWORD(code) == ERROR_NOT_SUPPORTED; }
// The code by which `CopyRange` says that cloning is not possible, as opposed to a real read or
// write error.
bool CopyRefusedCode(int code) { return DWORD(code) == ERROR_NOT_SUPPORTED; }
// Includes the code `CreateNamed` returns once all its attempts met taken names.
bool NameTakenCode(int code) {
  return DWORD(code) == ERROR_FILE_EXISTS || DWORD(code) == ERROR_ALREADY_EXISTS;
}
// `ERROR_NO_DATA` is what a write gets while the other end of the pipe is closing.
bool BrokenPipeCode(int code) {
  return DWORD(code) == ERROR_BROKEN_PIPE || DWORD(code) == ERROR_NO_DATA;
}
bool BadBytesCode(int code) { return DWORD(code) == ERROR_NOACCESS; }

bool PathSeparator(char c) { return c == '/' || c == '\\'; }

bool DriveMark(char c) { return c == ':'; }
char PreferredSeparator() { return '\\'; }
std::string NameKey(const std::string& name) { return Lower(name); }

// Names compared as the system resolves them, case-insensitively, as its file systems do.
bool SameFile(const std::string& a, const std::string& b) { return FullPath(a) == FullPath(b); }
// An empty key means that the path could not be queried, mostly because nothing is there;
// otherwise two paths have equal keys exactly when `SameFile` holds.
std::string FileKey(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES ? FullPath(path) : "";
}

// False comes with `*error` filled in. True with `unknownSize` means that the input is usable but
// its length cannot be told beforehand.
bool InspectInput(const std::string& path, uint64_t* size, std::string* error) {
  *size = unknownSize;
  if (path == "-") {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    LONGLONG length = 0, at = 0;
    // Counts only what is left to read: a 1000-byte file with the pointer at 200 gives 800. An
    // empty file keeps `unknownSize`.
    if (GetFileType(in) == FILE_TYPE_DISK && GetFileSizeEx(in, &length) &&
        SetFilePointerEx(in, 0, &at, FILE_CURRENT) && at <= length && length > 0) {
      *size = uint64_t(length - at);
    }
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = FileMessage(int(GetLastError()));
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = SystemMessage(EISDIR);
    return false;
  }
  // Opened for reading, although only the size is wanted, so that denied access shows up here.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = FileMessage(int(GetLastError()));
    return false;
  }
  LONGLONG length = 0;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length) && length > 0) {
    *size = uint64_t(length);
  }
  CloseHandle(file);
  return true;
}

bool NamesStandardInput(const std::string& path) {
  std::string name = NameOf(path);
  // The cast matters: `toupper` is undefined for negative values, which a plain `char` above 127
  // may have.
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return name == "CONIN$" || name == "CON";
}

// Binary mode keeps line ends as they are and does not take Ctrl-Z for the end of the file.
std::FILE* OpenBatchInput(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
bool WatchedInput(std::FILE*) { return false; }
int ReadWatchingStops(std::FILE* file, void* bytes, size_t length, size_t* got) {
  *got = std::fread(bytes, 1, length, file);
  // A short count with 0 means the end of the input; with `EIO`, `*got` still tells how many bytes
  // arrived before the error.
  return std::ferror(file) ? EIO : 0;
}

// Only regular files get a stamp; otherwise `*stamp` is left untouched.
bool StampOf(int fd, FileStamp* stamp) {
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
  stamp->size = uint64_t(status.st_size);
  stamp->seconds = int64_t(status.st_mtime);
  // This status structure holds whole seconds, so two changes within one second that keep the size
  // give the same stamp.
  stamp->nanoseconds = 0;
  return true;
}

}  // namespace tenvora::tools
