// A folder of a test's own, for the tool's tests that work on real files: made under the
// system's temporary folder, named after the test and the process (so parallel runs of one
// suite never meet), and removed with everything in it when the test ends, also what the test
// left read-only. ScratchFolderTest is the fixture; a fixture that derives from another one
// holds a ScratchFolder instead.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace tenvora::testing_support {

class ScratchFolder {
 public:
  using Bytes = std::vector<uint8_t>;

  // Made as the running test starts (a fixture's members are made once its test is known).
  ScratchFolder() : dir(std::filesystem::temp_directory_path() / Name()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
  }
  ~ScratchFolder() {
    // Whatever the test made unwritable would stop the removal.
    std::error_code ignored;
    namespace fs = std::filesystem;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(dir, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->is_directory(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(dir, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  Bytes Read(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  std::string Text(const std::string& name) const {
    const Bytes bytes = Read(name);
    return std::string(bytes.begin(), bytes.end());
  }
  // The names in the folder (or in its subfolder `folder`), sorted.
  std::vector<std::string> Listing(const std::string& folder = "") const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::filesystem::path dir;

 private:
  static std::string Name() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
    const int process = _getpid();
#else
    const int process = int(::getpid());
#endif
    std::string name = "tenvora-" + std::string(test ? test->test_suite_name() : "test") + "-" +
                       std::to_string(process) + "-" + (test ? test->name() : "");
    // Parameterized tests have a '/' in their names.
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }
};

class ScratchFolderTest : public testing::Test, public ScratchFolder {};

}  // namespace tenvora::testing_support
