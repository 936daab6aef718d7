// One file's run, as the steps it takes over one record: open the input, choose the threshold
// (-t auto), open the source, resolve the threshold, prepare the writer, set up the trim, run
// the graph, sort the outcome, commit or leave, report. Each step answers -1 to go on, else
// the exit status the run ends with.
#include "tools/cli/run.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "platform/com.h"
#include "tools/cli/auto_threshold.h"
#include "tools/graph/gate_graph.h"
#include "tools/io/output_file.h"
#include "tools/io/printable.h"
#include "tools/io/watched_source.h"
#include "tools/levels/level_plot.h"
#include "tools/levels/level_watch.h"
#include "tools/system/file_system.h"
#include "tools/system/mapped_source.h"
#include "tools/system/stop_signals.h"
#include "tools/trim/audio_recall.h"
#include "tools/trim/trim_stage.h"
#include "tools/wav/stand_in.h"

namespace tenvora::tools {

namespace {

constexpr int goOn = -1;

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
  return exitFailed;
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
  return exitFailed;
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
  FileFacts folder, place;
  if (SystemFiles().Inspect(FolderOf(plot), &folder) != 0 || !folder.directory) {
    Complain("cannot write " + plot + ": " + SystemMessage(ENOENT));
    return false;
  }
  if (SystemFiles().Inspect(plot, &place) == 0 && place.directory) {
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
    return exitBadInput;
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
    return exitNoSuggestion;
  }
  options->threshold.kind = Threshold::units;
  options->threshold.value = suggestion->threshold;
  if (!options->keepGiven) options->keepMs = suggestion->keepMs;
  if (!options->minSoundGiven) options->minSoundMs = suggestion->minSoundMs;
  return -1;
}

// What the steps of one run share, in the order they come into being (and go in reverse).
struct FileRun {
  FileRun(Options options, Report* batchReport, bool* reported, ThreadPool* streamThreads)
      : options(std::move(options)),
        batchReport(batchReport),
        reported(reported),
        streamThreads(streamThreads) {}

  Options options;
  Report* batchReport;
  bool* reported;
  ThreadPool* streamThreads;

