/*
 * Turns the words of the command line into an Options, or into an exit code and a message.
 * ParseArguments walks the words, finds each option in one table and hands it with its value to
 * Apply, which checks and stores it; file names are only collected on the way. Once all words are
 * read, the combination is judged: by CheckBatch for many files, by ParseArguments itself for one.
 * Throughout, -1 means go on and any other answer is the exit code, passed up unchanged.
 * ThresholdUnits belongs to a later step, since it needs the format of the input.
 */
#include "tools/cli/options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "gate/levels.h"
#include "tools/io/printable.h"
#include "tools/system/file_system.h"

namespace tenvora::tools {

namespace {

// This is 2^23. It bounds a threshold in sample units while the file's depth is still unknown;
// ThresholdUnits checks again against the real full scale. The error text in Apply repeats the
// number.
constexpr double largestFullScale = 8388608;  // 24 bits

// The ranges and defaults in this text are typed out, not taken from the constants, so a change to
// defaultKeepMs, longestTrimMs or the buffer limits has to be made here too.
const char usage[] =
    "usage: tenvora-gate [options] IN.wav OUT.wav\n"
    "       tenvora-gate [options] IN.wav           (analyse only; same as --dry-run)\n"
    "       tenvora-gate [options] -o DIR IN.wav... (each IN.wav into DIR, same name)\n"
    "       tenvora-gate [options] --in-place IN.wav...\n"
    "\n"
    "Drops the quiet lead-in of IN.wav: everything before the first buffer whose peak reaches\n"
    "the threshold on either channel. The rest is written to OUT.wav unchanged, metadata\n"
    "chunks included. Either file may be - for standard input or output; OUT.wav may be\n"
    "IN.wav (it is replaced only by the complete result).\n"
    "\n"
    "options:\n"
    "  -t, --threshold LEVEL  peak that opens the gate: in the file's own sample units\n"
    "                         (500; not for float audio), in dBFS with a dB suffix\n"
    "                         (-40dB) or in percent of full scale (1%), or auto: the\n"
    "                         suggestion's (with its --keep and --min-sound), found by\n"
    "                         reading IN twice; default -40dB\n"
    "  -b, --buffer-ms MS     length of the buffers the gate decides on, 1 to 2000 ms;\n"
    "                         the trimming granularity; default 20\n"
    "  -n, --dry-run          analyse only: report where the lead-in ends and suggest a\n"
    "                         threshold, write nothing\n"
    "      --keep MS          keep up to MS of the audio before the sound (and after it\n"
    "                         with --end), 0 to 60000; default 200, so no soft first\n"
    "                         sound is cut; --keep 0 cuts bare at the buffer that opens\n"
    "                         the gate, as the filter does\n"
    "      --min-sound MS     open only where the sound lasts MS, 0 to 60000: a shorter\n"
    "                         burst that 200 ms of quiet follow (a click) is dropped\n"
    "      --end              trim the quiet tail too\n"
    "      --plot FILE.svg    draw the peak of every buffer, the threshold and the cut\n"
    "      --json             report as JSON\n"
    "  -q, --quiet            no report\n"
    "      --force            replace OUT even when it is read-only\n"
    "      --allow-empty      replace an existing OUT even when the gate never opens\n"
    "      --sync             force OUT and its name to the disk (the bytes of one that\n"
    "                         replaces a file always are)\n"
    "  -o, --output-dir DIR   trim every IN.wav into DIR under its own name\n"
    "      --in-place         trim every IN.wav in place\n"
    "  -j, --jobs N           with -o or --in-place: N files at a time; default one per core\n"
    "      --                 the end of the options: what follows are file names\n"
    "  -h, --help             this text\n"
    "      --version          the version\n"
    "\n"
    "Audio: PCM of 1 to 64 bits, 32- or 64-bit float, A-law or mu-law (plain or\n"
    "extensible) in 1 to 32 channels, in RIFF WAVE, RIFX or RF64 files. The gate measures a\n"
    "PCM stand-in of what the filter cannot take; OUT gets the input's own bytes.\n"
    "Exit status: 0 done, 1 failure while running, 2 bad usage, 3 input not usable,\n"
    "4 no sound: the gate never opened (an existing OUT is left as it was),\n"
    "5 no threshold to suggest for -t auto (nothing written),\n"
    "128 + N stopped by signal N.\n";

// The length of the plain decimal number at the start of `text`: digits, with a sign in front
// where `sign` allows and a fraction where `fraction` does; 0 where there is none. No spaces, no
// hexadecimal, no exponents, no infinities: a number means the same for every option.
size_t DecimalLength(const std::string& text, bool sign, bool fraction) {
  // A sign only moves the start: "-40dB" starts at 1, the digits end at 3, and the caller finds
  // "dB" from there. A sign with no digit after it gives 0, not 1.
  size_t at = sign && !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // Moves `at` past a run of digits and tells whether there was one. The cast is needed because
  // isdigit is undefined for a negative char, which a byte of a non-ASCII name can be.
  const auto digits = [&] {
    const size_t from = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at > from;
  };
  if (!digits()) return 0;
  // A point counts only with a digit after it. For "1." the position goes back to the point, the
  // length is 1, and the "." is left over as a unit that ParseThreshold refuses.
  if (fraction && at < text.size() && text[at] == '.') {
    const size_t point = at++;
    if (!digits()) at = point;
  }
  return at;
}

// "500", "-40dB" or "1%"; false when it is none of them.
bool ParseThreshold(const std::string& text, Threshold* threshold) {
  // Only kind and text are set; value keeps what it held and means nothing for this kind.
  if (text == "auto") {
    threshold->kind = Threshold::automatic;
    threshold->text = text;
    return true;
  }
  const size_t length = DecimalLength(text, /*sign=*/true, /*fraction=*/true);
  if (length == 0 || length > 32) return false;
  // Only the measured part reaches strtod, which by itself would also take exponents, hexadecimal
  // and "inf".
  const double value = std::strtod(text.substr(0, length).c_str(), nullptr);
  const std::string unit = text.substr(length);
  // These fields are written before the range is checked, so after a false answer the threshold
  // may be half changed. Apply then ends the parse with a usage error.
  threshold->text = text;
  threshold->value = value;
  // Full scale is 0 dB, so a level above it, such as "+3dB", is refused.
  if (unit == "dB" || unit == "db" || unit == "dBFS" || unit == "dbfs") {
    threshold->kind = Threshold::decibels;
    return value <= 0;
  }
  if (unit == "%") {
    threshold->kind = Threshold::percent;
    return value >= 0 && value <= 100;
  }
  threshold->kind = Threshold::units;
  // An unknown suffix fails here, as unit is not empty. A fraction is accepted only when it is
  // zero: "500.0" passes, "500.5" does not, so the later cast to int32_t loses nothing.
  return unit.empty() && value >= 0 && value <= largestFullScale && value == std::floor(value);
}

bool ParseMs(const std::string& text, uint32_t lowest, uint32_t highest, uint32_t* ms) {
  // The whole text must be digits, so "20ms" and "-5" fail. At most nine of them keeps the value
  // within even a 32-bit long, so strtol cannot overflow.
  if (DecimalLength(text, false, false) != text.size() || text.size() > 9) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < long(lowest) || value > long(highest)) return false;
  *ms = uint32_t(value);
  return true;
}

// The command line's options: a letter for those that have one, and whether each takes a value.
struct OptionForm {
  // 0 for an option that has only a long name.
  char letter;
  const char* name;
  bool takesValue;
};
// A name listed here is accepted by the parser, but takes effect only where Apply compares against
// it. One that takes a value also needs its wording in ValueWanted.
constexpr OptionForm optionForms[] = {
    {'t', "threshold", true}, {'b', "buffer-ms", true},  {'n', "dry-run", false},
    {0, "plot", true},        {0, "json", false},        {'q', "quiet", false},
    {0, "force", false},      {0, "allow-empty", false}, {'h', "help", false},
    {0, "version", false},    {0, "keep", true},         {0, "min-sound", true},
    {0, "end", false},        {0, "sync", false},        {'o', "output-dir", true},
    {0, "in-place", false},   {'j', "jobs", true},
};

// Takes one option (with its value): -1 to go on, else the exit code to end with.
int Apply(const OptionForm& form, const std::string& value, Options* options) {
  const std::string name = form.name;
  // Help goes to stdout with exitOk, while usage errors go to stderr. Because exitOk is 0, "go on"
  // has to be a negative answer.
  if (name == "help") {
    std::fputs(usage, stdout);
    return exitOk;
  }
  if (name == "version") {
    std::printf("tenvora-gate %s\n", TENVORA_VERSION);
    return exitOk;
  }
  // The name is tested first, so the value is parsed only for its own option. The same holds for
  // the tests below. An option given twice keeps its last value.
  if (name == "threshold" && !ParseThreshold(value, &options->threshold)) {
    return UsageError("threshold '" + value +
                      "' is neither a peak in sample units (0 to 8388608), a level in "
                      "dBFS such as -40dB nor a percentage of full scale such as 1%");
  }
  if (name == "buffer-ms" &&
      !ParseMs(value, shortestBufferMs, longestBufferMs, &options->bufferMs)) {
    return UsageError("buffer length '" + value + "' is not a whole number from 1 to 2000");
  }
  if ((name == "keep" && !ParseMs(value, 0, longestTrimMs, &options->keepMs)) ||
      (name == "min-sound" && !ParseMs(value, 0, longestTrimMs, &options->minSoundMs))) {
    return UsageError("--" + name + " '" + value + "' is not a whole number of milliseconds " +
                      "from 0 to " + std::to_string(longestTrimMs));
  }
  if (name == "plot") {
    // An empty plot means that no picture was asked for, so "--plot=" must be refused rather than
    // stored.
    if (value.empty() || value == "-") {
      return UsageError("--plot needs the name of an SVG file to write");
    }
    options->plot = value;
  }
  // Each flag is joined with its earlier state, because this runs once per option: with "-q -n",
  // the call for -n must not clear quiet.
  options->dryRun = options->dryRun || name == "dry-run";
  options->json = options->json || name == "json";
  options->quiet = options->quiet || name == "quiet";
  options->force = options->force || name == "force";
  options->allowEmpty = options->allowEmpty || name == "allow-empty";
  options->trimEnd = options->trimEnd || name == "end";
  // Reached only after the value parsed. It tells "--keep 200" apart from the untouched default of
  // 200.
  options->keepGiven = options->keepGiven || name == "keep";
  options->minSoundGiven = options->minSoundGiven || name == "min-sound";
  options->sync = options->sync || name == "sync";
  options->inPlace = options->inPlace || name == "in-place";
  if (name == "output-dir") {
    // ManyFiles takes an empty outputDir to mean that -o was not given, so an empty name would
    // silently turn the batch into a run of one file.
    if (value.empty()) return UsageError("--output-dir needs a folder");
    options->outputDir = value;
  }
  if (name == "jobs") {
    // Four characters at most keep strtol far from overflow. Zero is refused because jobs == 0
    // stands for "not given".
    if (DecimalLength(value, false, false) != value.size() || value.size() > 4 ||
        std::strtol(value.c_str(), nullptr, 10) < 1 ||
        std::strtol(value.c_str(), nullptr, 10) > 256) {
      return UsageError("jobs '" + value + "' is not a whole number from 1 to 256");
    }
    options->jobs = unsigned(std::strtol(value.c_str(), nullptr, 10));
  }
  return -1;
}

// Null when no option has the letter. Entries without a letter are skipped, so their 0 never
// matches.
const OptionForm* FindLetter(char letter) {
  for (const OptionForm& form : optionForms) {
    if (form.letter != 0 && form.letter == letter) return &form;
  }
  return nullptr;
}

// The whole name must match: an abbreviation such as "--thresh" is unknown.
const OptionForm* FindName(const std::string& name) {
  for (const OptionForm& form : optionForms) {
    if (name == form.name) return &form;
  }
  return nullptr;
}

// Completes the "needs ..." message. Names not listed fall through to milliseconds, which suits
// buffer-ms, keep and min-sound.
std::string ValueWanted(const OptionForm& form) {
  const std::string name = form.name;
  return name == "threshold"    ? "a level"
         : name == "plot"       ? "the name of an SVG file to write"
         : name == "output-dir" ? "a folder"
         : name == "jobs"       ? "a number of files"
                                : "a length in milliseconds";
}

// A run over many files: checked in full before any is opened.
int CheckBatch(std::vector<std::string> files, Options* options) {
  if (options->inPlace && !options->outputDir.empty()) {
    return UsageError("-o DIR and --in-place exclude each other");
  }
  if (files.empty()) return UsageError("expected IN.wav... after -o DIR or --in-place");
  if (options->dryRun || !options->plot.empty()) {
    return UsageError(std::string(options->dryRun ? "--dry-run" : "--plot") +
                      " is for one file: not with -o DIR or --in-place");
  }
  for (const std::string& file : files) {
    if (file == "-" || NamesStandardInput(file)) {
      return UsageError("standard input cannot be one of many files");
    }
  }
  if (!options->outputDir.empty()) {
    // Resolve has to come first, as it fills the target that Inspect reads; `exists` then chooses
    // between the two messages.
    FileFacts facts;
    std::string target;
    if (SystemFiles().Resolve(options->outputDir, &target, nullptr) != 0 ||
        SystemFiles().Inspect(target, &facts) != 0 || !facts.directory) {
      // The folder is not made for the user: a mistyped name would scatter a batch.
      return UsageError(
          "-o " + options->outputDir +
          (facts.exists ? " is not a folder"
                        : ": no such folder (make it first: mkdir -p " + options->outputDir + ")"));
    }
  }
  // No two INs may end in one output, or one would overwrite the other: by the first IN of
  // each file (in place) or of each name (into DIR), in a map, so that a folder of thousands
  // of takes is checked at once. An IN that is not there fails on its own when its turn comes.
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < files.size(); ++i) {
    // Into its own folder a file's output would replace it: only --in-place says so.
    if (!options->inPlace && SameFile(files[i], BatchOutput(*options, files[i]))) {
      return UsageError(files[i] + " is in " + options->outputDir +
                        " already: its output there would replace it (--in-place trims files "
                        "where they are)");
    }
    const std::string key = options->inPlace ? FileKey(files[i]) : NameKey(NameOf(files[i]));
    // Files without a key are left out of the comparison; otherwise two of them would share the
    // empty key and be reported as one file.
    if (key.empty()) continue;
    // emplace leaves an existing entry alone, so j is the index of the first file with this key.
    // For a/x.wav and b/x.wav into one folder, i = 0 gives j = 0 and passes; i = 1 finds j = 0
    // again and is refused.
    const size_t j = first.emplace(key, i).first->second;
    if (j < i) {
      return UsageError(files[j] + " and " + files[i] +
                        (options->inPlace ? " are the same file"
                                          : " have the same name: both would be written to " +
                                                BatchOutput(*options, files[i])));
    }
  }
  // Stored only once every check has passed; input and output stay empty in a batch.
  options->inputs = std::move(files);
  return -1;
}

}  // namespace

