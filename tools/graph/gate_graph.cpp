#include "tools/graph/gate_graph.h"

#include <cstdio>
#include <string>

#include "framework/graph_harness.h"
#include "kit/com_ptr.h"
#include "tenvora/silence_gate.h"
#include "tools/graph/wav_filters.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {

namespace {

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Found once: the files of a batch each load it.
const std::string& ModuleBesideProgram() {
  static const std::string module = [] {
    char program[4096];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    std::string path(program, length < sizeof program ? length : 0);
    const size_t slash = path.find_last_of("/\\");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Tenvora.ax";
  }();
  return module;
}

// The filter through COM when the module is registered, else through the class factory of the
// module beside this program, the way an application that ships it would load it.
HRESULT CreateGateFilter(ComPtr<IBaseFilter>* filter, HMODULE* loaded) {
#if defined(_WIN32)
  HRESULT hr = CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter->put_void());
  if (SUCCEEDED(hr)) return hr;
#else
  // The runtime's registry lives in the process and starts empty: nothing registers the
  // module there, so it is not looked up.
  HRESULT hr = REGDB_E_CLASSNOTREG;
#endif
  *loaded = LoadLibraryA(ModuleBesideProgram().c_str());
  if (*loaded == nullptr) {
    // Memory refused to the load is a limit of the moment, said in words (the platform's
    // loader says ERROR_NOT_ENOUGH_MEMORY, 8; the runtime's ERROR_OUTOFMEMORY).
    const DWORD why = GetLastError();
    return why == 8 || why == ERROR_OUTOFMEMORY ? E_OUTOFMEMORY : hr;
  }
  auto getClassObject = ProcAddress<GetClassObjectRoutine>(*loaded, "DllGetClassObject");
  if (getClassObject == nullptr) return E_NOINTERFACE;
  ComPtr<IClassFactory> factory;
  hr = getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IBaseFilter, filter->put_void());
}

std::string Failure(const char* what, HRESULT hr) {
  // The limits of the moment in words: a batch runs a file that met one again, alone.
  if (hr == E_OUTOFMEMORY || hr == HRESULT(0x80070008u))
    return std::string(what) + ": out of memory";
  if (hr == HRESULT(0x80070004u)) return std::string(what) + ": too many open files";
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08X)", what, unsigned(hr));
  return text;
}

void DrawProgress(uint64_t done, uint64_t total) {
  const int percent = int(done * 100 / total);
  std::fprintf(stderr, "\r[%-40s] %3d%%", std::string(size_t(percent * 40 / 100), '#').c_str(),
               percent);
}

}  // namespace

void LoadGraphServices() {
  LoadLibraryA(ModuleBesideProgram().c_str());
  // A graph made and let go in an apartment that stays open: its library stays loaded.
  CoInitialize(nullptr);
  ComPtr<IFilterGraph> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                   graph.put_void());
}

