// Cost per 4 KiB sample of the receive path: a source delivering through the Tenvora Filter
// (gate open, one allocator shared by all three filters) against the same source delivering
// straight into the sink. Both run in the runtime's graph on this thread. A third case is the
// floor under the filter: the direct path whose sink also does what every receipt through the
// filter must, take and leave a critical section (the streaming lock) and read the sample's
// properties through IMediaSample2 (a reference taken and dropped), each an atomic
// read-modify-write.
#include <benchmark/benchmark.h>

#include "framework/auto_lock.h"
#include "framework/graph_harness.h"
#include "framework/renderer_filter.h"
#include "gate/silence_gate_filter.h"
#include "tests/support/graph_filters.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

// A renderer that only counts: the cost measured is the path, not the recording.
class CountingSink : public RendererFilterBase {
 public:
  CountingSink() : RendererFilterBase(nullptr, SinkFilter::CLSID_TestSink) {}
  HRESULT ValidateInputType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT RenderSample(IMediaSample*) override {
    ++count;
    return S_OK;
  }
  int64_t count = 0;
};

// The counting sink with the filter's two atomic costs per sample added.
class FloorSink : public CountingSink {
 public:
  FloorSink() { InitializeCriticalSection(&streaming); }
  ~FloorSink() override { DeleteCriticalSection(&streaming); }
  HRESULT RenderSample(IMediaSample* sample) override {
    AutoLock guard(&streaming);
    ComPtr<IMediaSample2> sample2;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, sample2.put_void())) ||
        FAILED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)))) {
      return E_UNEXPECTED;
    }
    return CountingSink::RenderSample(sample);
  }

 private:
  CRITICAL_SECTION streaming;
  AM_SAMPLE2_PROPERTIES props = {};
};

enum class Path { direct, floor, throughGate };

void RunPath(benchmark::State& state, Path path) {
  CoInitialize(nullptr);
  {
    MediaType type;
    MakeWaveType(&type, 16, 2);
    GraphHarness harness;
    auto* source = new SourceFilter(type);
    ComPtr<IBaseFilter> sourceRef(source->FilterFace());
    auto* sink = path == Path::floor ? new FloorSink : new CountingSink;
    ComPtr<IBaseFilter> sinkRef(sink->FilterFace());
    ComPtr<IBaseFilter> gate;
    if (path == Path::throughGate) {
      HRESULT created = S_OK;
      auto* filter = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &created));
      gate = ComPtr<IBaseFilter>(filter->FilterFace());
    }
    HRESULT hr = harness.Build(sourceRef.get(), source->pin->PinFace(), gate.get(), sinkRef.get(),
                               sink->InputPin()->PinFace(), &type);
    if (SUCCEEDED(hr)) hr = harness.Run();
    if (FAILED(hr)) state.SkipWithError("the graph would not run");
    const std::vector<BYTE> data(4096, 7);
    for (auto _ : state) {
      if (source->pin->Push(data, 0, nullptr) != S_OK) state.SkipWithError("delivery failed");
    }
    state.SetItemsProcessed(state.iterations());
    harness.TearDown();
  }
  CoUninitialize();
}

void BM_DirectToSink(benchmark::State& state) { RunPath(state, Path::direct); }
void BM_DirectWithLockAndProperties(benchmark::State& state) { RunPath(state, Path::floor); }
void BM_ThroughOpenGate(benchmark::State& state) { RunPath(state, Path::throughGate); }
BENCHMARK(BM_DirectToSink);
BENCHMARK(BM_DirectWithLockAndProperties);
BENCHMARK(BM_ThroughOpenGate);

}  // namespace
}  // namespace tenvora

BENCHMARK_MAIN();
