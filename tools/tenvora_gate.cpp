// tenvora-gate: strips the quiet lead-in of a WAV file by running it through the Tenvora
// Filter in a real filter graph (the runtime's on Linux, the platform's on Windows):
//
//   WAV source  ->  Tenvora Filter  ->  WAV writer
//
// The filter is created through the module's class factory, the threshold set through
// ISilenceGateControl, and the report built from EC_GATE_OPENED and GetElapsedSeconds.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include "com/com_ptr.h"
#include "tenvora/silence_gate.h"
#include "tools/wav_filters.h"

namespace tenvora::tools {
namespace {

constexpr char version[] = "1.0.0.4";

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kBadInput = 3 };

const char usage[] =
    "usage: tenvora-gate [options] IN.wav OUT.wav\n"
    "\n"
    "Drops the quiet lead-in of IN.wav: everything before the first buffer whose peak reaches\n"
    "the threshold on either channel. The rest is written to OUT.wav unchanged, metadata\n"
    "chunks included. Either file may be - for standard input or output.\n"
    "\n"
    "options:\n"
    "  -t, --threshold LEVEL  peak that opens the gate: in the file's own sample units\n"
    "                         (500), or in dBFS with a dB suffix (-40dB); default -40dB\n"
    "  -b, --buffer-ms MS     length of the buffers the gate decides on, 1 to 2000 ms;\n"
    "                         the trimming granularity; default 20\n"
    "      --json             report as JSON\n"
    "  -q, --quiet            no report\n"
    "  -h, --help             this text\n"
    "      --version          the version\n"
    "\n"
    "Audio: PCM (or extensible PCM) of 8, 16 or 24 bits in 1 or 2 channels.\n"
    "Exit status: 0 done, 1 failure while running, 2 bad usage, 3 input not usable.\n";

struct Options {
  std::string input, output;
  std::string threshold = "-40dB";
  long bufferMs = 20;
  bool json = false;
  bool quiet = false;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tenvora-gate: %s\n%s", message.c_str(),
               "Try 'tenvora-gate --help' for more information.\n");
  return kUsage;
}

// Parses the arguments; answers an exit code when the program ends here, else -1.
int ParseArguments(int argc, char** argv, Options* options) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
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
    } else if (arg == "-t" || arg == "--threshold") {
      if (!value(&options->threshold)) return UsageError(arg + " needs a level");
    } else if (arg.rfind("--threshold=", 0) == 0) {
      options->threshold = arg.substr(12);
    } else if (arg == "-b" || arg == "--buffer-ms" || arg.rfind("--buffer-ms=", 0) == 0) {
      if (arg.size() > 11 && arg[11] == '=') {
        text = arg.substr(12);
      } else if (!value(&text)) {
        return UsageError(arg + " needs a length in milliseconds");
      }
      char* end = nullptr;
      options->bufferMs = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != 0 || options->bufferMs < 1 || options->bufferMs > 2000) {
        return UsageError("buffer length '" + text + "' is not a whole number from 1 to 2000");
      }
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-" &&
               !(std::isdigit(static_cast<unsigned char>(arg[1])))) {
      return UsageError("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) return UsageError("expected IN.wav and OUT.wav");
  options->input = files[0];
  options->output = files[1];
  return -1;
}

// The threshold as a peak in sample units, from "500" or "-40dB"; false when malformed.
bool ThresholdPeak(const std::string& text, const WavFormat& format, LONG* peak) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const std::string unit = end;
  if (unit == "dB" || unit == "db" || unit == "dBFS" || unit == "dbfs") {
    if (value > 0 || !std::isfinite(value)) return false;
    *peak = LONG(std::lround(format.FullScale() * std::pow(10.0, value / 20.0)));
    return true;
  }
  if (!unit.empty() || value < 0 || value > format.FullScale() || value != std::floor(value)) {
    return false;
  }
  *peak = LONG(value);
  return true;
}

double Dbfs(LONG peak, const WavFormat& format) {
  return peak > 0 ? 20.0 * std::log10(peak / format.FullScale()) : -INFINITY;
}

