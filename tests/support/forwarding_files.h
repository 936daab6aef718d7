// The system's file calls behind the tool's seam (tools/system/file_system.h), forwarded as
// they are: a fake derives from ForwardingFiles and overrides only the call it changes. Each
// call asks Before(its name) first, where a fake that records or fails every call does so.
#pragma once

#include <cstdint>
#include <string>

#include "tools/system/file_system.h"

namespace tenvora::testing_support {

class ForwardingFiles : public tools::FileSystem {
 public:
  using FileFacts = tools::FileFacts;
  using FileHandle = tools::FileHandle;

  int Resolve(const std::string& path, std::string* target, bool* missing) override {
    return Forward("Resolve", [&] { return real.Resolve(path, target, missing); });
  }
  int Inspect(const std::string& path, FileFacts* facts) override {
    return Forward("Inspect", [&] { return real.Inspect(path, facts); });
  }
  int StandardOutput(FileHandle* file, bool* rewritable, uint64_t* at) override {
    return Forward("StandardOutput", [&] { return real.StandardOutput(file, rewritable, at); });
  }
  int OpenExisting(const std::string& path, FileHandle* file) override {
    return Forward("OpenExisting", [&] { return real.OpenExisting(path, file); });
  }
  int CreateUnnamed(const std::string& folder, FileHandle* file) override {
    return Forward("CreateUnnamed", [&] { return real.CreateUnnamed(folder, file); });
  }
  int CreateNamed(const std::string& folder, FileHandle* file, std::string* temporary) override {
    return Forward("CreateNamed", [&] { return real.CreateNamed(folder, file, temporary); });
  }
  int Write(FileHandle file, const void* bytes, size_t length) override {
    return Forward("Write", [&] { return real.Write(file, bytes, length); });
  }
  int WriteAt(FileHandle file, uint64_t offset, const void* bytes, size_t length) override {
    return Forward("WriteAt", [&] { return real.WriteAt(file, offset, bytes, length); });
  }
  int KeepAttributes(FileHandle file, const std::string& target, bool exists) override {
    return Forward("KeepAttributes", [&] { return real.KeepAttributes(file, target, exists); });
  }
  int Sync(FileHandle file) override {
    return Forward("Sync", [&] { return real.Sync(file); });
  }
  int CopyRange(FileHandle from, uint64_t offset, FileHandle to, uint64_t length,
                uint64_t* copied) override {
    return Forward("CopyRange", [&] { return real.CopyRange(from, offset, to, length, copied); });
  }
  // Answers no code: Before is told of it, and cannot make it fail.
  uint32_t SharedBlockBytes(FileHandle from, FileHandle to) override {
    Before("SharedBlockBytes");
    return real.SharedBlockBytes(from, to);
  }
  int Link(FileHandle file, const std::string& folder, std::string* temporary) override {
    return Forward("Link", [&] { return real.Link(file, folder, temporary); });
  }
  int LinkAs(FileHandle file, const std::string& target, bool durable) override {
    return Forward("LinkAs", [&] { return real.LinkAs(file, target, durable); });
  }
  int Close(FileHandle file) override {
    return Forward("Close", [&] { return real.Close(file); });
  }
  int Replace(const std::string& temporary, const std::string& target, bool exists,
              bool durable) override {
    return Forward("Replace", [&] { return real.Replace(temporary, target, exists, durable); });
  }
  int Remove(const std::string& temporary) override {
    return Forward("Remove", [&] { return real.Remove(temporary); });
  }

 protected:
  // Called before the call `name` is forwarded: a code other than 0 is its answer instead.
  virtual int Before(const char* /*name*/) { return 0; }

  tools::FileSystem& real = tools::SystemFiles();

 private:
  template <typename Call>
  int Forward(const char* name, Call call) {
    const int code = Before(name);
    return code != 0 ? code : call();
  }
};

}  // namespace tenvora::testing_support
