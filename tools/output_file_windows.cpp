// OutputFile and the stop requests on Windows: a temporary file replaced with MoveFileEx
// (a plain rename refuses to replace an existing file), Ctrl-C, Ctrl-Break and closing the
// console through a console control handler.
#include <cerrno>
#include <cstring>

#include "platform/win32_files.h"
#include "tools/output_file.h"

namespace tenvora::tools {

namespace {

// The limit between the two ways of writing: shorter pieces are gathered in the buffer, a piece of
// this length or more goes directly to the handle.
constexpr size_t bufferCapacity = 1 << 20;

// The temporary file a stop removes. It is open with FILE_SHARE_DELETE, so deleting it while
// the run writes to it works: it goes when the process closes it on the way out.
char stopTemporary[MAX_PATH * 4];
// Set while stopTemporary holds a path. It is volatile because the control handler reads it from
// another thread.
volatile LONG haveStopTemporary = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  // FALSE hands other events, such as a logoff, on to the next handler in the system's list.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // ExitProcess below does not unwind the thread that is writing, so Abandon is not reached and
  // the file has to be deleted here.
  if (haveStopTemporary) DeleteFileA(stopTemporary);
  static const char message[] = "tenvora-gate: stopped; the output is as it was\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
  // 128 + the number of the C library's signal: SIGINT 2, SIGBREAK 21, closing as SIGHUP 1.
  ExitProcess(128 + (event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1));
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// System messages end in a full stop and a line break, which would not fit inside a report line:
// "Access is denied." and its line break become "Access is denied". A code the system has no text
// for gives "system error" and the number.
std::string WindowsMessage(DWORD code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

bool WriteAll(HANDLE file, const uint8_t* bytes, size_t length, DWORD* code) {
  while (length > 0) {
    // WriteFile takes a 32-bit count, so longer data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD piece = DWORD(length < (1u << 30) ? length : (1u << 30));
    DWORD done = 0;
    // Success with 0 bytes written counts as a failure too, or the loop would never end.
    if (!WriteFile(file, bytes, piece, &done, nullptr) || done == 0) {
      *code = GetLastError();
      return false;
    }
    bytes += done;
    length -= done;
  }
  return true;
}

void SetStopTemporary(const std::string& path) {
  // The flag drops before the copy and rises after it, so a handler that looks in between finds no
  // path instead of half of one. An empty path, or one too long for the array, leaves it at 0.
  haveStopTemporary = 0;
  if (path.size() < sizeof stopTemporary) {
    std::memcpy(stopTemporary, path.c_str(), path.size() + 1);
    haveStopTemporary = !path.empty();
  }
}

}  // namespace

std::string SystemMessage(int code) { return std::strerror(code); }

const int brokenPipeStatus = 0;

// A file is really opened here, not just looked up, so one that may not be read fails now with the
// system's reason. Pipes and devices succeed with unknownSize.
bool InspectInput(const std::string& path, uint64_t* size, std::string* error) {
  *size = unknownSize;
  if (path == "-") {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    LONGLONG length = 0, at = 0;
    // Moving by 0 from the current position reads that position. What was already consumed is
    // taken off: 1000 bytes read up to 44 leave 956.
    if (GetFileType(in) == FILE_TYPE_DISK && GetFileSizeEx(in, &length) &&
        SetFilePointerEx(in, 0, &at, FILE_CURRENT) && at <= length) {
      *size = uint64_t(length - at);
    }
    return true;
  }
  // Directories are sorted out first, because CreateFile would refuse one with a misleading
  // "access denied".
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = WindowsMessage(GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *error = SystemMessage(EISDIR);
    return false;
  }
  // Sharing everything lets the open succeed while another handle to the file is open for writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = WindowsMessage(GetLastError());
    return false;
  }
  LONGLONG length = 0;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &length)) {
    *size = uint64_t(length);
  }
  CloseHandle(file);
  return true;
}

void InstallStopHandlers() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

// Console control events arrive on a thread of their own: nothing to hold back.
StopSignalsHeld::StopSignalsHeld() {}
StopSignalsHeld::~StopSignalsHeld() {}

OutputFile::~OutputFile() { Abandon(); }

// Takes a Windows error code, not an errno value. The code passes through int and comes back as
// the same DWORD.
void OutputFile::Fail(int code) {
  if (failed) return;
  failed = true;
  // A pipe reports ERROR_NO_DATA while it is being closed and ERROR_BROKEN_PIPE once its other end
  // has gone; both mean that the reader left.
  brokenPipe = DWORD(code) == ERROR_BROKEN_PIPE || DWORD(code) == ERROR_NO_DATA;
  error = WindowsMessage(DWORD(code));
}