GraphOutcome RunGateGraph(WavReader& reader, TrimStage& stage, const GraphSettings& settings) {
  GraphOutcome outcome;
  HMODULE module = nullptr;
  OriginalAudio originals;  // outlives the graph, whose samples it keeps the bytes of
  const uint64_t total = reader.ExpectedAudioBytes();
  const bool progress = settings.progress && total != unknownSize &&
                        total >= uint64_t(reader.Format().BytesPerSecond()) * 30;
  // A run that only waits for its stream streams on this thread, not on one started for it:
  // unless the wait has work of its own (the re-arm, the progress bar, a stop to look for) or
  // threads are lent.
  ThreadPool thisThread(ThreadPool::Runs::onCaller);
  const bool onThisThread = settings.streamThreads == nullptr && settings.reArm == nullptr &&
                            !progress && !settings.stopOnRequest;
  {
    // Made before the filters, released before the module that holds the gate's code goes.
    GraphHarness harness;
    ComPtr<IBaseFilter> gate;
    auto* source = new (std::nothrow) WavSourceFilter(&reader, settings.bufferBytes);
    ComPtr<IBaseFilter> sourceFace(source != nullptr ? source->FilterFace() : nullptr);
    auto* sink = new (std::nothrow) WavWriterFilter(&stage, reader.Format().blockAlign);
    ComPtr<IBaseFilter> sinkFace(sink != nullptr ? sink->FilterFace() : nullptr);
    if (!sourceFace || !sinkFace || !source->Made()) {
      outcome.failure = "out of memory";
      return outcome;
    }
    source->OutputPin()->StreamOn(onThisThread ? &thisThread : settings.streamThreads);
    source->WatchLevels(settings.levels);
    source->FeedRecall(settings.feed);
    source->FollowGate(&sink->AudioArrived());
    source->LeaveUnreadOnceOpen(settings.unreadOnceOpen);
    if (settings.standIn != nullptr) {
      source->MeasureThrough(settings.standIn, &originals);
      sink->TakeOriginals(&originals);
    }
    ComPtr<ISilenceGateControl> control;
    {
      // The graph's threads, which start here, leave the stop signals to this one.
      StopSignalsHeld held;
      HRESULT hr = CreateGateFilter(&gate, &module);
      if (FAILED(hr)) {
        outcome.failure = Failure("cannot create the Tenvora Filter", hr);
      } else if (FAILED(hr = harness.Build(sourceFace.get(), source->OutputPin()->PinFace(),
                                           gate.get(), sinkFace.get(), sink->InputPin()->PinFace(),
                                           &source->Type()))) {
        outcome.failure = Failure("cannot connect the graph", hr);
      } else if (FAILED(hr = gate.As(IID_ISilenceGateControl, &control))) {
        outcome.failure = Failure("the graph lacks an interface", hr);
      } else {
        LONG limit = settings.threshold;
        control->SetThreshold(&limit);
        if (FAILED(hr = harness.Run())) outcome.failure = Failure("cannot run the graph", hr);
      }
    }
    if (outcome.failure.empty()) {
      if (onThisThread) thisThread.RunQueued();  // to the end of the stream
      LONG code = 0;
      LONG limit = settings.threshold;
      // A request to close the gate again holds the stream up: looked at often.
      const LONG tickMs = settings.reArm != nullptr ? 2 : 200;
      auto tick = [&] {
        if (settings.reArm != nullptr)
          settings.reArm->Serve([&] { control->SetThreshold(&limit); });
        if (progress) DrawProgress(source->BytesDelivered(), total);
      };
      // Where a stop may cut the stream short, it is looked for at every tick.
      while (harness.WaitForCompletion(settings.stopOnRequest ? tickMs : -1, &code, tick, tickMs) ==
             E_ABORT) {
        if (StopRequested() != 0) {
          outcome.stopped = true;
          break;
        }
      }
      if (settings.reArm != nullptr) settings.reArm->Cancel();
      if (progress) std::fprintf(stderr, "\r%60s\r", "");
      harness.Stop();
      HRESULT streamResult = S_OK;
      for (const GraphEvent& event : harness.DrainEvents()) {
        if (event.code == EC_GATE_OPENED && !outcome.opened) {
          outcome.opened = true;
          outcome.firstPeak = int32_t(event.first);
          outcome.secondPeak = int32_t(event.second);
        } else if (event.code == EC_ERRORABORT && SUCCEEDED(streamResult)) {
          streamResult = HRESULT(event.first);
        }
      }
      if (outcome.stopped) {
        // What was written is abandoned: no failure to tell of.
      } else if (sink->OutOfMemory() || source->OutOfMemory()) {
        outcome.failure = "out of memory";
      } else if (sink->OriginalLost()) {
        outcome.failure = "the original audio of a buffer the gate passed was lost";
      } else if (sink->WriteFailed()) {
        outcome.writeFailed = true;
      } else if (code != EC_COMPLETE || FAILED(streamResult)) {
        outcome.failure = Failure("the stream ended early", streamResult);
      }
    }
    control.reset();
    gate.reset();
    harness.TearDown();
  }
  CoFreeUnusedLibraries();
  if (module != nullptr) FreeLibrary(module);
  return outcome;
}

}  // namespace tenvora::tools
