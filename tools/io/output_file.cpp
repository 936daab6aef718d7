#include "tools/io/output_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "tools/io/printable.h"
#include "tools/system/stop_signals.h"
#include "tools/system/temporary_files.h"

namespace tenvora::tools {

namespace {

constexpr size_t bufferCapacity = 1 << 20;
// Larger writes (the writer's runs straight from a mapped input) go out as they are, with no
// copy into the buffer, once the buffered bytes before them are out.
constexpr size_t directBytes = 64 << 10;
constexpr size_t smallBytes = 4 << 10;

// Why a read-only OUT cannot be replaced; --force named only where it replaces it.
std::string ReadOnlyReason(FileFacts::Barrier barrier, const std::string& folder) {
  const std::string where = folder == "." ? "the current folder" : "the folder " + folder;
  switch (barrier) {
    case FileFacts::Barrier::mount:
      return "the file is on a file system mounted read-only: nothing there can be replaced";
    case FileFacts::Barrier::immutable:
      return "the file is immutable or append-only (chattr -i or -a lifts that): it cannot be "
             "replaced";
    case FileFacts::Barrier::folder:
      return "the file is read-only, and so is " + where +
             " for this user: it cannot be "
             "replaced there";
    default: break;
  }
  return "the file is read-only (--force replaces it)";
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Fail(int code, const std::string& context) {
  if (failed) return;
  failed = true;
  brokenPipe = BrokenPipeCode(code);
  badBytes = BadBytesCode(code);
  error = context + FileMessage(code);
}

bool OutputFile::Open(const std::string& path, bool force) {
  if (path == "-") {
    const int code = files.StandardOutput(&handle, &rewritable, &base);
    if (code != 0) Fail(code);
    return code == 0;
  }
  FileFacts facts;
  // Where the way to OUT showed nothing there, no second look: in a folder that many files of
  // a batch go into at once, each look at a name that is not there waits on the others.
  bool missing = false;
  int code = files.Resolve(path, &target, &missing);
  if (code == 0 && !missing) code = files.Inspect(target, &facts);
  if (code != 0) {
    Fail(code);
    return false;
  }
  if (facts.directory) {
    failed = true;
    error = "Is a directory";
    return false;
  }
  if (facts.exists && !facts.regular) {  // a device or a named pipe: written as it is
    code = files.OpenExisting(target, &handle);
    if (code != 0) {
      Fail(code);
      return false;
    }
    ownsHandle = true;
    return true;
  }
  const std::string folder = FolderOf(target);
  if (facts.exists && facts.readOnly && !(force && facts.barrier == FileFacts::Barrier::mode)) {
    failed = true;
    error = ReadOnlyReason(facts.barrier, folder);
    return false;
  }
  // Unnamed where the system can, so that nothing is left even if the process is killed;
  // else a named one, which a stop removes.
  code = files.CreateUnnamed(folder, &handle);
  if (UnsupportedCode(code)) {
    OutputBeingNamed naming;
    code = files.CreateNamed(folder, &handle, &temporary);
    SetStopTemporary(temporary);
  }
  if (code != 0) {
    // The folder is what refuses: say which.
    Fail(code, "cannot create a file in " + (folder == "." ? "the current folder" : folder) + ": ");
    return false;
  }
  ownsHandle = true;
  replacing = true;
  replacesFile = facts.exists;
  rewritable = true;
  return true;
}

bool OutputFile::Flush() {
  if (failed) return false;
  if (!buffer.empty()) {
    const int code = files.Write(handle, buffer.data(), buffer.size());
    if (code != 0) Fail(code);
  }
  buffer.clear();
  return !failed;
}

bool OutputFile::Write(const void* bytes, size_t length) {
  if (failed || handle == noFile) return false;
  if ((length >= directBytes || buffer.size() + length > bufferCapacity) && !Flush()) return false;
  if (length >= directBytes) {
    const int code = files.Write(handle, bytes, length);
    if (code != 0) Fail(code);
    return !failed;
  }
  // The whole buffer once more than a header goes through it: where the system copies the
  // audio, it never does.
  if (buffer.size() + length > smallBytes) buffer.reserve(bufferCapacity);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  buffer.insert(buffer.end(), p, p + length);
  return true;
}

bool OutputFile::Rewrite(uint64_t offset, const void* bytes, size_t length) {
  if (!rewritable || !Flush()) return false;
  const int code = files.WriteAt(handle, base + offset, bytes, length);
  if (code != 0) Fail(code);
  return code == 0;
}

ByteSink::Copy OutputFile::CopyIn(intptr_t from, uint64_t offset, uint64_t length,
                                  uint64_t* copied) {
  *copied = 0;
  if (!replacing) return Copy::refused;  // a device, a pipe, standard output: as they are
  if (!Flush()) return Copy::failed;
  // In steps the system takes in a moment, so that a stop of a run over many files (which
  // does not end the process) is seen soon also where the system copies slowly (through FUSE
  // 1 GiB takes seconds): from 16 MiB, doubled while a step takes under 50 ms (shared blocks
  // take next to none), to 1 GiB.
  uint64_t step = 16u << 20;
  while (*copied < length) {
    if (StopRequested() != 0) {
      Fail(ECANCELED);
      return Copy::failed;
    }
    const uint64_t asked = std::min(step, length - *copied);
    const auto started = std::chrono::steady_clock::now();
    uint64_t done = 0;
    const int code = files.CopyRange(FileHandle(from), offset + *copied, handle, asked, &done);
    *copied += done;
    if (code != 0) {
      if (CopyRefusedCode(code)) return Copy::refused;
      Fail(code);
      return Copy::failed;
    }
    if (done < asked) break;  // the input ends here
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(50)) {
      step = std::min<uint64_t>(step * 2, 1u << 30);
    }
  }
  return Copy::done;
}

uint32_t OutputFile::SharedBlockBytes(intptr_t from) {
  return replacing && !failed ? files.SharedBlockBytes(FileHandle(from), handle) : 0;
}

bool OutputFile::Commit() {
  if (handle == noFile || !Flush()) return false;
  if (!replacing) {
    if (ownsHandle) {
      const int code = files.Close(handle);
      if (code != 0) Fail(code);
    }
    handle = noFile;
    if (!failed) MarkOutputComplete();
    return !failed;
  }
  // What OUT is now (it may have come into being during the run), the result's attributes,
  // then its bytes on the disk where a crash could otherwise leave OUT empty, and only then its
  // name. An unnamed result for an OUT that was not there takes the name only where it is
  // still free, which tells without a look of its own.
  FileFacts facts;
  int code = replacesFile || !temporary.empty() ? files.Inspect(target, &facts) : 0;
  if (code == 0) code = files.KeepAttributes(handle, target, facts.exists);
  if (code == 0 && (facts.exists || syncAlways)) code = files.Sync(handle);
  if (code == 0 && temporary.empty() && !facts.exists) {
    // A new OUT takes its name in one step, only while no file has it: one change of the
    // folder, where a temporary name and a rename are two (many files trimmed into one folder
    // at once wait on each of them).
    int linked = 0;
    {
      OutputBeingNamed naming;  // a stop after this reports the run as done
      linked = files.LinkAs(handle, target, syncAlways);
      if (linked == 0) {
        code = files.Close(handle);
        handle = noFile;
        if (code == 0) MarkOutputComplete();
      }
    }
    if (linked == 0) {
      if (code != 0) {
        files.Remove(target);  // the name is ours, the bytes may not all be in the file
        Fail(code);
      }
      return code == 0;
    }
    if (!NameTakenCode(linked)) {
      Fail(linked);
      return false;
    }
    // Another program made OUT just now: it is replaced as an existing OUT is, unless it is
    // another user's in a shared folder (KeepAttributes and Replace refuse it).
    facts.exists = true;
    code = files.KeepAttributes(handle, target, true);
    if (code == 0) code = files.Sync(handle);
  }
  if (code == 0 && temporary.empty()) {
    OutputBeingNamed naming;  // a stop removes the name as soon as it exists
    code = files.Link(handle, FolderOf(target), &temporary);
    if (code == 0) SetStopTemporary(temporary);
  }
  const int closed = files.Close(handle);
  handle = noFile;
  if (code == 0) code = closed;
  if (code != 0) {
    Fail(code);
    return false;
  }
  {
    // Replaced and known to be, with no stop in between: a stop after this reports the run
    // as done.
    OutputBeingNamed naming;
    // The rename itself is not forced to the disk unless asked for: a crash before the file
    // system commits it leaves the old file, whole, and the new one has reached the disk.
    code = files.Replace(temporary, target, facts.exists, syncAlways);
    if (code == 0) {
      temporary.clear();
      SetStopTemporary("");
      MarkOutputComplete();
    }
  }
  if (code != 0) Fail(code);
  return code == 0;
}

void OutputFile::Abandon() {
  if (ownsHandle && handle != noFile) files.Close(handle);
  handle = noFile;
  if (!temporary.empty()) {
    // A file the folder keeps from us is named, so that it can be removed by hand.
    const int code = files.Remove(temporary);
    if (code != 0) {
      std::fprintf(stderr, "tenvora-gate: cannot remove the temporary file %s: %s\n",
                   Printable(temporary).c_str(), FileMessage(code).c_str());
    }
    SetStopTemporary("");
    temporary.clear();
  }
}

}  // namespace tenvora::tools
