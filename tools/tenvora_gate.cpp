// tenvora-gate: strips the quiet lead-in of a WAV file by running it through the Tenvora
// Filter in a real filter graph (the runtime's on Linux, the platform's on Windows):
//
//   WAV source  ->  Tenvora Filter  ->  WAV writer
//
// The steps are units of their own: the command line (options.h), the graph run
// (gate_graph.h), the output that loses nothing (output_file.h) and the report (report.h).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "framework/thread_pool.h"
#include "platform/com.h"
#include "tools/audio_recall.h"
#include "tools/auto_threshold.h"
#include "tools/batch.h"
#include "tools/file_system.h"
#include "tools/gate_graph.h"
#include "tools/level_plot.h"
#include "tools/level_watch.h"
#include "tools/mapped_source.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/printable.h"
#include "tools/report.h"
#include "tools/stand_in.h"
#include "tools/stop_signals.h"
#include "tools/trim_stage.h"
#include "tools/watched_source.h"

namespace tenvora::tools {
namespace {

// Where a file of a batch is run, what it says goes with its line (and is not said at all
// when the file is run again); else to standard error at once.
thread_local std::string* fileMessages = nullptr;

void Complain(const std::string& message) {
  if (fileMessages != nullptr) {
    *fileMessages += "tenvora-gate: " + Printable(message) + "\n";
    return;
  }
  std::fprintf(stderr, "tenvora-gate: %s\n", Printable(message).c_str());
}

// The input, open for reading; closed by the destructor unless it is standard input.
struct Input {
  std::FILE* file = nullptr;
  uint64_t size = unknownSize;
  std::unique_ptr<char[]> buffer;
  bool stamped = false;  // a regular file: its stamp at the start tells whether it changed
  FileStamp stamp;

