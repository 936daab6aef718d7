// The command line read in the test's own process: each argv to the Options record it gives,
// or to the exit status and the message it ends with, as tables. A word "@NAME" stands for
// NAME in the test's scratch folder ("@" for the folder itself).
#include "tools/cli/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace tenvora::tools {
namespace {

using Words = std::vector<std::string>;

// Every field of `o`, so that a case names what it changes and any other field that moves shows.
std::string Describe(const Options& o) {
  std::ostringstream text;
  // The kind is cast to a number and the flags print as 0 or 1. The value prints with six
  // significant digits at most, and the text beside it keeps the level as typed.
  text << "input=" << o.input << " output=" << o.output << " plot=" << o.plot
       << " threshold=" << int(o.threshold.kind) << ":" << o.threshold.value << ":"
       << o.threshold.text << " buffer=" << o.bufferMs << " keep=" << o.keepMs
       << " minSound=" << o.minSoundMs << " end=" << o.trimEnd << " keepGiven=" << o.keepGiven
       << " minSoundGiven=" << o.minSoundGiven << " dryRun=" << o.dryRun << " json=" << o.json
       << " quiet=" << o.quiet << " allowEmpty=" << o.allowEmpty << " force=" << o.force
       << " sync=" << o.sync << " outputDir=" << o.outputDir << " inPlace=" << o.inPlace
       << " jobs=" << o.jobs << " inputs=";
  for (const std::string& input : o.inputs) text << input << ",";
  // No case here sets inBatch, so the comparison also demands that parsing leaves it at its
  // default.
  text << " inBatch=" << o.inBatch;
  return text.str();
}

// Fixture that turns a row of words into a call of ParseArguments. dir, Path and Put come from the
// base class; Parse returns what it learned by value, so the calls share no options.
class OptionsTest : public testing_support::ScratchFolderTest {
 protected:
  struct Parsed {
    // -1 when the options are accepted and the run may go on, otherwise the status to end with:
    // exitUsage for a refusal, exitOk after help or version.
    int status;
    Options options;
    std::string out, err;
  };
  std::string Word(const std::string& word) const {
    if (word == "@") return dir.string();
    // The size test comes before word[0], so the empty word of the "-t", "" case passes through
    // unchanged. A leading "@" alone counts: "--plot=@x" would stay as written.
    return word.size() > 1 && word[0] == '@' ? Path(word.substr(1)) : word;
  }
  Parsed Parse(const Words& words) const {
    Words arguments = {"tenvora-gate"};
    for (const std::string& word : words) arguments.push_back(Word(word));
    // The pointers lead into the strings of `arguments`, so that vector must be complete before
    // the first is taken: a later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    Parsed parsed{0, {}, "", ""};
    // GoogleTest allows one capture of a stream at a time, so both are taken back right after the
    // call; otherwise the next Parse could not start its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.status = ParseArguments(int(argv.size()), argv.data(), &parsed.options);
    parsed.err = testing::internal::GetCapturedStderr();
    parsed.out = testing::internal::GetCapturedStdout();
    return parsed;
  }
  // Label for a failing case. The brackets keep blanks and empty words visible: {"-t", " 5"} reads
  // "[-t][ 5]".
  static std::string Joined(const Words& words) {
    std::string joined;
    for (const std::string& word : words) joined += "[" + word + "]";
    return joined;
  }
};

TEST_F(OptionsTest, EachCommandLineGivesItsOptions) {
  // This test does not create x/a.wav or y/b.wav, yet the batch cases accept them: parsing does
  // not demand that inputs exist. Nor is a.wav, already in the folder where the output for x/a.wav
  // would go, a reason to refuse.
  Put("a.wav", "");
  const struct {
    Words words;
    std::function<void(Options&)> change;  // to the defaults
  } cases[] = {
      {{"in.wav", "out.wav"}, [](Options& o) { o.input = "in.wav", o.output = "out.wav"; }},
      {{"in.wav"}, [](Options& o) { o.input = "in.wav", o.dryRun = true; }},
      {{"-n", "in.wav", "out.wav"},
       [](Options& o) { o.input = "in.wav", o.output = "out.wav", o.dryRun = true; }},
      {{"-t", "500", "in.wav"},
       [](Options& o) {
         // One file name and no output turns dryRun on without -n. The threshold is a kind, a
         // number in the unit of that kind and the word as typed; ThresholdUnits converts the
         // number to sample units.
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::units, 500, "500"};
       }},
      {{"-t", "+500", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::units, 500, "+500"};
       }},
      {{"-t-30dB", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::decibels, -30, "-30dB"};
       }},
      {{"-t", "-30dB", "in.wav"},
       [](Options& o) {
         // A value in the next word may begin with a dash: -t claims "-30dB" before it can be read
         // as a cluster of short options.
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::decibels, -30, "-30dB"};
       }},
      {{"--threshold=-30dB", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::decibels, -30, "-30dB"};
       }},
      {{"--threshold", "-30.5dBFS", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true,
         o.threshold = {Threshold::decibels, -30.5, "-30.5dBFS"};
       }},
      {{"-t", "0db", "in.wav"},
       [](Options& o) {
         // The unit is accepted in lower case as well. 0 dB is full scale, and a level above it,
         // such as 5dB, is refused.
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::decibels, 0, "0db"};
       }},
      {{"-t", "0.5%", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::percent, 0.5, "0.5%"};
       }},
      {{"-t", "auto", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.threshold = {Threshold::automatic, -40, "auto"};
       }},
      {{"-qn", "in.wav"}, [](Options& o) { o.input = "in.wav", o.dryRun = o.quiet = true; }},
      {{"-qt500", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = o.quiet = true,
         o.threshold = {Threshold::units, 500, "500"};
       }},
      {{"-qt", "500", "in.wav"},
       [](Options& o) {
         // Nothing follows t in its own word, so the value comes from the next one; the result
         // equals that of -qt500.
         o.input = "in.wav", o.dryRun = o.quiet = true,
         o.threshold = {Threshold::units, 500, "500"};
       }},
      {{"-b1", "in.wav"}, [](Options& o) { o.input = "in.wav", o.dryRun = true, o.bufferMs = 1; }},
      {{"--buffer-ms=2000", "in.wav"},
       [](Options& o) { o.input = "in.wav", o.dryRun = true, o.bufferMs = 2000; }},
      {{"--keep", "0", "--min-sound", "150", "in.wav"},
       [](Options& o) {
         // keepGiven and minSoundGiven record that the option was named, so an explicit 0 can be
         // told from no option at all.
         o.input = "in.wav", o.dryRun = true, o.keepMs = 0, o.keepGiven = true;
         o.minSoundMs = 150, o.minSoundGiven = true;
       }},
      {{"--keep=60000", "in.wav"},
       [](Options& o) {
         o.input = "in.wav", o.dryRun = true, o.keepMs = 60000, o.keepGiven = true;
       }},
      {{"--end", "--json", "--force", "--allow-empty", "--sync", "in.wav", "out.wav"},
       [](Options& o) {
         o.input = "in.wav", o.output = "out.wav";
         o.trimEnd = o.json = o.force = o.allowEmpty = o.sync = true;
       }},
      {{"--plot", "p.svg", "in.wav"},
       [](Options& o) { o.input = "in.wav", o.dryRun = true, o.plot = "p.svg"; }},
      {{"--", "-take.wav", "out.wav"},
       [](Options& o) { o.input = "-take.wav", o.output = "out.wav"; }},
      {{"-", "-"}, [](Options& o) { o.input = "-", o.output = "-"; }},
      {{"-o", "@", "@x/a.wav", "@y/b.wav"},
       [&](Options& o) {
         // With -o both names are inputs, kept in the order given; the last is not taken as the
         // output.
         o.outputDir = dir.string(), o.inputs = {Path("x/a.wav"), Path("y/b.wav")};
       }},
      {{"-j4", "--output-dir", "@", "@x/a.wav"},
       [&](Options& o) { o.outputDir = dir.string(), o.jobs = 4, o.inputs = {Path("x/a.wav")}; }},
      {{"--in-place", "-j", "256", "@a.wav", "@b.wav"},
       [&](Options& o) {
         o.inPlace = true, o.jobs = 256, o.inputs = {Path("a.wav"), Path("b.wav")};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    const Parsed parsed = Parse(c.words);
    EXPECT_EQ(parsed.status, -1) << parsed.err;
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, "");
    Options expected;
    c.change(expected);
    EXPECT_EQ(Describe(parsed.options), Describe(expected));
  }
}

