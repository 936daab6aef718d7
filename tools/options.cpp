/*
 * Turns the command line into Options and, once the input's format is known, the threshold into
 * sample units. ParseArguments walks the arguments in order and stops at the first error, help or
 * version; after the walk it settles the files and checks the picture's name against them.
 * ParseThreshold stores only a value and its kind, since dBFS and percent depend on the file's
 * format; ThresholdUnits does that conversion later.
 */
#include "tools/options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "gate/levels.h"

namespace tenvora::tools {

namespace {

constexpr char version[] = "1.0.0.4";
// The widest bound, used while no format is known; ThresholdUnits checks sample units again
// against the file's own full scale.
constexpr double largestFullScale = 8388608;  // 24 bits

const char usage[] =
    "usage: tenvora-gate [options] IN.wav OUT.wav\n"
    "       tenvora-gate [options] IN.wav           (analyse only; same as --dry-run)\n"
    "\n"
    "Drops the quiet lead-in of IN.wav: everything before the first buffer whose peak reaches\n"
    "the threshold on either channel. The rest is written to OUT.wav unchanged, metadata\n"
    "chunks included. Either file may be - for standard input or output; OUT.wav may be\n"
    "IN.wav (it is replaced only by the complete result).\n"
    "\n"
    "options:\n"
    "  -t, --threshold LEVEL  peak that opens the gate: in the file's own sample units\n"
    "                         (500), in dBFS with a dB suffix (-40dB) or in percent of\n"
    "                         full scale (1%); default -40dB\n"
    "  -b, --buffer-ms MS     length of the buffers the gate decides on, 1 to 2000 ms;\n"
    "                         the trimming granularity; default 20\n"
    "  -n, --dry-run          analyse only: report where the lead-in ends and suggest a\n"
    "                         threshold, write nothing\n"
    "      --plot FILE.svg    draw the peak of every buffer, the threshold and the cut\n"
    "      --json             report as JSON\n"
    "  -q, --quiet            no report\n"
    "  -h, --help             this text\n"
    "      --version          the version\n"
    "\n"
    "Audio: PCM (or extensible PCM) of 8, 16 or 24 bits in 1 or 2 channels, in RIFF WAVE\n"
    "or RF64 files.\n"
    "Exit status: 0 done, 1 failure while running, 2 bad usage, 3 input not usable,\n"
    "128 + N stopped by signal N.\n";

// "500", "-40dB" or "1%"; false when it is none of them.
bool ParseThreshold(const std::string& text, Threshold* threshold) {
  // strtod would skip leading white space, so it is refused before the number is read.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The first test catches text without a number, the second inf, nan and numbers too large for a
  // double, such as 1e999.
  if (end == text.c_str() || !std::isfinite(value)) return false;
  // Whatever follows the number is the unit, so "-40 dB" with a space is refused.
  const std::string unit = end;
  threshold->text = text;
  threshold->value = value;
  if (unit == "dB" || unit == "db" || unit == "dBFS" || unit == "dbfs") {
    threshold->kind = Threshold::kDecibels;
    return value <= 0;
  }
  if (unit == "%") {
    threshold->kind = Threshold::kPercent;
    return value >= 0 && value <= 100;
  }
  threshold->kind = Threshold::kUnits;
  // A fraction such as 500.5 is refused, so the cast to an integer in ThresholdUnits loses
  // nothing.
  return unit.empty() && value >= 0 && value <= largestFullScale && value == std::floor(value);
}

bool ParseBufferMs(const std::string& text, uint32_t* ms) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Trailing text such as 20ms is refused; a number too large for long comes back as the limit of
  // long and fails the range test.
  if (text.empty() || *end != 0 || value < long(shortestBufferMs) || value > long(longestBufferMs))
    return false;
  *ms = uint32_t(value);
  return true;
}

}  // namespace

// Returns the exit status, so a caller can report and leave in one statement. The message goes to
// stderr because stdout may carry the audio.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "tenvora-gate: %s\n%s", message.c_str(),
               "Try 'tenvora-gate --help' for more information.\n");
  return kUsage;
}

// Returns -1 when the run should go on, otherwise the status to exit with: kOk after help or
// version, kUsage after an error.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of an option given as "--name=VALUE" or as the next argument.
    auto value = [&](const char* longName, std::string* out) {
      const std::string prefix = std::string(longName) + "=";
      if (arg.rfind(prefix, 0) == 0) {
        *out = arg.substr(prefix.size());
        return true;
      }
      // The next argument is taken even when it starts with a dash, so that -t -40dB works. Moving
      // the loop's own index keeps it from being read again as an option.
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    // Only the long name may carry =VALUE; -t=5 matches nothing and ends as an unknown option.
    auto is = [&](const char* shortName, const char* longName) {
      return arg == shortName || arg == longName || arg.rfind(std::string(longName) + "=", 0) == 0;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage, stdout);
      return kOk;
    } else if (arg == "--version") {
      std::printf("tenvora-gate %s\n", version);
      return kOk;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "-n" || arg == "--dry-run") {
      options->dryRun = true;
    } else if (is("-t", "--threshold")) {
      if (!value("--threshold", &text)) return UsageError(arg + " needs a level");
      if (!ParseThreshold(text, &options->threshold)) {
        return UsageError("threshold '" + text +
                          "' is neither a peak in sample units (0 to 8388608), a level in "
                          "dBFS such as -40dB nor a percentage of full scale such as 1%");
      }
    } else if (is("-b", "--buffer-ms")) {
      if (!value("--buffer-ms", &text)) return UsageError(arg + " needs a length in milliseconds");
      if (!ParseBufferMs(text, &options->bufferMs)) {
        return UsageError("buffer length '" + text + "' is not a whole number from 1 to 2000");
      }
    } else if (is("--plot", "--plot")) {
      if (!value("--plot", &options->plot) || options->plot.empty() || options->plot == "-") {
        return UsageError("--plot needs the name of an SVG file to write");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || files.size() > 2) return UsageError("expected IN.wav [OUT.wav]");
  options->input = files[0];
  if (files.size() == 2) options->output = files[1];
  // Without OUT there is nothing to write, so the run becomes an analysis.
  if (files.size() == 1) options->dryRun = true;
  // The picture never takes the place of a file the run reads or writes.
  auto same = [&](const std::string& path) {
    // Comparing names also works for files that do not exist yet; equivalent finds a second name
    // for an existing file, such as a link, and gives false on an error.
    if (path.empty() || path == "-") return false;
    std::error_code error;
    return options->plot == path || std::filesystem::equivalent(options->plot, path, error);
  };
  if (!options->plot.empty()) {
    if (same(options->input)) return UsageError("--plot " + options->plot + " is the input");
    if (!options->dryRun && same(options->output)) {
      return UsageError("--plot " + options->plot + " is the output");
    }
  }
  return -1;
}

bool ThresholdUnits(const Threshold& threshold, const WavFormat& format, int32_t* units) {
  const double fullScale = format.FullScale();
  switch (threshold.kind) {
    case Threshold::kUnits:
      if (threshold.value > fullScale) return false;
      *units = int32_t(threshold.value);
      return true;
    case Threshold::kDecibels:
      *units = int32_t(PeakAtDbfs(threshold.value, format.bitsPerSample));
      return true;
    // Rounded up, so the peak is not below the share asked for: 1% of a full scale of 32768 is
    // 327.68 and becomes 328.
    case Threshold::kPercent:
      *units = int32_t(std::ceil(fullScale * threshold.value / 100.0));
      return true;
  }
  return false;
}

}  // namespace tenvora::tools
