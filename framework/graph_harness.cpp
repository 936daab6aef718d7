#include "framework/graph_harness.h"

#include <algorithm>
#include <chrono>

#include "com/com_object.h"
#include "kit/result.h"

namespace tenvora {

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, HRESULT* why) {
  HRESULT answer = VFW_E_NOT_FOUND;
  ComPtr<IEnumPins> pins;
  if (filter != nullptr) answer = filter->EnumPins(pins.put());
  if (pins && SUCCEEDED(answer)) {
    answer = VFW_E_NOT_FOUND;
    IPin* pin = nullptr;
    HRESULT next;
    while ((next = pins->Next(1, &pin, nullptr)) == S_OK) {
      auto owned = ComPtr<IPin>::Adopt(pin);
      PIN_DIRECTION own;
      if (SUCCEEDED(pin->QueryDirection(&own)) && own == direction) return owned;
    }
    if (FAILED(next)) answer = next;
  }
  if (why != nullptr) *why = FAILED(answer) ? answer : VFW_E_NOT_FOUND;
  return {};
}

GraphHarness::GraphHarness() : liveAtStart(liveObjectCount.load()) {}

HRESULT GraphHarness::Add(IBaseFilter* source, IBaseFilter* filter, IBaseFilter* sink) {
  if (source == nullptr || sink == nullptr) return E_POINTER;
  if (!graph) {
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFilterGraph, graph.put_void()));
    RETURN_IF_FAILED(graph.As(IID_IMediaControl, &control));
    RETURN_IF_FAILED(graph.As(IID_IMediaEvent, &events));
  }
  const struct {
    IBaseFilter* filter;
    const WCHAR* name;
  } members[] = {{source, u"source"}, {filter, u"filter"}, {sink, u"sink"}};
  for (int i = 0; i < 3; ++i) {
    if (members[i].filter == nullptr) continue;
    filters[i] = ComPtr<IBaseFilter>(members[i].filter);
    RETURN_IF_FAILED(graph->AddFilter(members[i].filter, members[i].name));
  }
  if (filter != nullptr) {
    HRESULT why = S_OK;
    filterIn = FirstPin(filter, PINDIR_INPUT, &why);
    if (filterIn) filterOut = FirstPin(filter, PINDIR_OUTPUT, &why);
    if (!filterIn || !filterOut) return why;
  }
  return S_OK;
}

HRESULT GraphHarness::Connect(IPin* sourcePin, IPin* sinkPin, const AM_MEDIA_TYPE* type,
                              bool intelligent) {
  if (sourcePin == nullptr || sinkPin == nullptr) return E_POINTER;
  if (!graph) return E_UNEXPECTED;
  // Remembered before any attempt to connect, so that TearDown can disconnect them after a partial
  // failure.
  sourceOut = ComPtr<IPin>(sourcePin);
  sinkIn = ComPtr<IPin>(sinkPin);
  auto connect = [&](IPin* out, IPin* in, const AM_MEDIA_TYPE* with) -> HRESULT {
    if (!intelligent) return graph->ConnectDirect(out, in, with);
    ComPtr<IGraphBuilder> builder;
    RETURN_IF_FAILED(graph.As(IID_IGraphBuilder, &builder));
    // IGraphBuilder::Connect takes no media type, so `type` has no effect on this path.
    return builder->Connect(out, in);
  };
  if (!filterIn) return connect(sourcePin, sinkPin, type);
  // The input side goes first, so the filter already has an input type when its output negotiates
  // with the sink.
  RETURN_IF_FAILED(connect(sourcePin, filterIn.get(), type));
  return connect(filterOut.get(), sinkPin, nullptr);
}

HRESULT GraphHarness::Build(IBaseFilter* source, IPin* sourcePin, IBaseFilter* filter,
                            IBaseFilter* sink, IPin* sinkPin, const AM_MEDIA_TYPE* type,
                            bool intelligent) {
  RETURN_IF_FAILED(Add(source, filter, sink));
  return Connect(sourcePin, sinkPin, type, intelligent);
}

HRESULT GraphHarness::Run() { return control ? control->Run() : E_UNEXPECTED; }
HRESULT GraphHarness::Pause() { return control ? control->Pause() : E_UNEXPECTED; }
HRESULT GraphHarness::Stop() { return control ? control->Stop() : E_UNEXPECTED; }

HRESULT GraphHarness::RunToCompletion(LONG timeoutMs, LONG* code) {
  if (code == nullptr) return E_POINTER;
  *code = 0;
  if (!control || !events) return E_UNEXPECTED;
  // What an earlier run left in the queue (its own completion among it) is kept aside, so the
  // completion waited for is this run's.
  Collect(0, false);
  HRESULT hr = control->Run();
  if (SUCCEEDED(hr)) hr = WaitForCompletion(timeoutMs, code);
  const HRESULT stopped = control->Stop();
  return FAILED(hr) ? hr : stopped;
}

HRESULT GraphHarness::WaitForCompletion(LONG timeoutMs, LONG* code,
                                        const std::function<void()>& tick, LONG tickMs) {
  if (code == nullptr) return E_POINTER;
  *code = 0;
  if (!events) return E_UNEXPECTED;
  RETURN_IF_FAILED(Collect(timeoutMs, true, tick, tickMs));
  *code = collected.back().code;
  return S_OK;
}

HRESULT GraphHarness::Collect(LONG timeoutMs, bool untilCompletion,
                              const std::function<void()>& tick, LONG tickMs) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    LONG waitMs = 0;
    if (untilCompletion) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
      if (timeoutMs >= 0 && spent >= timeoutMs) return E_ABORT;
      waitMs = timeoutMs < 0 ? LONG(100) : LONG(timeoutMs - spent);
      if (tick) waitMs = std::min(waitMs, tickMs);
    }
    GraphEvent event;
    if (events->GetEvent(&event.code, &event.first, &event.second, waitMs) != S_OK) {
      if (!untilCompletion) return S_OK;
      if (tick) tick();
      continue;
    }
    events->FreeEventParams(event.code, event.first, event.second);
    if (event.code == EC_CLOCK_CHANGED) continue;
    collected.push_back(event);
    if (untilCompletion &&
        (event.code == EC_COMPLETE || event.code == EC_ERRORABORT || event.code == EC_USERABORT)) {
      return S_OK;
    }
  }
}

std::vector<GraphEvent> GraphHarness::DrainEvents() {
  if (events) Collect(0, false);
  std::vector<GraphEvent> all;
  // The swap leaves `collected` empty, so no event is handed out twice.
  all.swap(collected);
  return all;
}

LONG GraphHarness::TearDown() {
  // Stopping comes first because pins refuse to disconnect while their filter is active.
  if (control) control->Stop();
  if (graph) {
    for (ComPtr<IBaseFilter>& filter : filters) {
      if (filter) graph->RemoveFilter(filter.get());
    }
  }
  // A graph that could not take a filter leaves its connections to break here.
  for (ComPtr<IPin>* pin : {&sourceOut, &filterIn, &filterOut, &sinkIn}) {
    if (*pin) (*pin)->Disconnect();
    pin->reset();
  }
  for (ComPtr<IBaseFilter>& filter : filters) filter.reset();
  events.reset();
  control.reset();
  graph.reset();
  collected.clear();
  // Read after the harness has dropped its references, so what remains is held elsewhere, the
  // caller's own pointers included. With 2 objects at the start and 3 now, the answer is 1.
  return liveObjectCount.load() - liveAtStart;
}

}  // namespace tenvora