  Input input;
  bool isAuto = false;
  ThresholdSuggestion automatic;
  std::optional<FileSource> streamed;
  MappedFileSource mapped;
  std::unique_ptr<uint8_t[]> whole;
  size_t wholeLength = 0;
  std::optional<MemorySource> held;
  bool isMapped = false, isShort = false, isWatched = false;
  std::optional<WatchedSource> watched;
  ByteSource* source = nullptr;
  std::optional<WavReader> reader;
  WavError error;
  std::optional<StandIn> standIn;
  bool throughStandIn = false;
  int32_t threshold = 0;
  OutputFile file;
  NullSink nothing;
  bool replaces = false, inPlace = false;
  std::optional<WavWriter> writer;
  TrimSettings trim;
  std::optional<AudioRecall> recall;
  GateReArm reArm;
  std::optional<TrimStage> stage;
  std::unique_ptr<LevelWatch> levels;
  GraphOutcome outcome;
  std::vector<std::string> warnings;
  bool opened = false, leftAsItWas = false;
};

// The picture's place, then IN.
int OpenTheInput(FileRun& run) {
  if (!run.options.plot.empty() && !PlotPlaceExists(run.options.plot)) return exitUsage;
  if (!OpenInput(run.options.input, run.options.inBatch, &run.input)) return exitBadInput;
  return goOn;
}

// -t auto: the threshold (and what goes with it) from a first run over the file.
int ChooseTheThreshold(FileRun& run) {
  run.isAuto = run.options.threshold.kind == Threshold::automatic;
  if (!run.isAuto) return goOn;
  const int status = ChooseAutomatically(run.input, &run.options, &run.automatic);
  return status >= 0 ? status : goOn;
}

// How IN is read, and its header. A regular file is read through a mapping, so that the
// samples point into it; anything else (a pipe, or a file that cannot be mapped) through its
// stream.
int ReadFailure(FileRun& run);

int OpenTheSource(FileRun& run) {
  const Options& options = run.options;
  Input& input = run.input;
  run.streamed.emplace(input.file, input.size);
  // In a run of many files, a short one is read whole instead: mapping and unmapping it would
  // cost more, as each unmapping stops every thread of the process for a moment.
  constexpr uint64_t shortestMappedInBatch = 1 << 20;
  const bool isFile = options.input != "-" && input.size != unknownSize;
  run.isShort = isFile && options.inBatch && input.size < shortestMappedInBatch;
  if (run.isShort) {
    const int code = ReadWhole(&input, &run.whole, &run.wholeLength);
    if (code != 0) {
      Complain("cannot read " + options.input + ": " + SystemMessage(code));
      return exitFailed;
    }
  }
  run.held.emplace(run.whole.get(), run.wholeLength);
  run.isMapped = isFile && !run.isShort && run.mapped.Open(options.input);
  if (run.isMapped) input.Close();
  // A pipe or a device of a run over many files waits for its bytes where a stop is seen.
  run.isWatched = !isFile && options.inBatch && WatchedInput(input.file);
  run.watched.emplace(input.file);
  if (!run.isMapped && !run.isShort && !run.isWatched) BufferStream(&input);
  run.source = run.isMapped    ? static_cast<ByteSource*>(&run.mapped)
               : run.isShort   ? static_cast<ByteSource*>(&*run.held)
               : run.isWatched ? static_cast<ByteSource*>(&*run.watched)
                               : &*run.streamed;
  run.reader.emplace(*run.source);
  if (!run.reader->ReadHeader(&run.error)) {
    if (options.inBatch && StopRequested() != 0) return 128 + StopRequested();
    // A read that failed (memory refused to the mapping, ulimit -v) is no fault of the input.
    if (run.reader->ReadFailed()) return ReadFailure(run);
    Complain(options.input + ": " + run.error.message);
    return exitBadInput;
  }
  return goOn;
}

// The threshold in the units of what the gate measures: the input itself or, where the
// filter cannot take it, a stand-in.
int ResolveTheThreshold(FileRun& run) {
  const Options& options = run.options;
  const WavFormat& format = run.reader->Format();
  run.standIn.emplace(format);
  const WavFormat& gateFormat = run.standIn->Gate();
  run.throughStandIn = NeedsStandIn(format);
  if (format.encoding == WavEncoding::floatingPoint && !run.isAuto &&
      options.threshold.kind == Threshold::units) {
    return UsageError("threshold '" + options.threshold.text +
                      "' is in sample units, which float audio has none of: give it in dB "
                      "(-40dB) or in percent of full scale (1%)");
  }
  if (!ThresholdUnits(options.threshold, gateFormat, &run.threshold)) {
    return UsageError(
        "threshold '" + options.threshold.text + "' is beyond the peak of " +
        std::to_string(long(gateFormat.FullScale())) + " that " +
        std::to_string(gateFormat.bitsPerSample) + "-bit audio can reach" +
        (run.throughStandIn ? " (the gate measures " + StandInName(format) + ")" : ""));
  }
  return goOn;
}

// OUT opened (nothing in an analyse-only run) and the writer given the input's header.
int PrepareTheWriter(FileRun& run) {
  const Options& options = run.options;
  if (!options.dryRun && !run.file.Open(options.output, options.force)) {
    Complain("cannot write " + options.output + ": " + run.file.Error());
    return exitFailed;
  }
  // Whether the run replaces a file that is there: IN itself, or another regular file.
  run.replaces = !options.dryRun && run.file.ReplacesFile();
  run.inPlace = run.replaces && options.input != "-" && SameFile(options.input, options.output);
  if (options.sync) run.file.SyncAlways();
  run.writer.emplace(options.dryRun ? static_cast<ByteSink&>(run.nothing) : run.file);
  WavReader& reader = *run.reader;
  run.writer->Prepare(reader.Format(), reader.TakeLeading(), reader.ExpectedAudioBytes(),
                      reader.ExpectedTrailingBytes(), reader.Rf64(), run.source);
  if (options.trimEnd) run.writer->EndMayBeCut();
  return goOn;
}

// What the tool makes of the audio the gate passes: the pre-roll, the sound that must last,
// the quiet tail.
int SetUpTheTrim(FileRun& run) {
  const Options& options = run.options;
  const WavFormat& format = run.reader->Format();
  const WavFormat& gateFormat = run.standIn->Gate();
  auto bytesOf = [&](uint32_t ms) {
    return uint64_t(format.sampleRate) * ms / 1000 * format.blockAlign;
  };
  TrimSettings& trim = run.trim;
  trim.bitsPerSample = gateFormat.bitsPerSample;
  trim.channels = gateFormat.channels;
  if (run.throughStandIn) trim.standIn = &*run.standIn;
  trim.blockAlign = format.blockAlign;
  trim.bufferBytes = BufferBytes(format, options.bufferMs);
  trim.threshold = run.threshold;
  trim.keepBytes = bytesOf(options.keepMs);
  trim.minSoundBytes = bytesOf(options.minSoundMs);
  trim.clickQuietBytes = bytesOf(clickQuietMs);
  trim.end = options.trimEnd;
  run.recall.emplace(run.source, run.reader->AudioOffset(), size_t(TrimRingBytes(trim)));
  if (!run.recall->Usable()) {
    Complain("out of memory");
    return exitFailed;
  }
  GateReArm& reArm = run.reArm;
  run.stage.emplace(*run.writer, trim, &*run.recall, [&reArm] { return reArm.Request(); });
  return goOn;
}

// The graph over the whole input, with the levels measured where they are asked for.
int RunTheGraph(FileRun& run) {
  const Options& options = run.options;
  const WavFormat& gateFormat = run.standIn->Gate();
  GraphSettings settings;
  settings.bufferBytes = run.trim.bufferBytes;
  settings.threshold = run.threshold;
  settings.streamThreads = run.streamThreads;
  settings.stopOnRequest = options.inBatch;
  if (run.throughStandIn) settings.standIn = &*run.standIn;
  if (run.recall->WantsFeeding()) settings.feed = &*run.recall;
  if (options.minSoundMs > 0) settings.reArm = &run.reArm;
  settings.progress = !options.quiet && !options.inBatch && isatty(fileno(stderr));
  // The levels are measured when they are asked for: for the picture, and for the suggestion
  // of an analyse-only run.
  if (!options.plot.empty() || options.dryRun) {
    run.levels.reset(new (std::nothrow) LevelWatch(gateFormat.bitsPerSample, gateFormat.channels,
                                                   gateFormat.sampleRate, gateFormat.blockAlign));
    if (run.levels == nullptr) {
      Complain("out of memory");
      return exitFailed;
    }
    settings.levels = run.levels.get();
  }
  // Once the gate is open the audio is one range of IN, whatever its format: the system copies
  // (or shares) it into OUT, and unless the levels are measured or float samples are counted
  // for the warning of those not finite, its pages need not even be read (the source is told
  // so as the gate opens).
  if (!options.dryRun && run.isMapped) run.writer->CopyAudioFrom(run.reader->AudioOffset());
  const bool countsRest = run.throughStandIn && run.standIn->CountsNonFinite();
  if (!options.dryRun && run.isMapped && run.levels == nullptr && !countsRest &&
      run.file.TakesCopies()) {
    settings.unreadOnceOpen = &run.mapped;
  }
  CoInitialize(nullptr);
  run.outcome = RunGateGraph(*run.reader, *run.stage, settings);
  CoUninitialize();
  run.stage->Finish();
  return goOn;
}

// The input as it was at the start, or the run read something else than IN.
bool InputHasChanged(FileRun& run) {
  FileStamp now;
  return run.isMapped ? run.mapped.Changed()
                      : run.input.stamped &&
                            (!StampOf(fileno(run.input.file), &now) || !(now == run.input.stamp));
}

int ReadFailure(FileRun& run) {
  run.file.Abandon();
  Complain("cannot read " + run.options.input + ": " +
           SystemMessage(run.isMapped    ? run.mapped.ErrorCode()
                         : run.isWatched ? run.watched->ErrorCode()
                                         : run.streamed->ErrorCode()));
  return exitFailed;
}

// Markers that would take more memory to move than the run may hold: the input's fault.
int TooMuchMetadata(FileRun& run) {
  run.file.Abandon();
  Complain(run.options.input + ": " + run.writer->MetadataError());
  return exitBadInput;
}

// What the graph's run came to: a stop, a changed input, a failure to read or to write, a bad
// trailer; else the output finished and what the run warns of.
int SortTheOutcome(FileRun& run) {
  const Options& options = run.options;
  OutputFile& file = run.file;
  WavReader& reader = *run.reader;
  WavWriter& writer = *run.writer;
  TrimStage& stage = *run.stage;
  if (run.outcome.stopped) return StoppedInFlight(file, options);  // the stream was cut short
  // A stop also ends the reading of a pipe that waits: what it read is no failure of IN.
  if (const int status = StoppedInFlight(file, options)) return status;
  if (InputHasChanged(run)) return InputChanged(file, options);
  if (writer.OriginFailed() || stage.RecallFailed()) return ReadFailure(run);
  if (!writer.MetadataError().empty()) return TooMuchMetadata(run);
  if (run.outcome.writeFailed) return WriteFailure(file, options);
  if (!run.outcome.failure.empty()) {
    Complain(run.outcome.failure);
    return exitFailed;
  }
  if (reader.ReadFailed()) return ReadFailure(run);
  if (!reader.ReadTrailer(&run.error)) {
    if (const int status = StoppedInFlight(file, options)) return status;  // a pipe's wait cut
    file.Abandon();
    Complain(options.input + ": " + run.error.message);
    return exitBadInput;
  }
  std::vector<std::string>& warnings = run.warnings;
  warnings = reader.Warnings();
  const StandIn& standIn = *run.standIn;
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
                  double(stage.QuietLimitAt()) / reader.Format().BytesPerSecond(),
                  unsigned(run.trim.quietLimit >> 20));
    warnings.push_back(text);
  }
  if (!writer.Finish(reader.TakeTrailing(), &warnings, &reader.Tail())) {
    if (!writer.MetadataError().empty()) return TooMuchMetadata(run);
    return writer.OriginFailed() ? ReadFailure(run) : WriteFailure(file, options);
  }
  if (InputHasChanged(run)) return InputChanged(file, options);
  run.input.Close();  // before OUT is replaced: IN may be OUT
  run.mapped.Close();
  if (run.inPlace && reader.UnaccountedBytes() > 0) {
    file.Abandon();
    Complain(options.input + ": " + std::to_string(reader.UnaccountedBytes()) +
             " bytes after the audio are neither audio nor a chunk; a file trimmed in place "
             "keeps only what it can account for, so " +
             options.input +
             " is left as it was (write the result to another file, which carries them over "
             "as they stand)");
    return exitBadInput;
  }
  return goOn;
}

