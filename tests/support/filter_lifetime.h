// One whole life of the Tenvora Filter in a runtime graph, between the test source and sink:
// create, connect, run, stream a quiet lead-in and loud audio to the end, stop, remove,
// release, all through the graph harness. Used by
// the fault sweeps and the lifetime cycles.
#pragma once

#include "framework/graph_harness.h"
#include "gate/silence_gate_filter.h"
#include "tenvora/silence_gate.h"
#include "tests/support/graph_filters.h"

namespace tenvora::testing_support {

inline std::vector<BYTE> Frames(size_t count, int16_t value) {
  return StereoFrames(count, value, value);
}

// Answers the first failure; tears down always. The filter comes from `factory` (a loaded
// module's class factory) or, without one, from the filter class linked in.
inline HRESULT FilterLifetime(IClassFactory* factory = nullptr) {
  HRESULT first = S_OK;
  auto note = [&](HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    return SUCCEEDED(hr);
  };
  MediaType type;
  MakeWaveType(&type, 16, 2);
  ComPtr<IBaseFilter> gateRef;
  if (factory != nullptr) {
    if (!note(factory->CreateInstance(nullptr, IID_IBaseFilter, gateRef.put_void()))) return first;
  } else {
    HRESULT created = S_OK;
    ComObject* made = SilenceGateFilter::Create(nullptr, &created);
    if (made == nullptr) return FAILED(created) ? created : E_OUTOFMEMORY;
    gateRef = ComPtr<IBaseFilter>(static_cast<SilenceGateFilter*>(made)->FilterFace());
  }
  ComPtr<ISilenceGateControl> gate;
  if (!note(gateRef.As(IID_ISilenceGateControl, &gate))) return first;
  LONG threshold = 100;
  gate->SetThreshold(&threshold);
  GraphHarness harness;
  auto* source = new testing_support::SourceFilter(type);
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto* sink = new testing_support::SinkFilter;
  ComPtr<IBaseFilter> sinkRef(sink->FilterFace());
  // A quiet lead-in the gate drops, then loud audio it passes, then the end of the stream.
  std::vector<ScriptedBuffer> script;
  for (int i = 0; i < 6; ++i) script.push_back({Frames(64, i < 3 ? 5 : 500), i});
  source->pin->Script(std::move(script), nullptr);
  LONG completion = 0;
  if (note(harness.Build(sourceRef.get(), source->pin->PinFace(), gateRef.get(), sinkRef.get(),
                         sink->InputPin()->PinFace(), &type)) &&
      note(harness.RunToCompletion(5000, &completion)) && completion != EC_COMPLETE) {
    note(E_FAIL);  // the stream ended otherwise, or not at all
  }
  harness.TearDown();
  return first;
}

}  // namespace tenvora::testing_support