TEST_F(OptionsTest, EachRefusalEndsWithItsStatusAndSaysWhy) {
  // Both files must exist for some rows to meet the refusal they expect: -o @a.wav needs a file
  // that is not a folder, and @a.wav with @./a.wav needs one file under two spellings.
  Put("a.wav", "");
  Put("in.wav", "");
  // Upper limits are tested one step past what the table above accepts: -b 2001 after 2000, --keep
  // 60001 after 60000, -j 257 after 256. Several threshold rows hold spellings that strtod would
  // take, such as 0x10, 1e3 and inf.
  const struct {
    Words words;
    // A part is enough because the full text may hold the scratch folder's path. The newline in
    // "unknown option --bogus\n" shows that the "=1" typed after the name is not echoed.
    const char* message;  // what the usage error says, in part
  } cases[] = {
      {{}, "expected IN.wav [OUT.wav]"},
      {{"a", "b", "c"}, "expected IN.wav [OUT.wav]"},
      {{"--bogus", "in.wav"}, "unknown option --bogus\n"},
      {{"--bogus=1", "in.wav"}, "unknown option --bogus\n"},
      {{"-x", "in.wav"}, "unknown option -x"},
      {{"-qx", "in.wav"}, "unknown option -x"},
      {{"--bad\x1bname"}, "unknown option --bad\\x1bname"},
      {{"--json=yes", "in.wav"}, "option --json takes no value"},
      {{"-t"}, "-t needs a level"},
      {{"--threshold"}, "--threshold needs a level"},
      {{"in.wav", "--plot"}, "--plot needs the name of an SVG file to write"},
      {{"-o"}, "-o needs a folder"},
      {{"-j"}, "-j needs a number of files"},
      {{"--keep"}, "--keep needs a length in milliseconds"},
      {{"-t", "0x10", "in.wav"}, "threshold '0x10' is neither a peak in sample units"},
      {{"-t", "1e3", "in.wav"}, "threshold '1e3' is neither"},
      {{"-t", "inf", "in.wav"}, "threshold 'inf' is neither"},
      {{"-t", " 5", "in.wav"}, "threshold ' 5' is neither"},
      {{"-t", "", "in.wav"}, "threshold '' is neither"},
      {{"-t", "5dB", "in.wav"}, "threshold '5dB' is neither"},
      {{"-t", "101%", "in.wav"}, "threshold '101%' is neither"},
      {{"-t", "1.5", "in.wav"}, "threshold '1.5' is neither"},
      {{"-t", "-5", "in.wav"}, "threshold '-5' is neither"},
      {{"-t", "8388609", "in.wav"}, "threshold '8388609' is neither"},
      {{"-t", "5 dB", "in.wav"}, "threshold '5 dB' is neither"},
      {{"-b", "0", "in.wav"}, "buffer length '0' is not a whole number from 1 to 2000"},
      {{"-b", "2001", "in.wav"}, "buffer length '2001' is not"},
      {{"-b", "1.5", "in.wav"}, "buffer length '1.5' is not"},
      {{"-b", "+5", "in.wav"}, "buffer length '+5' is not"},
      {{"--keep", "60001", "in.wav"},
       "--keep '60001' is not a whole number of milliseconds from 0 to 60000"},
      {{"--min-sound", "-1", "in.wav"}, "--min-sound '-1' is not a whole number of milliseconds"},
      {{"--plot", "-", "in.wav"}, "--plot needs the name of an SVG file to write"},
      {{"--plot=", "in.wav"}, "--plot needs the name of an SVG file to write"},
      {{"--plot", "@in.wav", "@in.wav", "@out.wav"}, ".wav is the input"},
      {{"--plot", "@out.wav", "@in.wav", "@out.wav"}, ".wav is the output"},
      {{"-j", "4", "in.wav", "out.wav"}, "-j is for many files: with -o DIR or --in-place"},
      {{"-j", "0", "-o", "@", "@x/a.wav"}, "jobs '0' is not a whole number from 1 to 256"},
      {{"-j", "257", "-o", "@", "@x/a.wav"}, "jobs '257' is not"},
      {{"-j", "2x", "-o", "@", "@x/a.wav"}, "jobs '2x' is not"},
      {{"-o", "@", "--in-place", "@x/a.wav"}, "-o DIR and --in-place exclude each other"},
      {{"-o", "@"}, "expected IN.wav... after -o DIR or --in-place"},
      {{"-o", "@", "-n", "@x/a.wav"}, "--dry-run is for one file: not with -o DIR or --in-place"},
      {{"--in-place", "--plot", "p.svg", "@a.wav"}, "--plot is for one file"},
      {{"--in-place", "-", "@a.wav"}, "standard input cannot be one of many files"},
      {{"-o", "@missing", "@x/a.wav"}, "missing: no such folder (make it first: mkdir -p "},
      {{"-o", "@a.wav", "@x/b.wav"}, "a.wav is not a folder"},
      {{"-o", "@", "@x/a.wav", "@y/a.wav"}, "have the same name: both would be written to"},
      {{"-o", "@", "@a.wav"}, "already: its output there would replace it"},
      {{"--in-place", "@a.wav", "@./a.wav"}, "are the same file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.words));
    const Parsed parsed = Parse(c.words);
    EXPECT_EQ(parsed.status, exitUsage);
    EXPECT_EQ(parsed.err.rfind("tenvora-gate: ", 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
    const std::string hint = "\nTry 'tenvora-gate --help' for more information.\n";
    // Compares the end of the message. Without the min, a message shorter than the hint would make
    // the start wrap below zero, and substr would throw instead of letting this check fail.
    EXPECT_EQ(parsed.err.substr(parsed.err.size() - std::min(parsed.err.size(), hint.size())),
              hint);
    EXPECT_EQ(parsed.out, "");
  }
}

TEST_F(OptionsTest, HelpAndVersionEndTheRunWell) {
  // Help is given with a file name after it, and also as the last letter of a cluster.
  for (const Words& words : {Words{"-h"}, Words{"--help", "in.wav"}, Words{"-qh"}}) {
    SCOPED_TRACE(Joined(words));
    const Parsed help = Parse(words);
    EXPECT_EQ(help.status, exitOk);
    EXPECT_EQ(help.out.rfind("usage: tenvora-gate [options] IN.wav OUT.wav\n", 0), 0u);
    EXPECT_NE(help.out.find("Exit status: 0 done"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
  // --version ends the reading before --bogus is refused.
  const Parsed version = Parse({"--version", "--bogus"});
  EXPECT_EQ(version.status, exitOk);
  EXPECT_EQ(version.out, std::string("tenvora-gate ") + TENVORA_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

TEST(ThresholdUnitsTest, TheThresholdInTheFormatsUnitsIsNeverLooserThanAsked) {
  // Decibels and percent are shares of full scale, 2^(bits-1), rounded up. -40 dB is 0.01 of it:
  // 327.68 gives 328 at 16 bits, 1.28 gives 2 at 8 bits, 83886.08 gives 83887 at 24 bits. Sample
  // units are taken as they are up to full scale, so 200 does not apply at 8 bits, where full
  // scale is 128.
  const struct {
    const char* name;
    Threshold threshold;
    uint16_t bits;
    bool applies;
    // Compared only where applies is true.
    int32_t units;
  } cases[] = {
      {"-40 dBFS, 16 bits", {Threshold::decibels, -40, "-40dB"}, 16, true, 328},
      {"-40 dBFS, 8 bits", {Threshold::decibels, -40, "-40dB"}, 8, true, 2},
      {"-40 dBFS, 24 bits", {Threshold::decibels, -40, "-40dB"}, 24, true, 83887},
      {"0 dBFS, 16 bits", {Threshold::decibels, 0, "0dB"}, 16, true, 32768},
      {"1 %, 16 bits", {Threshold::percent, 1, "1%"}, 16, true, 328},
      {"0 %, 16 bits", {Threshold::percent, 0, "0%"}, 16, true, 0},
      {"100 %, 8 bits", {Threshold::percent, 100, "100%"}, 8, true, 128},
      {"500 units, 16 bits", {Threshold::units, 500, "500"}, 16, true, 500},
      {"full scale in units, 16 bits", {Threshold::units, 32768, "32768"}, 16, true, 32768},
      {"past full scale in units, 16 bits", {Threshold::units, 32769, "32769"}, 16, false, 0},
      {"past full scale in units, 8 bits", {Threshold::units, 200, "200"}, 8, false, 0},
      {"auto, never from the text", {Threshold::automatic, -40, "auto"}, 16, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavFormat format;
    format.bitsPerSample = c.bits;
    int32_t units = 0;
    EXPECT_EQ(ThresholdUnits(c.threshold, format, &units), c.applies);
    if (c.applies) {
      EXPECT_EQ(units, c.units);
    }
  }
}

TEST(BatchOutputTest, EachInputGoesIntoTheFolderUnderItsOwnNameOrStaysInPlace) {
  Options into;
  into.outputDir = "trimmed";
  // The input's own folder is dropped. This is why -o refuses two inputs with the same name from
  // different folders: both would land on one output.
  EXPECT_EQ(BatchOutput(into, "takes/one.wav"), "trimmed/one.wav");
  EXPECT_EQ(BatchOutput(into, "one.wav"), "trimmed/one.wav");
  // A slash already at the end is not doubled, and an absolute input loses its path too.
  into.outputDir = "trimmed/";
  EXPECT_EQ(BatchOutput(into, "/takes/one.wav"), "trimmed/one.wav");
  Options inPlace;
  inPlace.inPlace = true;
  EXPECT_EQ(BatchOutput(inPlace, "takes/one.wav"), "takes/one.wav");
}

}  // namespace
}  // namespace tenvora::tools
