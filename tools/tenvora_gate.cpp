// tenvora-gate: strips the quiet lead-in of a WAV file by running it through the Tenvora
// Filter in a real filter graph (the runtime's on Linux, the platform's on Windows):
//
//   WAV source  ->  Tenvora Filter  ->  WAV writer
//
// The steps are units of their own: the command line (options.h), the graph run
// (gate_graph.h), the output that loses nothing (output_file.h) and the report (report.h).
#include <cerrno>
#include <cstdio>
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

#include "platform/com.h"
#include "tools/gate_graph.h"
#include "tools/options.h"
#include "tools/output_file.h"
#include "tools/report.h"

namespace tenvora::tools {
namespace {

void Complain(const std::string& message) {
  std::fprintf(stderr, "tenvora-gate: %s\n", message.c_str());
}

// The input, open for reading; closed by the destructor unless it is standard input.
struct Input {
  std::FILE* file = nullptr;
  uint64_t size = unknownSize;
  std::vector<char> buffer;

  ~Input() { Close(); }
  void Close() {
    if (file != nullptr && file != stdin) std::fclose(file);
    file = nullptr;
  }
};

bool OpenInput(const std::string& path, Input* input) {
  std::string error;
  if (!InspectInput(path, &input->size, &error)) {
    Complain("cannot read " + path + ": " + error);
    return false;
  }
  input->file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (input->file == nullptr) {
    Complain("cannot read " + path + ": " + SystemMessage(errno));
    return false;
  }
  // Buffers of 20 ms are small reads: a large stream buffer keeps them off the system.
  input->buffer.resize(1 << 20);
  std::setvbuf(input->file, input->buffer.data(), _IOFBF, input->buffer.size());
  return true;
}

// Ends a run whose output could not be written: OUT stays as it was.
int WriteFailure(OutputFile& file, const Options& options) {
  file.Abandon();
  if (file.BrokenPipe() && brokenPipeStatus != 0) return brokenPipeStatus;  // just stop
  Complain("cannot write " + options.output + ": " + file.Error());
  return kFailed;
}

Report MakeReport(const Options& options, const WavReader& reader, const WavWriter& writer,
                  int32_t threshold, const GraphOutcome& outcome,
                  std::vector<std::string> warnings) {
  const WavFormat& format = reader.Format();
  Report report;
  report.input = options.input;
  report.output = options.dryRun ? "" : options.output;
  report.dryRun = options.dryRun;
  report.bits = format.bitsPerSample;
  report.channels = format.channels;
  report.sampleRate = format.sampleRate;
  report.fullScale = format.FullScale();
  report.bytesPerSecond = format.BytesPerSecond();
  report.thresholdAsked = options.threshold.text;
  report.threshold = threshold;
  // At 0 the gate is open before the first buffer and tells nobody.
  report.openFromStart = threshold == 0;
  report.opened = outcome.opened || report.openFromStart;
  report.firstPeak = outcome.firstPeak;
  report.secondPeak = outcome.secondPeak;
  report.read = reader.AudioBytesRead();
  report.written = writer.AudioBytesWritten();
  report.rf64 = writer.Rf64Written();
  report.warnings = std::move(warnings);
  return report;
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

  Input input;
  if (!OpenInput(options.input, &input)) return kBadInput;
  FileSource source(input.file, input.size);
  WavReader reader(source);
  WavError error;
  if (!reader.ReadHeader(&error)) {
    Complain(options.input + ": " + error.message);
    return kBadInput;
  }
  const WavFormat& format = reader.Format();
  int32_t threshold = 0;
  if (!ThresholdUnits(options.threshold, format, &threshold)) {
    return UsageError("threshold '" + options.threshold.text + "' is beyond the peak of " +
                      std::to_string(long(format.FullScale())) + " that " +
                      std::to_string(format.bitsPerSample) + "-bit audio can reach");
  }

  OutputFile file;
  NullSink nothing;
  if (!options.dryRun && !file.Open(options.output)) {
    Complain("cannot write " + options.output + ": " + file.Error());
    return kFailed;
  }
  WavWriter writer(options.dryRun ? static_cast<ByteSink&>(nothing) : file);
  writer.Prepare(format, reader.Leading(), reader.ExpectedAudioBytes(),
                 reader.ExpectedTrailingBytes(), reader.Rf64());

  GraphSettings settings;
  settings.bufferBytes = BufferBytes(format, options.bufferMs);
  settings.threshold = threshold;
  settings.progress = !options.quiet && isatty(fileno(stderr));
  CoInitialize(nullptr);
  const GraphOutcome outcome = RunGateGraph(reader, writer, settings);
  CoUninitialize();
  if (outcome.writeFailed) return WriteFailure(file, options);
  if (!outcome.failure.empty()) {
    Complain(outcome.failure);
    return kFailed;
  }
  if (reader.ReadFailed()) {
    Complain("cannot read " + options.input + ": " + SystemMessage(source.ErrorCode()));
    return kFailed;
  }
  reader.ReadTrailer();
  input.Close();  // before OUT is replaced: IN may be OUT
  std::vector<std::string> warnings = reader.Warnings();
  if (!writer.Finish(reader.Trailing(), &warnings)) return WriteFailure(file, options);
  if (!options.dryRun && !file.Commit()) return WriteFailure(file, options);

  if (!options.quiet) {
    const Report report = MakeReport(options, reader, writer, threshold, outcome, warnings);
    std::FILE* out = options.output == "-" && !options.dryRun ? stderr : stdout;
    (options.json ? PrintJson : PrintText)(report, out);
    std::fflush(out);
  }
  return kOk;
}

}  // namespace
}  // namespace tenvora::tools

int main(int argc, char** argv) { return tenvora::tools::Main(argc, argv); }