bool OutputFile::Open(const std::string& path) {
  buffer.reserve(bufferCapacity);
  if (path == "-") {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    handle = reinterpret_cast<intptr_t>(out);
    LONGLONG at = 0;
    // Only a disk file has a position to return to. Offsets given to Rewrite count from base, so
    // output that starts at byte 100 has its offset 4 at byte 104.
    rewritable = GetFileType(out) == FILE_TYPE_DISK && SetFilePointerEx(out, 0, &at, FILE_CURRENT);
    base = rewritable ? uint64_t(at) : 0;
    return true;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The fields are set directly because EISDIR is an errno value, which Fail would look up as a
    // Windows code.
    failed = true;
    error = SystemMessage(EISDIR);
    return false;
  }
  // A device (NUL, CON, a named pipe) is written as it is.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // OPEN_EXISTING neither creates nor empties anything, so a disk file is unchanged by this probe.
  // A failed open is not reported here; control goes on to the temporary file.
  HANDLE existing = CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      handle = reinterpret_cast<intptr_t>(existing);
      ownsHandle = true;
      return true;
    }
    CloseHandle(existing);
  }
  target = path;
  // Both separators count, and folder keeps its own: "out/a.wav" splits into "out/" and "a.wav",
  // while a bare name leaves folder empty, meaning the current one.
  const size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The process number keeps parallel runs apart, and the attempt number steps past leftovers of
  // an earlier process with the same number. CREATE_NEW refuses a name in use, so a file that is
  // already there is never taken over.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "." + name + ".tenvora-" +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(attempt);
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // Only a name that is taken is worth another attempt; a missing folder or a lack of
      // permission would fail the same way each time.
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      Fail(int(code));
      return false;
    }
    SetStopTemporary(candidate);
    temporary = candidate;
    handle = reinterpret_cast<intptr_t>(file);
    ownsHandle = true;
    rewritable = true;
    return true;
  }
  Fail(int(ERROR_FILE_EXISTS));
  return false;
}

bool OutputFile::Flush() {
  if (failed) return false;
  DWORD code = 0;
  // After a failure the buffer is dropped as well, and failed keeps later writes from going out
  // after the gap.
  if (!buffer.empty() && !WriteAll(AsHandle(handle), buffer.data(), buffer.size(), &code)) {
    Fail(int(code));
  }
  buffer.clear();
  return !failed;
}

bool OutputFile::Write(const void* bytes, size_t length) {
  if (failed || handle == -1) return false;
  // The flush keeps the bytes in order and leaves the buffer empty before a direct write. A block
  // of exactly 1 << 20 bytes passes this test without a flush only when nothing is buffered.
  if (buffer.size() + length > bufferCapacity && !Flush()) return false;
  if (length >= bufferCapacity) {
    DWORD code = 0;
    if (!WriteAll(AsHandle(handle), static_cast<const uint8_t*>(bytes), length, &code)) {
      Fail(int(code));
    }
    return !failed;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  buffer.insert(buffer.end(), p, p + length);
  return true;
}

bool OutputFile::Rewrite(uint64_t offset, const void* bytes, size_t length) {
  // Flushing first puts the bytes to be replaced into the file and leaves nothing in the buffer
  // that belongs before the move of the file pointer.
  if (!rewritable || !Flush()) return false;
  HANDLE file = AsHandle(handle);
  DWORD code = 0;
  if (!SetFilePointerEx(file, LONGLONG(base + offset), nullptr, FILE_BEGIN)) {
    Fail(int(GetLastError()));
    return false;
  }
  if (!WriteAll(file, static_cast<const uint8_t*>(bytes), length, &code)) Fail(int(code));
  // WriteAll moved the shared file pointer, so it goes back to the end; otherwise the next flush
  // would overwrite what follows the rewritten bytes.
  if (!SetFilePointerEx(file, 0, nullptr, FILE_END) && !failed) Fail(int(GetLastError()));
  return !failed;
}

bool OutputFile::Commit() {
  if (handle == -1 || !Flush()) return false;
  HANDLE file = AsHandle(handle);
  // A device or standard output is already written at this point. Only a handle opened here is
  // closed.
  if (temporary.empty()) {
    if (ownsHandle && !CloseHandle(file)) Fail(int(GetLastError()));
    handle = -1;
    return !failed;
  }
  // The data is forced out before the move, so that the target's name is not given to bytes still
  // in the cache. The handle is closed whatever the flush returned.
  if (!FlushFileBuffers(file)) Fail(int(GetLastError()));
  if (!CloseHandle(file) && !failed) Fail(int(GetLastError()));
  handle = -1;
  if (failed) return false;
  // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk. On
  // failure temporary and the stop record stay, and Abandon deletes the file.
  if (!MoveFileExA(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail(int(GetLastError()));
    return false;
  }
  haveStopTemporary = 0;
  temporary.clear();
  return true;
}

void OutputFile::Abandon() {
  // The handle is closed before the delete, since a file still open would keep its name until the
  // last handle goes. Standard output is not closed, but handle becomes -1, so Write refuses from
  // then on.
  if (ownsHandle && handle != -1) CloseHandle(AsHandle(handle));
  handle = -1;
  if (!temporary.empty()) {
    DeleteFileA(temporary.c_str());
    SetStopTemporary("");
    temporary.clear();
  }
}

}  // namespace tenvora::tools