std::string DbText(double db) {
  if (std::isinf(db)) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", db);
  return text;
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The filter through COM when the module is registered, else through the class factory of the
// module beside this program, the way an application that ships it would load it.
HRESULT CreateGateFilter(ComPtr<IBaseFilter>* filter, HMODULE* loaded) {
  HRESULT hr = CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter->put_void());
  if (SUCCEEDED(hr)) return hr;
  char program[4096];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  std::string path(program, length < sizeof program ? length : 0);
  const size_t slash = path.find_last_of("/\\");
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Tenvora.ax";
  *loaded = LoadLibraryA(path.c_str());
  if (*loaded == nullptr) return hr;
  auto getClassObject = ProcAddress<GetClassObjectRoutine>(*loaded, "DllGetClassObject");
  if (getClassObject == nullptr) return E_NOINTERFACE;
  ComPtr<IClassFactory> factory;
  hr = getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, filter->put_void());
}

struct Outcome {
  bool opened = false;
  LONG firstPeak = 0, secondPeak = 0;
  ULONGLONG elapsedSeconds = 0;
  uint64_t read = 0, written = 0;
};

std::string Failure(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08X)", what, unsigned(hr));
  return text;
}

// Builds the graph, runs it to the end of the stream and collects what happened. Answers an
// empty string, or what went wrong.
std::string RunGraph(WavReader& reader, WavWriter& writer, const Options& options, LONG threshold,
                     Outcome* outcome) {
  const WavFormat& format = reader.Format();
  const uint32_t frames =
      std::max<uint32_t>(1, uint32_t(uint64_t(format.sampleRate) * options.bufferMs / 1000));
  auto* source = new WavSourceFilter(&reader, frames * format.blockAlign);
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto* sink = new WavWriterFilter(&writer);
  ComPtr<IBaseFilter> sinkRef(sink->FilterFace());

  HMODULE module = nullptr;
  ComPtr<IBaseFilter> gate;
  std::string failure;
  HRESULT hr = CreateGateFilter(&gate, &module);
  ComPtr<IGraphBuilder> graph;
  ComPtr<IPin> gateIn, gateOut;
  ComPtr<ISilenceGateControl> control;
  ComPtr<IMediaControl> media;
  ComPtr<IMediaEvent> events;
  if (FAILED(hr)) {
    failure = Failure("cannot create the Tenvora Filter", hr);
  } else if (FAILED(hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IGraphBuilder, graph.put_void()))) {
    failure = Failure("cannot create a filter graph", hr);
  } else if (FAILED(hr = graph->AddFilter(sourceRef.get(), u"WAV source")) ||
             FAILED(hr = graph->AddFilter(gate.get(), u"Tenvora Filter")) ||
             FAILED(hr = graph->AddFilter(sinkRef.get(), u"WAV writer")) ||
             FAILED(hr = gate->FindPin(u"In", gateIn.put())) ||
             FAILED(hr = gate->FindPin(u"Out", gateOut.put())) ||
             FAILED(hr =
                        graph->ConnectDirect(source->OutputPin(), gateIn.get(), &source->Type())) ||
             FAILED(hr = graph->ConnectDirect(gateOut.get(), sink->InputPin(), nullptr))) {
    failure = Failure("cannot connect the graph", hr);
  } else if (FAILED(hr = gate.As(IID_ISilenceGateControl, &control)) ||
             FAILED(hr = graph.As(IID_IMediaControl, &media)) ||
             FAILED(hr = graph.As(IID_IMediaEvent, &events))) {
    failure = Failure("the graph lacks an interface", hr);
  } else {
    control->SetThreshold(&threshold);
    hr = media->Run();
    if (FAILED(hr)) failure = Failure("cannot run the graph", hr);
  }

  if (failure.empty()) {
    const uint64_t declared = reader.DeclaredAudioBytes();
    const bool progress = !options.quiet && isatty(fileno(stderr)) &&
                          declared >= uint64_t(format.BytesPerSecond()) * 30;
    LONG code = 0;
    while (events->WaitForCompletion(200, &code) != S_OK) {
      if (progress) {
        const int percent = int(reader.AudioBytesRead() * 100 / declared);
        std::fprintf(stderr, "\r[%-40s] %3d%%",
                     std::string(size_t(percent * 40 / 100), '#').c_str(), percent);
      }
    }
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    media->Stop();
    LONG event;
    LONG_PTR first, second;
    while (events->GetEvent(&event, &first, &second, 0) == S_OK) {
      if (event == EC_GATE_OPENED && !outcome->opened) {
        outcome->opened = true;
        outcome->firstPeak = LONG(first);
        outcome->secondPeak = LONG(second);
      }
      events->FreeEventParams(event, first, second);
    }
    control->GetElapsedSeconds(&outcome->elapsedSeconds);
    if (code != EC_COMPLETE || FAILED(source->StreamResult())) {
      failure = sink->WriteFailed()
                    ? "cannot write the output: " + std::string(std::strerror(errno))
                    : Failure("the stream ended early", source->StreamResult());
    }
  }

  if (graph) {
    for (IBaseFilter* filter : {sourceRef.get(), gate.get(), sinkRef.get()}) {
      if (filter != nullptr) graph->RemoveFilter(filter);
    }
  }
  outcome->read = reader.AudioBytesRead();
  outcome->written = writer.AudioBytesWritten();
  control.reset();
  gateIn.reset();
  gateOut.reset();
  gate.reset();
  media.reset();
  events.reset();
  graph.reset();
  CoFreeUnusedLibraries();
  if (module != nullptr) FreeLibrary(module);
  return failure;
}