std::string BatchOutput(const Options& options, const std::string& input) {
  return options.inPlace ? input : PathIn(options.outputDir, NameOf(input));
}

// Returning the code lets callers write `return UsageError(...)`. The message is an argument and
// not the format, so a "%" in it, as in "1%", is printed as it stands.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "tenvora-gate: %s\n%s", Printable(message).c_str(),
               "Try 'tenvora-gate --help' for more information.\n");
  return exitUsage;
}

// As getopt_long reads a command line: "--name=VALUE" or "--name VALUE"; short options
// combined ("-qn") with a value in the same word or the next ("-t-30dB", "-t -30dB"); "-" is
// a file; "--" ends the options.
int ParseArguments(int argc, char** argv, Options* options) {
  // Judged only after the loop, so options and file names may come in any order.
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The empty test must precede arg[0]. After "--", a name such as "-x.wav" lands here too.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    int outcome = -1;
    if (arg.compare(0, 2, "--") == 0) {
      // The first "=" splits the word, so a value may contain more of them: "--plot=a=b.svg" names
      // a=b.svg. For "--keep=500" it is at 6, and the four characters from 2 are the name.
      const size_t equals = arg.find('=');
      const OptionForm* form =
          FindName(arg.substr(2, equals == std::string::npos ? equals : equals - 2));
      if (form == nullptr) return UsageError("unknown option " + arg.substr(0, equals));
      std::string value;
      if (equals != std::string::npos) {
        if (!form->takesValue)
          return UsageError("option --" + std::string(form->name) + " takes no value");
        value = arg.substr(equals + 1);
      } else if (form->takesValue) {
        if (i + 1 >= argc) return UsageError(arg + " needs " + ValueWanted(*form));
        // The next word is taken whatever it looks like, which lets "--threshold -30dB" work; it
        // also means "--plot --json" names a file "--json".
        value = argv[++i];
      }
      outcome = Apply(*form, value, options);
    } else {
      // In "-qt-30dB", q is applied alone, then t takes "-30dB", the rest of the word. A letter
      // that takes a value therefore has to be the last in its group.
      for (size_t at = 1; at < arg.size() && outcome < 0; ++at) {
        const OptionForm* form = FindLetter(arg[at]);
        if (form == nullptr) return UsageError("unknown option -" + std::string(1, arg[at]));
        std::string value;
        if (form->takesValue) {
          if (at + 1 < arg.size()) {
            value = arg.substr(at + 1);
          } else if (i + 1 < argc) {
            value = argv[++i];
          } else {
            return UsageError("-" + std::string(1, arg[at]) + " needs " + ValueWanted(*form));
          }
          // The word is used up as a value, so its characters must not be read as further letters.
          at = arg.size();
        }
        outcome = Apply(*form, value, options);
      }
    }
    // The first option that ends the run wins: "--help" ahead of a bad option prints the help,
    // behind it the error.
    if (outcome >= 0) return outcome;
  }
  if (options->ManyFiles()) return CheckBatch(files, options);
  if (options->jobs != 0) return UsageError("-j is for many files: with -o DIR or --in-place");
  if (files.empty() || files.size() > 2) return UsageError("expected IN.wav [OUT.wav]");
  options->input = files[0];
  if (files.size() == 2) options->output = files[1];
  // One name leaves nowhere to write, so the run only analyses.
  if (files.size() == 1) options->dryRun = true;
  // The picture never takes the place of a file the run reads or writes, compared as files
  // (also before they exist), not as names.
  auto same = [&](const std::string& path) {
    return !path.empty() && path != "-" && SameFile(options->plot, path);
  };
  if (!options->plot.empty()) {
    if (same(options->input)) return UsageError("--plot " + options->plot + " is the input");
    // With a dry run OUT is not written, so the picture may have its name.
    if (!options->dryRun && same(options->output)) {
      return UsageError("--plot " + options->plot + " is the output");
    }
  }
  return -1;
}

bool ThresholdUnits(const Threshold& threshold, const WavFormat& format, int32_t* units) {
  const double fullScale = format.FullScale();
  switch (threshold.kind) {
    case Threshold::units:
      // A file's depth decides here: 40000 passed the parser but is refused for a full scale of
      // 32768.
      if (threshold.value > fullScale) return false;
      *units = int32_t(threshold.value);
      return true;
    case Threshold::decibels:
      *units = int32_t(PeakAtDbfs(threshold.value, format.bitsPerSample));
      return true;
    // Rounded up, as cutting off the fraction would loosen the threshold: 1% of a full scale of
    // 32768 is 327.68, which becomes 328 and not 327.
    case Threshold::percent:
      *units = int32_t(std::ceil(fullScale * threshold.value / 100.0));
      return true;
    case Threshold::automatic: return false;  // chosen by a first run, never from the text
  }
  return false;
}

}  // namespace tenvora::tools
