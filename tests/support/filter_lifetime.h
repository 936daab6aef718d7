// One whole life of the Tenvora Filter in a runtime graph, between the test source and sink:
// create, connect, run, stream a quiet lead-in and loud audio, stop, remove, release. Used by
// the fault sweeps and the lifetime cycles.
#pragma once

#include "gate/silence_gate_filter.h"
#include "tenvora/silence_gate.h"
#include "tests/support/graph_filters.h"

namespace tenvora::testing_support {

inline std::vector<BYTE> Frames(size_t count, int16_t value) {
  std::vector<BYTE> bytes(count * 4);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    bytes[i] = BYTE(value);
    bytes[i + 1] = BYTE(uint16_t(value) >> 8);
  }
  return bytes;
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
  ComPtr<IFilterGraph> graph;
  if (!note(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                             graph.put_void()))) {
    return first;
  }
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
  auto* source = new testing_support::SourceFilter(type);
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto* sink = new testing_support::SinkFilter;
  ComPtr<IBaseFilter> sinkRef(sink->FilterFace());
  ComPtr<IMediaControl> control;
  ComPtr<IPin> in, out;
  bool ok = note(graph.As(IID_IMediaControl, &control)) &&
            note(graph->AddFilter(sourceRef.get(), u"source")) &&
            note(graph->AddFilter(gateRef.get(), u"gate")) &&
            note(graph->AddFilter(sinkRef.get(), u"sink")) &&
            note(gateRef->FindPin(u"In", in.put())) && note(gateRef->FindPin(u"Out", out.put())) &&
            note(graph->ConnectDirect(source->pin->PinFace(), in.get(), &type)) &&
            note(graph->ConnectDirect(out.get(), sink->pin->PinFace(), nullptr));
  if (ok) {
    LONG threshold = 100;
    gate->SetThreshold(&threshold);
    ok = note(control->Run());
  }
  for (int i = 0; ok && i < 6; ++i)
    ok = note(source->pin->Push(Frames(64, i < 3 ? 5 : 500), i, nullptr));
  if (ok) note(source->pin->SendEndOfStream());
  if (control) note(control->Stop());
  for (IBaseFilter* f : {sourceRef.get(), gateRef.get(), sinkRef.get()}) graph->RemoveFilter(f);
  return first;
}

}  // namespace tenvora::testing_support
