// The tool's output, written so that nothing is ever lost, and the stop requests (signals on
// POSIX systems, console control events on Windows) that end a run early.
//
// A regular file OUT (or one that does not exist yet) is written to a temporary file beside it,
// which replaces OUT only once every byte, the header rewrite, the flush to the disk and the
// close have succeeded; IN may be OUT. Anything else (standard output, a pipe, a device) is
// written directly and never removed or renamed. The only file the tool ever deletes is its own
// temporary one. One implementation per system: output_file_posix.cpp, output_file_windows.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/byte_stream.h"

namespace tenvora::tools {

class OutputFile final : public ByteSink {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Abandons the output unless it was committed.
  ~OutputFile() override;

  // Opens `path` ("-" for standard output) for writing. False with the system's message in
  // Error() when it cannot be written (a directory, no permission, no such folder).
  bool Open(const std::string& path);
  bool Write(const void* bytes, size_t length) override;
  bool CanRewrite() const override { return rewritable; }
  bool Rewrite(uint64_t offset, const void* bytes, size_t length) override;
  // Flushes, forces the bytes to the disk, closes and puts the result in place of OUT.
  // False with Error() set; OUT is then as it was.
  bool Commit();
  // Closes and removes the temporary file; OUT is as it was before the run.
  void Abandon();

  // The system's message for the first failure.
  const std::string& Error() const { return error; }
  // True when the failure was a reader that went away (a closed pipe).
  bool BrokenPipe() const { return brokenPipe; }

 private:
  bool Flush();
  void Fail(int code);

  std::string target;     // what OUT names (a symbolic link's target)
  std::string temporary;  // empty when writing directly
  intptr_t handle = -1;
  bool ownsHandle = false;
  bool rewritable = false;
  uint64_t base = 0;  // where our first byte went in a file that was already open
  std::vector<uint8_t> buffer;
  bool failed = false;
  bool brokenPipe = false;
  std::string error;
};

// Installs the handlers that stop a run early: SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C,
// Ctrl-Break and closing the console on Windows). On a stop the temporary file of the open
// OutputFile is removed and the process ends with 128 + the signal number (SIGINT 2,
// SIGBREAK 21 on Windows). Called once by the main thread before any other thread exists.
void InstallStopHandlers();
// Threads started while a StopSignalsHeld exists never take a stop signal, so that the
// handler runs on the main thread and a write to a closed pipe fails with EPIPE instead.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
};

// The system's message for an error number of the C library.
std::string SystemMessage(int code);

// Whether `path` ("-" for standard input) can be read as an input: false with the system's
// message for a missing or unreadable path or a directory. `size` is the number of bytes to
// read when that is known (a regular file), else unknownSize.
bool InspectInput(const std::string& path, uint64_t* size, std::string* error);

// The exit status when the reader of the output went away (128 + SIGPIPE); 0 where that is
// an ordinary write failure (Windows).
extern const int brokenPipeStatus;

}  // namespace tenvora::tools
