// One run of the tool in the test's own process, through its steps: the statuses and messages
// of a run that cannot start, and what a run that goes through leaves and reports.
#include "tools/cli/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tests/support/scratch_folder.h"
#include "tools/wav/riff_bytes.h"

namespace tenvora::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t rate = 8000;
constexpr uint32_t quietFrames = 4000;  // 25 buffers of 20 ms
constexpr uint32_t soundFrames = 4000;
constexpr uint32_t leadInBytes = quietFrames * 2;

// 16-bit mono: a silent lead-in, then a square wave at 10000.
Bytes Take() {
  testing_support::Wav wav;
  wav.channels = 1;
  wav.rate = rate;
  wav.audio.assign(leadInBytes, 0);
  for (uint32_t i = 0; i < soundFrames; ++i) {
    testing_support::Put16(wav.audio, (i / 10) % 2 ? 10000 : uint16_t(-10000));
  }
  return wav.File();
}

class RunTest : public testing_support::ScratchFolderTest {
 protected:
  void SetUp() override { Write("in.wav", Take()); }
  std::string In() const { return Path("in.wav"); }
  std::string Out() const { return Path("out.wav"); }

  // Runs the arguments after the program's name, as a file of a batch would: the report and
  // the messages come back instead of being printed. -1 where the arguments do not parse.
  // The run of the command line `arguments`, after --keep 0: these runs look at the steps of
  // a run, not at the default pre-roll, so the cut is the filter's own.
  int Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--keep", "0"});
    std::vector<char*> argv{const_cast<char*>("tenvora-gate")};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    Options options;
    if (ParseArguments(int(argv.size()), argv.data(), &options) >= 0) return -1;
    report = Report();
    reported = false;
    messages.clear();
    SendMessagesTo(&messages);
    const int status = RunOne(options, &report, &reported);
    SendMessagesTo(nullptr);
    return status;
  }

  Report report;
  bool reported = false;
  std::string messages;
};

TEST_F(RunTest, ARunThatCannotStartSaysWhyAndWritesNothing) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* message;  // what the run says, in part; null: nothing
  } cases[] = {
      {"a missing input", {"missing.wav", "OUT"}, exitBadInput, "cannot read"},
      {"a picture in a missing folder", {"--plot", "PLOT", "IN", "OUT"}, exitUsage, "cannot write"},
      {"a threshold above full scale", {"-t", "40000", "IN", "OUT"}, exitUsage, nullptr},
      {"an input that is no WAV file", {"OUT", "OUT2"}, exitBadInput, "not a WAV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument == "IN") argument = In();
      if (argument == "OUT") argument = Out();
      if (argument == "OUT2") argument = Path("out2.wav");
      if (argument == "missing.wav") argument = Path("missing.wav");
      if (argument == "PLOT") argument = Path("no/p.svg");
    }
    std::ofstream(Out(), std::ios::binary) << "not a WAV file";
    EXPECT_EQ(Run(arguments), c.status);
    EXPECT_FALSE(reported);
    if (c.message != nullptr) {
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
    EXPECT_EQ(Text("out.wav"), "not a WAV file");
    EXPECT_FALSE(fs::exists(Path("out2.wav")));
  }
}

TEST_F(RunTest, ARunDropsTheLeadInAndReportsIt) {
  ASSERT_EQ(Run({In(), Out()}), exitOk) << messages;
  ASSERT_TRUE(reported);
  EXPECT_TRUE(report.opened);
  EXPECT_EQ(report.Dropped(), leadInBytes);
  EXPECT_EQ(report.written, soundFrames * 2);
  const Bytes in = Read("in.wav"), out = Read("out.wav");
  ASSERT_EQ(out.size(), 44 + soundFrames * 2);
  EXPECT_TRUE(std::equal(out.begin() + 44, out.end(), in.begin() + 44 + leadInBytes));
  EXPECT_EQ(Le32(&out[40]), soundFrames * 2);
}

TEST_F(RunTest, AnAnalysisWritesNothingAndSuggests) {
  ASSERT_EQ(Run({"-n", In()}), exitOk) << messages;
  ASSERT_TRUE(reported);
  EXPECT_TRUE(report.dryRun);
  EXPECT_TRUE(report.suggests);
  EXPECT_EQ(report.Dropped(), leadInBytes);
  EXPECT_EQ(report.written, soundFrames * 2);  // what OUT would hold
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(RunTest, AGateThatNeverOpensLeavesAnOutputThatIsThere) {
  std::ofstream(Out(), std::ios::binary) << "kept";
  ASSERT_EQ(Run({"-t", "20000", In(), Out()}), exitNoSound) << messages;
  ASSERT_TRUE(reported);
  EXPECT_FALSE(report.opened);
  EXPECT_TRUE(report.outputLeftAsItWas);
  EXPECT_EQ(Text("out.wav"), "kept");
  // Asked to, it replaces it with the empty result.
  ASSERT_EQ(Run({"-t", "20000", "--allow-empty", In(), Out()}), exitNoSound) << messages;
  EXPECT_FALSE(report.outputLeftAsItWas);
  EXPECT_EQ(Read("out.wav").size(), 44u);
}

}  // namespace
}  // namespace tenvora::tools
