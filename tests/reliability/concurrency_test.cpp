// Three kinds of thread at once on one filter: the source's streaming thread delivering
// samples, an application thread calling the control interface, and the graph's thread cycling
// pause, run, stop and flushes. Bounded in count; meant for the ThreadSanitizer build, where a
// race fails the run, and every build, where a deadlock would hang it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/filter_lifetime.h"
#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

using testing_support::Frames;

class ConcurrencyTest : public testing_support::LeakCheckedTest {};

TEST_F(ConcurrencyTest, StreamingControlAndStateChangesTogether) {
  MediaType type;
  testing_support::MakeWaveType(&type, 16, 2);
  ComPtr<IFilterGraph> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                             graph.put_void()),
            S_OK);
  HRESULT hr = S_OK;
  auto* gate = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &hr));
  ComPtr<IBaseFilter> gateRef(gate->FilterFace());
  auto* source = new testing_support::SourceFilter(type);
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto* sink = new testing_support::SinkFilter;
  ComPtr<IBaseFilter> sinkRef(sink->FilterFace());
  graph->AddFilter(sourceRef.get(), u"source");
  graph->AddFilter(gateRef.get(), u"gate");
  graph->AddFilter(sinkRef.get(), u"sink");
  ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), gate->PinAt(0)->PinFace(), &type), S_OK);
  ASSERT_EQ(graph->ConnectDirect(gate->PinAt(1)->PinFace(), sink->InputPin()->PinFace(), nullptr),
            S_OK);
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
  ComPtr<ISilenceGateControl> gateControl;
  ASSERT_EQ(gateRef.As(IID_ISilenceGateControl, &gateControl), S_OK);

  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread streaming([&] {
    const auto quiet = Frames(256, 3), loud = Frames(256, 3000);
    for (int i = 0; !done; ++i) {
      if (source->pin->Push(i % 7 == 0 ? loud : quiet, i, nullptr) == S_OK) ++delivered;
      if (i % 50 == 0) source->pin->SendEndOfStream();
    }
  });
  std::thread application([&] {
    ULONGLONG seconds = 0;
    for (LONG i = 0; !done; ++i) {
      gateControl->GetElapsedSeconds(&seconds);
      LONG threshold = i % 3 == 0 ? 0 : 1000;
      if (i % 100 == 0) gateControl->SetThreshold(&threshold);
      gateControl->SetDropAll(i % 500 == 0 ? 1 : 0);
    }
  });
  for (int cycle = 0; cycle < 1000; ++cycle) {
    control->Pause();
    control->Run();
    if (cycle % 4 == 0) {
      source->pin->SendBeginFlush();
      source->pin->SendEndFlush();
    }
    control->Pause();
    if (cycle % 2 == 0) control->Stop();
  }
  control->Run();
  while (delivered < 100) std::this_thread::yield();
  done = true;
  streaming.join();
  application.join();
  control->Stop();
  EXPECT_GT(delivered.load(), 0);
  for (IBaseFilter* f : {sourceRef.get(), gateRef.get(), sinkRef.get()}) graph->RemoveFilter(f);
  sink->received.clear();
  ClearMediaTypeRecord(&type);
}

}  // namespace
}  // namespace tenvora
