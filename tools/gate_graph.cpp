/*
 * Streams a WAV reader through the Tenvora silence gate into a WAV writer, using a DirectShow
 * filter graph. RunGateGraph makes the source and sink, Build adds the gate and connects the
 * three, and the graph's own threads then move the audio while the calling thread waits.
 * Everything a run acquires sits in one Graph, so a run that failed halfway through Build is
 * undone by the same Release as a finished one. COM must already be initialised on the calling
 * thread.
 */
#include "tools/gate_graph.h"

#include <cstdio>
#include <string>

#include "com/com_ptr.h"
#include "tenvora/silence_gate.h"
#include "tools/output_file.h"
#include "tools/wav_filters.h"

namespace tenvora::tools {

namespace {

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// The filter through COM when the module is registered, else through the class factory of the
// module beside this program, the way an application that ships it would load it.
HRESULT CreateGateFilter(ComPtr<IBaseFilter>* filter, HMODULE* loaded) {
  HRESULT hr = CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter->put_void());
  if (SUCCEEDED(hr)) return hr;
  char program[4096];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  // A failed call (0) or a path that filled the buffer leaves this empty, and the bare module name
  // is then loaded. Otherwise C:\tools\gate.exe gives C:\tools\Tenvora.ax.
  std::string path(program, length < sizeof program ? length : 0);
  const size_t slash = path.find_last_of("/\\");
  path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Tenvora.ax";
  *loaded = LoadLibraryA(path.c_str());
  // hr still holds the CoCreateInstance error, so that is the code the caller reports.
  if (*loaded == nullptr) return hr;
  auto getClassObject = ProcAddress<GetClassObjectRoutine>(*loaded, "DllGetClassObject");
  if (getClassObject == nullptr) return E_NOINTERFACE;
  ComPtr<IClassFactory> factory;
  hr = getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, filter->put_void());
}

// The cast to unsigned prints a negative HRESULT as its eight hex digits, as in "cannot run the
// graph (0x80004005)".
std::string Failure(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08X)", what, unsigned(hr));
  return text;
}

// The filters and interfaces of one run; released in the right order by Release().
struct Graph {
  ComPtr<IBaseFilter> source, gate, sink;
  ComPtr<IGraphBuilder> builder;
  ComPtr<ISilenceGateControl> control;
  ComPtr<IMediaControl> media;
  ComPtr<IMediaEvent> events;
  // Stays null when COM supplied the gate; otherwise Release() owes it one FreeLibrary.
  HMODULE module = nullptr;

  // The filters leave the graph while the builder still exists. Every interface is dropped before
  // FreeLibrary, because the gate's code, its own Release included, lives in that module.
  void Release() {
    if (builder) {
      for (IBaseFilter* filter : {source.get(), gate.get(), sink.get()}) {
        if (filter != nullptr) builder->RemoveFilter(filter);
      }
    }
    control.reset();
    media.reset();
    events.reset();
    gate.reset();
    builder.reset();
    source.reset();
    sink.reset();
    CoFreeUnusedLibraries();
    if (module != nullptr) FreeLibrary(module);
  }
};

// Connects source -> gate -> sink and sets the threshold; answers what failed, or "".
std::string Build(Graph& g, WavSourceFilter* source, WavWriterFilter* sink, int32_t threshold) {
  HRESULT hr = CreateGateFilter(&g.gate, &g.module);
  if (FAILED(hr)) return Failure("cannot create the Tenvora Filter", hr);
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        g.builder.put_void());
  if (FAILED(hr)) return Failure("cannot create a filter graph", hr);
  ComPtr<IPin> gateIn, gateOut;
  // The chain stops at the first call that fails, so hr is that call's result. Both filters of a
  // connection must be in the graph before their pins are joined. The null type on the last
  // connection leaves the gate and sink to agree on one.
  if (FAILED(hr = g.builder->AddFilter(g.source.get(), u"WAV source")) ||
      FAILED(hr = g.builder->AddFilter(g.gate.get(), u"Tenvora Filter")) ||
      FAILED(hr = g.builder->AddFilter(g.sink.get(), u"WAV writer")) ||
      FAILED(hr = g.gate->FindPin(u"In", gateIn.put())) ||
      FAILED(hr = g.gate->FindPin(u"Out", gateOut.put())) ||
      FAILED(hr = g.builder->ConnectDirect(source->OutputPin(), gateIn.get(), &source->Type())) ||
      FAILED(hr = g.builder->ConnectDirect(gateOut.get(), sink->InputPin(), nullptr))) {
    return Failure("cannot connect the graph", hr);
  }
  if (FAILED(hr = g.gate.As(IID_ISilenceGateControl, &g.control)) ||
      FAILED(hr = g.builder.As(IID_IMediaControl, &g.media)) ||
      FAILED(hr = g.builder.As(IID_IMediaEvent, &g.events))) {
    return Failure("the graph lacks an interface", hr);
  }
  LONG limit = threshold;
  g.control->SetThreshold(&limit);
  return "";
}

