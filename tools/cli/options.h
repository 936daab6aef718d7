// tenvora-gate's command line: parsed and checked in full before any file is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/wav/wav_file.h"

namespace tenvora::tools {

// exitNoSound: the gate never opened (and a file OUT that was there is left as it was).
// exitNoSuggestion: -t auto found no threshold to stand by (and wrote nothing).
enum ExitCode {
  exitOk = 0,
  exitFailed = 1,
  exitUsage = 2,
  exitBadInput = 3,
  exitNoSound = 4,
  exitNoSuggestion = 5,
};

// The longest --keep and --min-sound: what a run may hold of the audio stays bounded.
constexpr uint32_t longestTrimMs = 60000;
// The pre-roll a run keeps unless told otherwise: a soft first consonant rises through some
// 150 ms of speech before it reaches -40 dBFS (measured on recorded prompts), so the default cut
// keeps every word; --keep 0 is the filter's bare cut at the buffer that opens the gate.
constexpr uint32_t defaultKeepMs = 200;

// The threshold as the user wrote it: a peak in sample units, a level in dBFS or a percentage
// of full scale. Its value in sample units depends on the input's bit depth.
struct Threshold {
  // automatic: the suggestion's, found by a first run over the input.
  enum Kind { units, decibels, percent, automatic } kind = decibels;
  double value = -40;
  std::string text = "-40dB";
};

struct Options {
  std::string input, output;  // output empty: analyse only
  std::string plot;           // --plot FILE.svg: the picture of the levels; empty: none
  Threshold threshold;
  uint32_t bufferMs = 20;
  uint32_t keepMs = defaultKeepMs;  // --keep: kept before the opening buffer (and after the end)
  uint32_t minSoundMs = 0;          // --min-sound: how long the sound must stay at the threshold
  bool trimEnd = false;             // --end: trim the quiet tail too
  bool keepGiven = false;           // --keep and --min-sound were asked for: -t auto leaves them
  bool minSoundGiven = false;
  bool dryRun = false;
  bool json = false;
  bool quiet = false;
  bool allowEmpty = false;  // --allow-empty: replace OUT even when the gate never opens
  bool force = false;       // --force: replace a read-only OUT
  bool sync = false;        // --sync: force a new OUT to the disk as well
  // Many files in one run: -o DIR (each IN into DIR under its own name) or --in-place, with
  // `jobs` files at a time (-j N; 0: one per core). `inputs` holds the INs.
  std::string outputDir;
  bool inPlace = false;
  unsigned jobs = 0;
  std::vector<std::string> inputs;
  bool ManyFiles() const { return inPlace || !outputDir.empty(); }
  // This run is one file of a batch: no progress bar, no report of its own.
  bool inBatch = false;
};

// Parses `argv`. Answers -1 when the run goes ahead, else the exit code to end with (after
// printing the help, the version or a usage error).
int ParseArguments(int argc, char** argv, Options* options);

// The threshold in the sample units of `format`: never looser than asked, so a level in dBFS
// or percent becomes the smallest sample value at or above it. False when a peak in units
// lies beyond the format's full scale.
bool ThresholdUnits(const Threshold& threshold, const WavFormat& format, int32_t* units);

// The output of `input` in a run of many files: DIR/its name, or itself in place.
std::string BatchOutput(const Options& options, const std::string& input);

// Prints a usage error and answers exitUsage.
int UsageError(const std::string& message);

}  // namespace tenvora::tools
