// The tool's output, written so that nothing is ever lost: the policy, once for every system,
// over the system calls of file_system.h.
//
// A regular file OUT (or one that does not exist yet) is written to a temporary file in its
// folder (unnamed where the system can make one), which takes OUT's place only once every
// byte, the header rewrite, OUT's owner, permissions and attributes, the flush to the disk
// and the close have succeeded; IN may be OUT. A symbolic link stays a link and its target is
// replaced (or created, when it dangles). A read-only OUT is refused unless forced. Anything
// else (standard output, a pipe, a device) is written directly and never removed or renamed.
// The only file the tool ever deletes is its own temporary one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io/byte_stream.h"
#include "tools/system/file_system.h"

namespace tenvora::tools {

class OutputFile final : public ByteSink {
 public:
  explicit OutputFile(FileSystem& files = SystemFiles()) : files(files) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Abandons the output unless it was committed.
  ~OutputFile() override;

  // Opens `path` ("-" for standard output) for writing. False with the reason in Error() when
  // it cannot be written (a directory, no permission, no such folder) or is read-only and
  // `force` is not given.
  bool Open(const std::string& path, bool force = false);
  bool Write(const void* bytes, size_t length) override;
  bool CanRewrite() const override { return rewritable; }
  bool Rewrite(uint64_t offset, const void* bytes, size_t length) override;
  // Through the system's copy (FileSystem::CopyRange), into the temporary file only.
  Copy CopyIn(intptr_t from, uint64_t offset, uint64_t length, uint64_t* copied) override;
  uint32_t SharedBlockBytes(intptr_t from) override;
  // Whether CopyIn is tried at all: into the temporary file only, never a device or a pipe.
  bool TakesCopies() const { return replacing; }
  // Whether OUT was a regular file when opened, which the commit is to replace.
  bool ReplacesFile() const { return replacesFile; }
  // Forces the result to the disk at the commit also when it is a new file (--sync).
  void SyncAlways() { syncAlways = true; }
  // Flushes, keeps OUT's owner and attributes, closes and puts the result in place of OUT.
  // When OUT existed, the bytes are forced to the disk first: a crash must leave the old file
  // or the new one, never an empty one. A new OUT is not: nothing is lost by a crash, the
  // input being still there. SyncAlways forces the bytes and then the new name in every case.
  // False with Error() set; OUT is then as it was.
  bool Commit();
  // Closes and removes the temporary file; OUT is as it was before the run.
  void Abandon();

  // The reason for the first failure, in words.
  const std::string& Error() const { return error; }
  // True when the failure was a reader that went away (a closed pipe).
  bool BrokenPipe() const { return brokenPipe; }
  // True when a write failed on the bytes it was given rather than on OUT: they came from an
  // input mapping that no longer holds them (the input shrank).
  bool BadBytes() const { return badBytes; }

 private:
  bool Flush();
  void Fail(int code, const std::string& context = "");

  FileSystem& files;
  std::string target;         // the file OUT names (a symbolic link's target)
  std::string temporary;      // the temporary file's name; empty while it has none
  bool replacing = false;     // the temporary file is to take the target's place
  bool replacesFile = false;  // and the target is a file that is there
  FileHandle handle = noFile;
  bool ownsHandle = false;
  bool rewritable = false;
  bool syncAlways = false;
  uint64_t base = 0;  // where our first byte went in a file that was already open
  std::vector<uint8_t> buffer;
  bool failed = false;
  bool brokenPipe = false;
  bool badBytes = false;
  std::string error;
};

}  // namespace tenvora::tools