// `total` must not be zero. With 50 of 200 bytes done, percent is 25 and 10 of the 40 cells are
// filled; the carriage return redraws the bar in place.
void DrawProgress(uint64_t done, uint64_t total) {
  const int percent = int(done * 100 / total);
  std::fprintf(stderr, "\r[%-40s] %3d%%", std::string(size_t(percent * 40 / 100), '#').c_str(),
               percent);
}

}  // namespace

GraphOutcome RunGateGraph(WavReader& reader, WavWriter& writer, const GraphSettings& settings) {
  GraphOutcome outcome;
  Graph g;
  auto* source = new (std::nothrow) WavSourceFilter(&reader, settings.bufferBytes);
  auto* sink = new (std::nothrow) WavWriterFilter(&writer, reader.Format().blockAlign);
  // Nothing owns either filter yet, so whichever one was made is deleted by hand.
  if (source == nullptr || sink == nullptr) {
    delete source;
    delete sink;
    outcome.failure = "out of memory";
    return outcome;
  }
  g.source = ComPtr<IBaseFilter>(source->FilterFace());
  g.sink = ComPtr<IBaseFilter>(sink->FilterFace());
  {
    // The graph's threads leave the stop signals to this one.
    StopSignalsHeld held;
    outcome.failure = Build(g, source, sink, settings.threshold);
    HRESULT hr = S_OK;
    if (outcome.failure.empty() && FAILED(hr = g.media->Run())) {
      outcome.failure = Failure("cannot run the graph", hr);
    }
  }
  if (outcome.failure.empty()) {
    // The bar needs a known size and at least 30 seconds of audio: 5,292,000 bytes at 176,400
    // bytes per second.
    const uint64_t total = reader.ExpectedAudioBytes();
    const bool progress = settings.progress && total != unknownSize &&
                          total >= uint64_t(reader.Format().BytesPerSecond()) * 30;
    LONG code = 0;
    // Each wait lasts up to 200 ms, which also sets how often the bar is redrawn.
    while (g.events->WaitForCompletion(200, &code) != S_OK) {
      if (progress) DrawProgress(reader.AudioBytesRead(), total);
    }
    // Sixty spaces cover the 47 columns of the bar.
    if (progress) std::fprintf(stderr, "\r%60s\r", "");
    g.media->Stop();
    LONG event;
    LONG_PTR first, second;
    // The zero timeout ends the loop once the queue is empty. Only the first opening sets the
    // peaks, but each event taken has its parameters freed.
    while (g.events->GetEvent(&event, &first, &second, 0) == S_OK) {
      if (event == EC_GATE_OPENED && !outcome.opened) {
        outcome.opened = true;
        outcome.firstPeak = int32_t(first);
        outcome.secondPeak = int32_t(second);
      }
      g.events->FreeEventParams(event, first, second);
    }
    // Checked first, so a refused write is reported as writeFailed with `failure` left empty, even
    // if the stream also ended early.
    if (sink->WriteFailed()) {
      outcome.writeFailed = true;
    } else if (code != EC_COMPLETE || FAILED(source->StreamResult())) {
      outcome.failure = Failure("the stream ended early", source->StreamResult());
    }
  }
  // Comes after the last use of `source` and `sink`, whose references it drops.
  g.Release();
  return outcome;
}

}  // namespace tenvora::tools