// OUT put in place, or left as it was: a run that finds no sound replaces no file that holds
// something, as the gate may simply have been set too high for this take.
int CommitOrLeave(FileRun& run) {
  const Options& options = run.options;
  run.opened = run.stage->SoundFound() || (run.threshold == 0 && options.minSoundMs == 0);
  run.leftAsItWas = !run.opened && run.replaces && !options.allowEmpty;
  if (const int status = StoppedInFlight(run.file, options)) return status;
  if (run.leftAsItWas) {
    run.file.Abandon();
  } else if (!options.dryRun && !run.file.Commit()) {
    return WriteFailure(run.file, options);
  }
  return goOn;
}

// The report, printed or handed to the batch, and the picture.
int ReportTheRun(FileRun& run) {
  const Options& options = run.options;
  Report report = MakeReport(options, *run.reader, *run.writer, *run.stage, run.threshold,
                             run.outcome, run.warnings);
  report.outputLeftAsItWas = run.leftAsItWas;
  if (run.levels != nullptr) {
    report.suggests = options.dryRun;
    report.suggestion = run.levels->Suggest();
  }
  if (run.isAuto) {
    report.suggests = report.automatic = true;
    report.suggestion = run.automatic;
    report.nothingToTrim = !run.automatic.found;
  }
  if (!options.plot.empty()) {
    if (!WritePlot(options, report, *run.levels, run.reader->Format())) return exitFailed;
    report.plot = options.plot;
  }
  if (run.batchReport != nullptr) {
    *run.batchReport = std::move(report);
    *run.reported = true;
  } else if (!options.quiet) {
    std::FILE* out = options.output == "-" && !options.dryRun ? stderr : stdout;
    (options.json ? PrintJson : PrintText)(report, out);
    std::fflush(out);
  } else if (run.leftAsItWas) {
    Complain(options.input + " never reaches the threshold: " + options.output +
             " is left as it was");
  }
  return run.opened ? exitOk : exitNoSound;
}

}  // namespace

void SendMessagesTo(std::string* messages) { fileMessages = messages; }

int RunOne(Options options, Report* batchReport, bool* reported, ThreadPool* streamThreads) {
  FileRun run(std::move(options), batchReport, reported, streamThreads);
  for (int (*step)(FileRun&) :
       {OpenTheInput, ChooseTheThreshold, OpenTheSource, ResolveTheThreshold, PrepareTheWriter,
        SetUpTheTrim, RunTheGraph, SortTheOutcome, CommitOrLeave}) {
    const int status = step(run);
    if (status != goOn) return status;
  }
  return ReportTheRun(run);
}

}  // namespace tenvora::tools
