// What the tests of tenvora-gate as a user runs it share: a folder of each test's own, the files
// written and read there, and the tool (the program TENVORA_GATE names) run in it through the
// shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tenvora::testing_support {

struct ToolRun {
  int status;
  std::string out, err;
};

class ToolFolderTest : public testing::Test {
 protected:
  using Bytes = std::vector<uint8_t>;

  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          (std::string("tenvora-") + test->test_suite_name() + "-" + std::to_string(::getpid()) +
           "-" + test->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
  }
  std::string Text(const std::string& name) const {
    const Bytes bytes = Read(name);
    return std::string(bytes.begin(), bytes.end());
  }
  // Runs `command` in the folder through the shell; answers its exit status.
  int Shell(const std::string& command) const {
    const int status = std::system(("cd '" + dir.string() + "' && " + command).c_str());
    return status == -1 || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
  }
  // Runs the tool in the folder through the shell: `arguments` may hold redirections. With
  // `intoPipe` its standard output is a pipe rather than a file; with `pipeIn` the named file
  // reaches its standard input through a pipe; `before` runs in the tool's shell first (a
  // limit to set).
  ToolRun Tool(const std::string& arguments, bool intoPipe = false, const std::string& pipeIn = "",
               const std::string& before = "") const {
    const std::string tool = before + (pipeIn.empty() ? "" : "cat '" + pipeIn + "' | ") +
                             std::string(TENVORA_GATE) + " " + fixedOptions + arguments +
                             " 2>stderr.txt";
    Shell(intoPipe ? "{ " + tool + "; echo $? >status.txt; } | cat >stdout.txt"
                   : tool + " >stdout.txt; echo $? >status.txt");
    return {std::stoi(Text("status.txt")), Text("stdout.txt"), Text("stderr.txt")};
  }

  std::filesystem::path dir;
  // Options every run of Tool() starts with: "--keep 0 " where a test looks at the filter's
  // bare cut at the buffer that opens the gate rather than at the default pre-roll.
  std::string fixedOptions;
};

}  // namespace tenvora::testing_support
