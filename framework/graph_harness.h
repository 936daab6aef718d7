// GraphHarness: source -> filter -> sink in a filter graph (the runtime's natively, the
// platform's under Wine), for tests, benchmarks and tools: built, run to completion with a
// timeout, its events collected, torn down and checked for objects left alive.
//
//   GraphHarness harness;
//   HRESULT hr = harness.Build(source, source->OutputPin()->PinFace(), gate, sink,
//                              sink->InputPin()->PinFace(), &type);
//   LONG code = 0;
//   if (SUCCEEDED(hr)) hr = harness.RunToCompletion(5000, &code);   // code: EC_COMPLETE
//   std::vector<GraphEvent> events = harness.DrainEvents();
//   LONG leftAlive = harness.TearDown();                            // 0: nothing lives on
//
// The harness holds a reference on each filter and on the graph until TearDown (or its
// destruction). Make it before the filters, so that TearDown's count sees them go. One
// thread uses it at a time.
#pragma once

#include <functional>
#include <vector>

#include "kit/com_ptr.h"
#include "platform/media.h"

namespace tenvora {

struct GraphEvent {
  LONG code;
  LONG_PTR first;
  LONG_PTR second;
};

class GraphHarness {
 public:
  GraphHarness();
  ~GraphHarness() { TearDown(); }
  GraphHarness(const GraphHarness&) = delete;
  GraphHarness& operator=(const GraphHarness&) = delete;

  // Makes the graph, adds the filters as "source", "filter" and "sink", and connects
  // `sourceOut` to the filter's first input pin and the filter's first output pin to `sinkIn`
  // (or `sourceOut` straight to `sinkIn` without a filter): directly, the first connection
  // with `type` (or negotiated when it is null), or through IGraphBuilder::Connect when
  // `intelligent`. The first failure is answered and the graph is left as far as it got.
  HRESULT Build(IBaseFilter* source, IPin* sourceOut, IBaseFilter* filter, IBaseFilter* sink,
                IPin* sinkIn, const AM_MEDIA_TYPE* type, bool intelligent = false);
  // Build's two halves: making the graph (once) and adding the filters, then connecting.
  HRESULT Add(IBaseFilter* source, IBaseFilter* filter, IBaseFilter* sink);
  HRESULT Connect(IPin* sourceOut, IPin* sinkIn, const AM_MEDIA_TYPE* type,
                  bool intelligent = false);

  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // Runs, waits up to `timeoutMs` (-1: without end) for this run's completion event and
  // stops. The completion code (EC_COMPLETE, EC_ERRORABORT, EC_USERABORT) through `code`, 0
  // and E_ABORT at a timeout. Events read on the way are kept for DrainEvents.
  HRESULT RunToCompletion(LONG timeoutMs, LONG* code);
  // RunToCompletion's wait on its own, for a caller that runs the graph itself: waits up to
  // `timeoutMs` (-1: without end) for a completion event, calling `tick` (when given) on this
  // thread about every `tickMs` meanwhile; the code through `code` as RunToCompletion gives
  // it. Events already read by an earlier wait or DrainEvents are not looked at again.
  HRESULT WaitForCompletion(LONG timeoutMs, LONG* code, const std::function<void()>& tick = {},
                            LONG tickMs = 200);
  // Every event since the last call, in order, without the graph's clock notices
  // (EC_CLOCK_CHANGED).
  std::vector<GraphEvent> DrainEvents();

  IFilterGraph* Graph() const { return graph.get(); }
  IPin* FilterInput() const { return filterIn.get(); }
  IPin* FilterOutput() const { return filterOut.get(); }

  // Stops the graph, removes the filters (breaking their connections), and releases all the
  // harness holds. Answers how many more framework objects of this program live than when
  // the harness was made: 0 when nothing was left alive. Harmless when called again.
  LONG TearDown();

 private:
  // Reads the graph's events into `collected`: those queued now, or until a completion event
  // arrives (E_ABORT after `timeoutMs`).
  HRESULT Collect(LONG timeoutMs, bool untilCompletion, const std::function<void()>& tick = {},
                  LONG tickMs = 200);

  LONG liveAtStart;
  std::vector<GraphEvent> collected;
  ComPtr<IFilterGraph> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> filters[3];
  ComPtr<IPin> sourceOut, filterIn, filterOut, sinkIn;
};

// The first pin of `filter` with `direction`, with a reference; null when there is none, and
// then `*why` (when given) holds the failure of the walk, if one ended it (no memory for the
// enumerator or a pin), else VFW_E_NOT_FOUND.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, HRESULT* why = nullptr);

}  // namespace tenvora