void Report(const Options& options, const WavFormat& format, LONG threshold, const Outcome& o) {
  if (options.quiet) return;
  std::FILE* out = options.output == "-" ? stderr : stdout;
  const double rate = format.BytesPerSecond();
  const uint64_t dropped = o.read - o.written;
  const bool stereo = format.channels == 2;
  if (options.json) {
    std::string peaks = "null";
    if (o.opened) {
      peaks = "{\"first\": {\"peak\": " + std::to_string(o.firstPeak) +
              ", \"dbfs\": " + JsonNumber(Dbfs(o.firstPeak, format)) +
              "}, \"second\": {\"peak\": " + std::to_string(o.secondPeak) +
              ", \"dbfs\": " + JsonNumber(Dbfs(o.secondPeak, format)) + "}}";
    }
    std::fprintf(out,
                 "{\"input\": %s, \"output\": %s, \"format\": {\"bits\": %u, \"channels\": %u, "
                 "\"sample_rate\": %u}, \"threshold\": {\"peak\": %ld, \"dbfs\": %s}, "
                 "\"gate_opened\": %s, \"lead_in\": {\"seconds\": %s, \"bytes\": %llu}, "
                 "\"opening_peaks\": %s, \"dropped\": {\"bytes\": %llu, \"seconds\": %s}, "
                 "\"passed\": {\"bytes\": %llu, \"seconds\": %s, \"whole_seconds\": %llu}}\n",
                 JsonString(options.input).c_str(), JsonString(options.output).c_str(),
                 unsigned(format.bitsPerSample), unsigned(format.channels),
                 unsigned(format.sampleRate), long(threshold),
                 JsonNumber(Dbfs(threshold, format)).c_str(), o.opened ? "true" : "false",
                 o.opened ? JsonNumber(dropped / rate).c_str() : "null",
                 (unsigned long long)dropped, peaks.c_str(), (unsigned long long)dropped,
                 JsonNumber(dropped / rate).c_str(), (unsigned long long)o.written,
                 JsonNumber(o.written / rate).c_str(), (unsigned long long)o.elapsedSeconds);
    return;
  }
  std::fprintf(out, "tenvora-gate: %s -> %s\n", options.input.c_str(), options.output.c_str());
  std::fprintf(out, "  format:     %u-bit %s, %u Hz\n", unsigned(format.bitsPerSample),
               stereo ? "stereo" : "mono", unsigned(format.sampleRate));
  std::fprintf(out, "  threshold:  %ld (%s)\n", long(threshold),
               DbText(Dbfs(threshold, format)).c_str());
  if (!o.opened) {
    std::fprintf(out, "  the audio never reached the threshold: %s holds no audio\n",
                 options.output.c_str());
  } else {
    std::fprintf(out, "  lead-in:    ended at %.3f s (byte %llu of the audio data)\n",
                 dropped / rate, (unsigned long long)dropped);
    if (stereo) {
      std::fprintf(out, "  peaks:      left %ld (%s), right %ld (%s)\n", long(o.firstPeak),
                   DbText(Dbfs(o.firstPeak, format)).c_str(), long(o.secondPeak),
                   DbText(Dbfs(o.secondPeak, format)).c_str());
    } else {
      std::fprintf(out, "  peak:       %ld (%s)\n", long(o.firstPeak),
                   DbText(Dbfs(o.firstPeak, format)).c_str());
    }
  }
  std::fprintf(out, "  dropped:    %llu bytes (%.3f s)\n", (unsigned long long)dropped,
               dropped / rate);
  std::fprintf(out, "  passed:     %llu bytes (%.3f s; the filter counted %llu whole seconds)\n",
               (unsigned long long)o.written, o.written / rate,
               (unsigned long long)o.elapsedSeconds);
}