  ~Input() { Close(); }
  void Close() {
    if (file != nullptr && file != stdin) std::fclose(file);
    file = nullptr;
  }
};

bool OpenInput(const std::string& path, bool inBatch, Input* input) {
  std::string error;
  if (!InspectInput(path, &input->size, &error)) {
    Complain("cannot read " + path + ": " + error);
    return false;
  }
  input->file = path == "-" ? stdin
                : inBatch   ? OpenBatchInput(path)
                            : std::fopen(path.c_str(), "rb");
  if (input->file == nullptr) {
    Complain("cannot read " + path + ": " + SystemMessage(errno));
    return false;
  }
  input->stamped = StampOf(fileno(input->file), &input->stamp);
  return true;
}

// Buffers of 20 ms are small reads: a large stream buffer keeps them off the system.
void BufferStream(Input* input) {
  constexpr size_t streamBufferBytes = 1 << 20;
  input->buffer.reset(new (std::nothrow) char[streamBufferBytes]);
  if (input->buffer != nullptr) {
    std::setvbuf(input->file, input->buffer.get(), _IOFBF, streamBufferBytes);
  }
}

// Reads the whole of a short input (its known size) in one read, past no stream buffer: the
// reader then has a file it reads anywhere in, not a stream it must read ahead of and keep
// what it passed of. The bytes there are, fewer when it shrank; 0, or the error number.
int ReadWhole(Input* input, std::unique_ptr<uint8_t[]>* bytes, size_t* length) {
  bytes->reset(new (std::nothrow) uint8_t[size_t(input->size)]);
  if (*bytes == nullptr) return ENOMEM;
  std::setvbuf(input->file, nullptr, _IONBF, 0);
  errno = 0;
  *length = std::fread(bytes->get(), 1, size_t(input->size), input->file);
  if (!std::ferror(input->file)) return 0;
  return errno != 0 ? errno : EIO;
}

// Ends a run whose input changed while it was read (it shrank under its mapping, or was
// written to): a failure to read IN, never blamed on OUT, which stays as it was.
int InputChanged(OutputFile& file, const Options& options) {
  file.Abandon();
  Complain("cannot read " + options.input + ": " + options.input + " changed while it was read");
  return kFailed;
}

// A run over many files that was stopped abandons the files in flight: the status of a file
// abandoned so, or 0 where the run goes on.
int StoppedInFlight(OutputFile& file, const Options& options) {
  if (!options.inBatch || StopRequested() == 0) return 0;
  file.Abandon();
  return 128 + StopRequested();
}

// Ends a run whose output could not be written: OUT stays as it was.
int WriteFailure(OutputFile& file, const Options& options) {
  if (file.BadBytes()) return InputChanged(file, options);  // the bytes, not OUT, failed
  // A stop cuts the writing of the files in flight short.
  if (const int status = StoppedInFlight(file, options)) return status;
  file.Abandon();
  if (file.BrokenPipe() && brokenPipeStatus != 0) return brokenPipeStatus;  // just stop
  Complain("cannot write " + options.output + ": " + file.Error());
  return kFailed;
}

Report MakeReport(const Options& options, const WavReader& reader, const WavWriter& writer,
                  const TrimStage& stage, int32_t threshold, const GraphOutcome& outcome,
                  std::vector<std::string> warnings) {
  const WavFormat& format = reader.Format();
  const WavFormat gate = GateFormat(format);
  Report report;
  report.input = options.input;
  report.output = options.dryRun ? "" : options.output;
  report.dryRun = options.dryRun;
  report.bits = gate.bitsPerSample;
  report.channels = gate.channels;
  report.sampleRate = format.sampleRate;
  report.fullScale = gate.FullScale();
  report.standIn = StandInName(format);
  report.formatName = FormatName(format);
  report.encoding = EncodingName(format);
  report.inputBits = format.bitsPerSample;
  report.inputChannels = format.channels;
  report.bytesPerSecond = format.BytesPerSecond();
  report.thresholdAsked = options.threshold.text;
  report.threshold = threshold;
  // At 0 the gate is open before the first buffer and tells nobody.
  report.openFromStart = threshold == 0;
  report.opened = stage.SoundFound() || (report.openFromStart && options.minSoundMs == 0);
  // The peaks of the buffer that opened the gate on the sound kept (not on a burst skipped).
  report.firstPeak = stage.SoundFound() ? stage.OpeningPeaks().first : outcome.firstPeak;
  report.secondPeak = stage.SoundFound() ? stage.OpeningPeaks().second : outcome.secondPeak;
  report.read = reader.AudioBytesRead();
  report.written = writer.AudioBytesWritten();
  report.keepMs = options.keepMs;
  report.preRoll = stage.PreRollBytes();
  report.minSoundMs = options.minSoundMs;
  report.skipped = stage.Skipped();
  report.skippedCount = stage.SkippedCount();
  report.trimEnd = options.trimEnd;
  report.tailAt = stage.TailAt();
  report.tail = stage.TailBytes();
  report.markers = writer.Markers();
  report.rf64 = writer.Rf64Written();
  report.warnings = std::move(warnings);
  return report;
}

// Writes the picture of the levels; false (with the message said) when it cannot be written.
bool WritePlot(const Options& options, const Report& report, const LevelWatch& levels,
               const WavFormat& format) {
  PlotMarks marks;
  marks.title = options.input == "-" ? "standard input" : options.input;
  if (!report.standIn.empty()) marks.title += " (measured as " + report.standIn + ")";
  marks.threshold = report.threshold;
  marks.opened = report.opened;
  marks.cutFrame = report.Dropped() / format.blockAlign;
  marks.analyseOnly = options.dryRun;
  marks.hasSuggestion = report.suggestion.found;
  marks.suggestion = report.suggestion.threshold;
  if (report.suggestion.found) {
    // As the tool cuts with it: the pre-roll of --keep before where the gate opens.
    const uint64_t keep = uint64_t(format.sampleRate) * report.suggestion.keepMs / 1000;
    marks.hasSuggestedCut = true;
    marks.suggestedCutFrame =
        report.suggestion.soundStartFrame - std::min(report.suggestion.soundStartFrame, keep);
  }
  marks.zoomLevels = &levels.Advisor().Levels();
  marks.zoomBufferFrames = levels.Advisor().BufferFrames();
  // Written like OUT: a temporary file beside it replaces it only when complete.
  const std::string svg = LevelSvg(levels.Levels(), marks);
  OutputFile file;
  if (!file.Open(options.plot, options.force) || !file.Write(svg.data(), svg.size()) ||
      !file.Commit()) {
    file.Abandon();
    Complain("cannot write " + options.plot + ": " + file.Error() +
             (options.dryRun ? "" : " (" + options.output + " is written)"));
    return false;
  }
  return true;
}

// Whether the picture can go where it is asked for, checked before the run (a usage error
// like any other bad option): its folder exists.
bool PlotPlaceExists(const std::string& plot) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(plot).parent_path();
  if (!std::filesystem::is_directory(folder.empty() ? "." : folder, error)) {
    Complain("cannot write " + plot + ": " + SystemMessage(ENOENT));
    return false;
  }
  if (std::filesystem::is_directory(plot, error)) {
    Complain("cannot write " + plot + ": " + SystemMessage(EISDIR));
    return false;
  }
  return true;
}

// -t auto: a first run over the file finds the threshold (and the --keep and --min-sound not
// asked for). -1 to go on with them in `options`, else the exit status: no suggestion ends the
// run with its reason, writing nothing.
int ChooseAutomatically(const Input& input, Options* options, ThresholdSuggestion* suggestion) {
  if (options->input == "-" || input.size == unknownSize) {
    return UsageError("-t auto reads IN twice to choose the threshold: it needs a file, not " +
                      (options->input == "-" ? std::string("standard input") : options->input));
  }
  std::string error;
  if (!SuggestForFile(options->input, options->bufferMs, suggestion, &error)) {
    Complain(error);
    return kBadInput;
  }
  if (!suggestion->found && suggestion->code != "no_room" && options->inBatch) {
    // A file of a batch with nothing to trim (no quiet lead-in, or no sound at all) is run as
    // it would be without -t auto, and written (or found without sound) as such a run finds
    // it: the batch gives every file, as it does without -t auto.
    options->threshold = Threshold{};
    return -1;
  }
  if (!suggestion->found) {
    if (options->json && !options->quiet) {
      Report report;
      report.input = options->input;
      report.suggests = true;
      report.suggestion = *suggestion;
      PrintAutoRefusal(report, stdout);
    } else {
      Complain("-t auto: no threshold for " + options->input + " (" + suggestion->code +
               "): " + suggestion->reason + "; nothing is written");
    }
    return kNoSuggestion;
  }
  options->threshold.kind = Threshold::kUnits;
  options->threshold.value = suggestion->threshold;
  if (!options->keepGiven) options->keepMs = suggestion->keepMs;
  if (!options->minSoundGiven) options->minSoundMs = suggestion->minSoundMs;
  return -1;
}

// One file: IN into OUT (or analysed). `*batchReport` set: a file of a batch run, whose report
// goes there (and `*reported` says whether there is one) instead of being printed, and whose
// graph streams on one of `streamThreads`. The options are its own: -t auto puts the threshold
// it finds in them.
int RunOne(Options options, Report* batchReport = nullptr, bool* reported = nullptr,
           ThreadPool* streamThreads = nullptr) {
  if (!options.plot.empty() && !PlotPlaceExists(options.plot)) return kUsage;
  Input input;
  if (!OpenInput(options.input, options.inBatch, &input)) return kBadInput;
  ThresholdSuggestion automatic;
  const bool isAuto = options.threshold.kind == Threshold::kAuto;
  if (isAuto) {
    const int status = ChooseAutomatically(input, &options, &automatic);
    if (status >= 0) return status;
  }
  // A regular file is read through a mapping, so that the samples point into it; anything
  // else (a pipe, or a file that cannot be mapped) through its stream.
  FileSource streamed(input.file, input.size);
  MappedFileSource mapped;
  // In a run of many files, a short one is read whole instead: mapping and unmapping it would
  // cost more, as each unmapping stops every thread of the process for a moment.
  constexpr uint64_t shortestMappedInBatch = 1 << 20;
  const bool isFile = options.input != "-" && input.size != unknownSize;
  const bool isShort = isFile && options.inBatch && input.size < shortestMappedInBatch;
  std::unique_ptr<uint8_t[]> whole;
  size_t wholeLength = 0;
  if (isShort) {
    const int code = ReadWhole(&input, &whole, &wholeLength);
    if (code != 0) {
      Complain("cannot read " + options.input + ": " + SystemMessage(code));
      return kFailed;
    }
  }
  MemorySource held(whole.get(), wholeLength);
  const bool isMapped = isFile && !isShort && mapped.Open(options.input);
  if (isMapped) input.Close();
  // A pipe or a device of a run over many files waits for its bytes where a stop is seen.
  const bool isWatched = !isFile && options.inBatch && WatchedInput(input.file);
  WatchedSource watched(input.file);
  if (!isMapped && !isShort && !isWatched) BufferStream(&input);
  ByteSource& source = isMapped    ? static_cast<ByteSource&>(mapped)
                       : isShort   ? static_cast<ByteSource&>(held)
                       : isWatched ? static_cast<ByteSource&>(watched)
                                   : streamed;
  WavReader reader(source);
  WavError error;
  if (!reader.ReadHeader(&error)) {
    if (options.inBatch && StopRequested() != 0) return 128 + StopRequested();
    Complain(options.input + ": " + error.message);
    return kBadInput;
  }
  const WavFormat& format = reader.Format();
  // The gate measures the input itself or, where the filter cannot take it, a stand-in:
  // thresholds and peaks are in the units of what it measures.
  StandIn standIn(format);
  const WavFormat& gateFormat = standIn.Gate();
  const bool throughStandIn = NeedsStandIn(format);
  if (format.encoding == WavEncoding::kFloat && !isAuto &&
      options.threshold.kind == Threshold::kUnits) {
    return UsageError("threshold '" + options.threshold.text +
                      "' is in sample units, which float audio has none of: give it in dB "
                      "(-40dB) or in percent of full scale (1%)");
  }
  int32_t threshold = 0;
  if (!ThresholdUnits(options.threshold, gateFormat, &threshold)) {
    return UsageError("threshold '" + options.threshold.text + "' is beyond the peak of " +
                      std::to_string(long(gateFormat.FullScale())) + " that " +
                      std::to_string(gateFormat.bitsPerSample) + "-bit audio can reach" +
                      (throughStandIn ? " (the gate measures " + StandInName(format) + ")" : ""));
  }

  OutputFile file;
  NullSink nothing;
  if (!options.dryRun && !file.Open(options.output, options.force)) {
    Complain("cannot write " + options.output + ": " + file.Error());
    return kFailed;
  }
  // Whether the run replaces a file that is there: IN itself, or another regular file.
  const bool replaces = !options.dryRun && file.ReplacesFile();
  const bool inPlace = replaces && options.input != "-" && SameFile(options.input, options.output);
  if (options.sync) file.SyncAlways();
  WavWriter writer(options.dryRun ? static_cast<ByteSink&>(nothing) : file);
  writer.Prepare(format, reader.TakeLeading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64(), &source);
  if (options.trimEnd) writer.EndMayBeCut();

  // What the tool makes of the audio the gate passes: the pre-roll, the sound that must last,
  // the quiet tail.
  auto bytesOf = [&](uint32_t ms) {
    return uint64_t(format.sampleRate) * ms / 1000 * format.blockAlign;
  };
  TrimSettings trim;
  trim.bitsPerSample = gateFormat.bitsPerSample;
  trim.channels = gateFormat.channels;
  if (throughStandIn) trim.standIn = &standIn;
  trim.blockAlign = format.blockAlign;
  trim.bufferBytes = BufferBytes(format, options.bufferMs);
  trim.threshold = threshold;
  trim.keepBytes = bytesOf(options.keepMs);
  trim.minSoundBytes = bytesOf(options.minSoundMs);
  trim.clickQuietBytes = bytesOf(clickQuietMs);
  trim.end = options.trimEnd;
  AudioRecall recall(&source, reader.AudioOffset(), size_t(TrimRingBytes(trim)));
  if (!recall.Usable()) {
    Complain("out of memory");
    return kFailed;
  }
  GateReArm reArm;
  TrimStage stage(writer, trim, &recall, [&] { return reArm.Request(); });

  GraphSettings settings;
  settings.bufferBytes = trim.bufferBytes;
  settings.threshold = threshold;
  settings.streamThreads = streamThreads;
  settings.stopOnRequest = options.inBatch;
  if (throughStandIn) settings.standIn = &standIn;
  if (recall.WantsFeeding()) settings.feed = &recall;
  if (options.minSoundMs > 0) settings.reArm = &reArm;
  settings.progress = !options.quiet && !options.inBatch && isatty(fileno(stderr));
  // The levels are measured when they are asked for: for the picture, and for the suggestion
  // of an analyse-only run.
  std::unique_ptr<LevelWatch> levels;
  if (!options.plot.empty() || options.dryRun) {
    levels.reset(new (std::nothrow) LevelWatch(gateFormat.bitsPerSample, gateFormat.channels,
                                               gateFormat.sampleRate, gateFormat.blockAlign));
    if (levels == nullptr) {
      Complain("out of memory");
      return kFailed;
    }
    settings.levels = levels.get();
  }
  // Once the gate is open the audio is one range of IN: the system copies (or shares) it
  // into OUT, and unless the levels are measured its pages need not even be read (the source
  // is told so as the gate opens).
  if (!options.dryRun && isMapped) writer.CopyAudioFrom(reader.AudioOffset());
  if (!options.dryRun && isMapped && levels == nullptr && file.TakesCopies()) {
    settings.unreadOnceOpen = &mapped;
  }
  CoInitialize(nullptr);
  const GraphOutcome outcome = RunGateGraph(reader, stage, settings);
  CoUninitialize();
  stage.Finish();
  if (outcome.stopped) return StoppedInFlight(file, options);  // the stream was cut short
  // A stop also ends the reading of a pipe that waits: what it read is no failure of IN.
  if (const int status = StoppedInFlight(file, options)) return status;
  // The input as it was at the start, or the run read something else than IN.
  auto changed = [&] {
    FileStamp now;
    return isMapped
               ? mapped.Changed()
               : input.stamped && (!StampOf(fileno(input.file), &now) || !(now == input.stamp));
  };
  if (changed()) return InputChanged(file, options);
  auto readFailure = [&] {
    file.Abandon();
    Complain("cannot read " + options.input + ": " +
             SystemMessage(isMapped    ? mapped.ErrorCode()
                           : isWatched ? watched.ErrorCode()
                                       : streamed.ErrorCode()));
    return kFailed;
  };
  if (writer.OriginFailed() || stage.RecallFailed()) return readFailure();
  if (outcome.writeFailed) return WriteFailure(file, options);
  if (!outcome.failure.empty()) {
    Complain(outcome.failure);
    return kFailed;
  }
  if (reader.ReadFailed()) return readFailure();
  if (!reader.ReadTrailer(&error)) {
    if (const int status = StoppedInFlight(file, options)) return status;  // a pipe's wait cut
    file.Abandon();
    Complain(options.input + ": " + error.message);
    return kBadInput;
  }
  std::vector<std::string> warnings = reader.Warnings();
  if (standIn.NonFinite() > 0) {
    warnings.push_back(std::to_string(standIn.NonFinite()) +
                       (standIn.NonFinite() == 1 ? " sample is" : " samples are") +
                       " NaN or infinite: measured as full scale, written as they are");
  }
  if (stage.QuietLimitAt() != unknownSize) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the quiet stretch from %.3f s on passed the %u MiB the tool holds back from "
                  "an input it cannot read again: it is kept",
                  double(stage.QuietLimitAt()) / format.BytesPerSecond(),
                  unsigned(trim.quietLimit >> 20));
    warnings.push_back(text);
  }
  if (!writer.Finish(reader.Trailing(), &warnings, &reader.Tail())) {
    return writer.OriginFailed() ? readFailure() : WriteFailure(file, options);
  }
  if (changed()) return InputChanged(file, options);
  input.Close();  // before OUT is replaced: IN may be OUT
  mapped.Close();
  if (inPlace && reader.UnaccountedBytes() > 0) {
    file.Abandon();
    Complain(options.input + ": " + std::to_string(reader.UnaccountedBytes()) +
             " bytes after the audio are neither audio nor a chunk; a file trimmed in place "
             "keeps only what it can account for, so " +
             options.input +
             " is left as it was (write the result to another file, which carries them over "
             "as they stand)");
    return kBadInput;
  }
  // A run that finds no sound replaces no file that holds something: the gate may simply have
  // been set too high for this take.
  const bool opened = stage.SoundFound() || (threshold == 0 && options.minSoundMs == 0);
  const bool leftAsItWas = !opened && replaces && !options.allowEmpty;
  if (const int status = StoppedInFlight(file, options)) return status;
  if (leftAsItWas) {
    file.Abandon();
  } else if (!options.dryRun && !file.Commit()) {
    return WriteFailure(file, options);
  }

  Report report = MakeReport(options, reader, writer, stage, threshold, outcome, warnings);
  report.outputLeftAsItWas = leftAsItWas;
  if (levels != nullptr) {
    report.suggests = options.dryRun;
    report.suggestion = levels->Suggest();
  }
  if (isAuto) {
    report.suggests = report.automatic = true;
    report.suggestion = automatic;
    report.nothingToTrim = !automatic.found;
  }
  if (!options.plot.empty()) {
    if (!WritePlot(options, report, *levels, format)) return kFailed;
    report.plot = options.plot;
  }
  if (batchReport != nullptr) {
    *batchReport = std::move(report);
    *reported = true;
  } else if (!options.quiet) {
    std::FILE* out = options.output == "-" && !options.dryRun ? stderr : stdout;
    (options.json ? PrintJson : PrintText)(report, out);
    std::fflush(out);
  } else if (leftAsItWas) {
    Complain(options.input + " never reaches the threshold: " + options.output +
             " is left as it was");
  }
  return opened ? kOk : kNoSound;
}

