// What the tests of tenvora-gate as a user runs it share: a scratch folder of each test's own
// (scratch_folder.h), and the tool (the program TENVORA_GATE names) run in it through the shell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/scratch_folder.h"

namespace tenvora::testing_support {

struct ToolRun {
  int status;
  std::string out, err;
};

class ToolFolderTest : public ScratchFolderTest {
 protected:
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

  // Options every run of Tool() starts with: "--keep 0 " where a test looks at the filter's
  // bare cut at the buffer that opens the gate rather than at the default pre-roll.
  std::string fixedOptions;
};

// A ToolFolderTest whose runs look at the cut the gate makes: the filter's bare cut at the buffer
// that opens the gate (--keep 0), without the default pre-roll (which speech_corpus_test holds
// to recorded speech).
class BareCutToolTest : public ToolFolderTest {
 protected:
  BareCutToolTest() { fixedOptions = "--keep 0 "; }
};

}  // namespace tenvora::testing_support
