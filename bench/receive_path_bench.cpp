// Cost per 4 KiB sample of the receive path: a source delivering through the Tenvora Filter
// (gate open, one allocator shared by all three filters) against the same source delivering
// straight into the sink. Both run in the runtime's graph on this thread.
#include <benchmark/benchmark.h>

#include "gate/silence_gate_filter.h"
#include "tests/support/graph_filters.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

// A sink that only counts: the cost measured is the path, not the recording.
class CountingSink : public SinkFilter {
 public:
  CountingSink() {
    delete pin;
    pin = new Pin(this, &section);
  }
  struct Pin : testing_support::SinkPin {
    using SinkPin::SinkPin;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
      HRESULT hr = CheckReceipt(sample);
      EndReceipt();
      ++count;
      return hr;
    }
    int64_t count = 0;
  };
};

void RunPath(benchmark::State& state, bool throughGate) {
  CoInitialize(nullptr);
  MediaType type;
  MakeWaveType(&type, 16, 2);
  ComPtr<IFilterGraph> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                   graph.put_void());
  auto* source = new SourceFilter(type);
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto* sink = new CountingSink;
  ComPtr<IBaseFilter> sinkRef(sink->FilterFace());
  HRESULT hr = S_OK;
  ComPtr<IBaseFilter> gate;
  graph->AddFilter(sourceRef.get(), u"source");
  graph->AddFilter(sinkRef.get(), u"sink");
  if (throughGate) {
    auto* filter = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &hr));
    gate = ComPtr<IBaseFilter>(filter->FilterFace());
    graph->AddFilter(gate.get(), u"gate");
    graph->ConnectDirect(source->pin->PinFace(), filter->PinAt(0)->PinFace(), &type);
    graph->ConnectDirect(filter->PinAt(1)->PinFace(), sink->pin->PinFace(), nullptr);
  } else {
    graph->ConnectDirect(source->pin->PinFace(), sink->pin->PinFace(), &type);
  }
  ComPtr<IMediaControl> control;
  graph.As(IID_IMediaControl, &control);
  control->Run();
  const std::vector<BYTE> data(4096, 7);
  for (auto _ : state) {
    if (source->pin->Push(data, 0, nullptr) != S_OK) state.SkipWithError("delivery failed");
  }
  state.SetItemsProcessed(state.iterations());
  control->Stop();
  for (IBaseFilter* f : {sourceRef.get(), gate.get(), sinkRef.get()}) {
    if (f != nullptr) graph->RemoveFilter(f);
  }
  CoUninitialize();
}

void BM_DirectToSink(benchmark::State& state) { RunPath(state, false); }
void BM_ThroughOpenGate(benchmark::State& state) { RunPath(state, true); }
BENCHMARK(BM_DirectToSink);
BENCHMARK(BM_ThroughOpenGate);

}  // namespace
}  // namespace tenvora

BENCHMARK_MAIN();