int Main(int argc, char** argv) {
  Options options;
  const int early = ParseArguments(argc, argv, &options);
  if (early >= 0) return early;
  InstallStopHandlers();
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (!options.Batch()) return RunOne(options);
  // Many files: the module and the graph manager stay loaded for all of them, their graphs
  // stream on threads kept for the whole run (starting one per file costs more than a short
  // take), and a stop lets the files in place stay while those in flight are abandoned.
  LoadGraphServices();
  DeferStops();
#if defined(__GLIBC__)
  // What one file frees, the next takes again: kept in the heap, not given back to the system
  // after each file and faulted in anew (some 35 page faults a short take). Buffers of up to
  // 4 MiB come from the heap too, not from a mapping each, whose unmapping would stop every
  // thread of the process.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
  // Each worker its own: its files stream on the thread that streamed its last one, woken by
  // it alone, not on whichever thread of all the workers was idle.
  std::unique_ptr<ThreadPool[]> streamThreads(new ThreadPool[BatchJobs(options)]);
  return RunBatch(
      options,
      [&streamThreads](const Options& one, size_t worker, Report* report, bool* reported,
                       std::string* messages) {
        fileMessages = messages;
        const int status = RunOne(one, report, reported, &streamThreads[worker]);
        fileMessages = nullptr;
        return status;
      },
      stdout, isatty(fileno(stderr)) && !options.quiet ? stderr : nullptr, stderr);
}

}  // namespace
}  // namespace tenvora::tools

int main(int argc, char** argv) {
  // Memory the system refuses where the tool does not ask for it without throwing (ulimit -v)
  // ends the run with a message; the output, abandoned as the run unwinds, is as it was.
  try {
    return tenvora::tools::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("tenvora-gate: out of memory\n", stderr);
    return tenvora::tools::kFailed;
  }
}