int Main(int argc, char** argv) {
  Options options;
  const int early = ParseArguments(argc, argv, &options);
  if (early >= 0) return early;

#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const bool fromStdin = options.input == "-";
  const bool toStdout = options.output == "-";
  std::FILE* input = fromStdin ? stdin : std::fopen(options.input.c_str(), "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "tenvora-gate: cannot open %s: %s\n", options.input.c_str(),
                 std::strerror(errno));
    return kFailed;
  }
  // Buffers of 20 ms are small reads and writes: large stream buffers keep them off the system.
  constexpr size_t streamBuffer = 1 << 20;
  std::vector<char> inputBuffer(streamBuffer), outputBuffer(streamBuffer);
  std::setvbuf(input, inputBuffer.data(), _IOFBF, streamBuffer);
  WavReader reader(input);
  WavError error;
  if (!reader.ReadHeader(&error)) {
    std::fprintf(stderr, "tenvora-gate: %s: %s\n", options.input.c_str(), error.message.c_str());
    return kBadInput;
  }
  LONG threshold = 0;
  if (!ThresholdPeak(options.threshold, reader.Format(), &threshold)) {
    return UsageError("threshold '" + options.threshold + "' is neither a peak from 0 to " +
                      std::to_string(long(reader.Format().FullScale())) +
                      " nor a level in dBFS such as -40dB");
  }
  std::FILE* output = toStdout ? stdout : std::fopen(options.output.c_str(), "wb");
  if (output == nullptr) {
    std::fprintf(stderr, "tenvora-gate: cannot create %s: %s\n", options.output.c_str(),
                 std::strerror(errno));
    return kFailed;
  }
  std::setvbuf(output, outputBuffer.data(), _IOFBF, streamBuffer);
  // A failed run leaves no half-written file behind.
  auto fail = [&](const std::string& message, int code) {
    std::fprintf(stderr, "tenvora-gate: %s\n", message.c_str());
    if (!toStdout) {
      std::fclose(output);
      std::remove(options.output.c_str());
    }
    return code;
  };
  WavWriter writer(output);
  if (!writer.Begin(reader.Format(), reader.Leading())) {
    return fail("cannot write " + options.output + ": " + std::strerror(errno), kFailed);
  }

  CoInitialize(nullptr);
  Outcome outcome;
  const std::string failure = RunGraph(reader, writer, options, threshold, &outcome);
  CoUninitialize();
  if (!failure.empty()) return fail(failure, kFailed);
  if (reader.ReadFailed()) return fail(options.input + ": read error", kFailed);
  if (reader.Truncated()) {
    return fail(options.input + ": truncated file: the data chunk declares " +
                    std::to_string(reader.DeclaredAudioBytes()) +
                    " bytes but the file ends after " + std::to_string(reader.AudioBytesRead()),
                kBadInput);
  }
  if (!reader.ReadTrailer(&error)) return fail(options.input + ": " + error.message, kBadInput);
  if (!writer.Finish(reader.Trailing())) {
    return fail("cannot write " + options.output + ": " + std::strerror(errno), kFailed);
  }
  if (!toStdout && std::fclose(output) != 0) {
    return fail("cannot write " + options.output + ": " + std::strerror(errno), kFailed);
  }
  if (!fromStdin) std::fclose(input);
  if (toStdout) std::fflush(stdout);
  Report(options, reader.Format(), threshold, outcome);
  return kOk;
}

}  // namespace
}  // namespace tenvora::tools

int main(int argc, char** argv) { return tenvora::tools::Main(argc, argv); }
