// The transform and in-place filter bases with a scripted in-place filter between the test
// source and sink, in a real graph.
#include "framework/in_place_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <numeric>

#include "framework/graph_harness.h"
#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"
#include "tests/support/stream_pins.h"

namespace tenvora {
namespace {

using testing_support::GrantingAllocator;
using testing_support::MakeWaveType;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

constexpr CLSID CLSID_Scripted = {0x7e57f11e, 0x0003, 0x4000, {3, 3, 3, 3, 3, 3, 3, 3}};

// An in-place filter whose answers are set by the test. It counts validations, transforms and
// input connections, and logs the start and stop of streaming.
class ScriptedFilter : public InPlaceFilterBase {
 public:
  // Declared as modifying data, so it must not write into buffers that upstream marked read-only;
  // such samples are copied first.
  ScriptedFilter() : InPlaceFilterBase(nullptr, CLSID_Scripted, /*modifiesData=*/true) {}

  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override {
    ++validations;
    // Just the major type is checked, so a refused audio type in these tests was refused by
    // another filter.
    return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT TransformInPlace(IMediaSample*) override {
    ++transforms;
    // The list repeats: with {E_FAIL, S_OK} the first sample fails, the second passes and the
    // third fails again. The counter was already raised, hence the minus one; an empty list
    // accepts everything.
    return decisions.empty() ? S_OK : decisions[(transforms - 1) % decisions.size()];
  }
  HRESULT OnStartStreaming() override {
    log.push_back("start");
    return startAnswer;
  }
  HRESULT OnStopStreaming() override {
    log.push_back("stop");
    return stopAnswer;
  }
  HRESULT OnCheckConnect(PIN_DIRECTION direction, IPin*) override {
    if (direction == PINDIR_INPUT) ++inputConnections;
    return S_OK;
  }

  std::vector<HRESULT> decisions;
  HRESULT startAnswer = S_OK, stopAnswer = S_OK;
  int validations = 0, transforms = 0, inputConnections = 0;
  std::vector<std::string> log;
  using InPlaceFilterBase::endOfStreamSent;
  using InPlaceFilterBase::qualityChanged;
  using InPlaceFilterBase::sampleSkipped;
};

class InPlaceFilterTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    // The type has to exist before Build, which hands it to the source.
    MakeWaveType(&type, 16, 2);
    Build();
  }
  void TearDown() override {
    Dismantle();
    ClearMediaTypeRecord(&type);
    LeakCheckedTest::TearDown();
  }
  // A new graph with a new filter, source and sink, in place of the old ones.
  void Build() {
    harness = std::make_unique<GraphHarness>();  // made first: it counts the filters after it
    filter = new ScriptedFilter;
    filterRef = ComPtr<IBaseFilter>(filter->FilterFace());
    source = new SourceFilter(type);
    sourceRef = ComPtr<IBaseFilter>(source->FilterFace());
    sink = new SinkFilter;
    sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
  }
  // The tests change the filters' states themselves, so each is stopped here; the harness
  // takes them out of the graph. (A test may still hold pins; the leak check at the end sees
  // that every filter went.)
  void Dismantle() {
    // Stops upstream first, the reverse of Pause, so nothing is being delivered into a filter that
    // has already stopped.
    for (IBaseFilter* f : {sourceRef.get(), filterRef.get(), sinkRef.get()}) f->Stop();
    // The test's own references to the graph and filters are dropped before the harness is torn
    // down. The raw pointers filter, source and sink are stale until the next Build.
    graph.reset();
    sourceRef.reset();
    sinkRef.reset();
    filterRef.reset();
    harness->TearDown();
  }
  void Join() {
    ASSERT_EQ(harness->Add(sourceRef.get(), filterRef.get(), sinkRef.get()), S_OK);
    // The graph is taken from the harness after the filters were added, so graph stays null in
    // tests that never join.
    graph = ComPtr<IFilterGraph>(harness->Graph());
  }
  IPin* In() { return filter->PinAt(0)->PinFace(); }
  IPin* Out() { return filter->PinAt(1)->PinFace(); }
  void Connect(bool readOnly = false) {
    Join();
    // Must be set before connecting, because the source tells the input about its allocator, with
    // the read-only flag, during the connection.
    source->pin->readOnly = readOnly;
    // The input goes first, since the output refuses to connect before it. The second call passes
    // no type and lets the pins agree on one.
    ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Out(), sink->InputPin()->PinFace(), nullptr), S_OK);
  }
  // Pauses downstream first, as a graph does.
  void Pause() {
    ASSERT_EQ(sinkRef->Pause(), S_OK);
    ASSERT_EQ(filterRef->Pause(), S_OK);
    ASSERT_EQ(sourceRef->Pause(), S_OK);
  }
  // A new graph, connected and paused, whose source's buffers are read-only or come from an
  // allocator of its own that it never names.
  void StreamAfresh(bool readOnly, bool namesNoAllocator) {
    Dismantle();
    Build();
    // Set after Build, which made a new source, and before Connect, where the allocator is
    // settled. Buffers of 65536 bytes hold samples well beyond the filter's 17640-byte output
    // buffers.
    if (namesNoAllocator) {
      source->pin->allocatorUse = testing_support::SourcePin::AllocatorUse::OwnUnnamed;
      source->pin->bufferBytes = 64 * 1024;
    }
    Connect(readOnly);
    Pause();
  }
  std::vector<LONG> EventCodes() {
    std::vector<LONG> codes;
    // Draining empties the queue, so a second call reports just what happened in the meantime.
    for (const GraphEvent& event : harness->DrainEvents()) codes.push_back(event.code);
    return codes;
  }

  MediaType type;
  ScriptedFilter* filter = nullptr;
  SourceFilter* source = nullptr;
  SinkFilter* sink = nullptr;
  ComPtr<IBaseFilter> filterRef, sourceRef, sinkRef;
  std::unique_ptr<GraphHarness> harness;
  ComPtr<IFilterGraph> graph;  // the harness's, once the filters joined it
};

TEST_F(InPlaceFilterTest, PinsComeTogetherAndAreFoundByIdentifier) {
  // The count is fixed at two and does not depend on the pins existing. The first PinAt call
  // creates both, even if its own index is out of range.
  EXPECT_EQ(filter->PinCount(), 2) << "before any pin exists";
  EXPECT_EQ(filter->PinAt(2), nullptr);
  EXPECT_NE(filter->PinAt(1), nullptr) << "PinAt(2) made both pins";
  EXPECT_EQ(filter->PinAt(-1), nullptr);
  ComPtr<IPin> in;
  // FindPin goes by the identifier that QueryId returns, "In" or "Out". The display name in
  // PIN_INFO is a different string, "Output" for the second pin.
  ASSERT_EQ(filterRef->FindPin(u"In", in.put()), S_OK);
  EXPECT_EQ(in.get(), In());
  WCHAR* id = nullptr;
  ASSERT_EQ(Out()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  CoTaskMemFree(id);
  ASSERT_EQ(In()->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"In");
  CoTaskMemFree(id);
  PIN_INFO info;
  ASSERT_EQ(Out()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Output");
  // QueryPinInfo returns the filter with a reference added, which the caller has to release.
  info.pFilter->Release();
}

TEST_F(InPlaceFilterTest, OutputConnectsOnlyAfterTheInput) {
  Join();
  // The output offers what the input agreed on, so without an input connection it has no type to
  // connect with and no types to list.
  EXPECT_EQ(Out()->Connect(sink->InputPin()->PinFace(), &type), E_UNEXPECTED);
  ComPtr<IEnumMediaTypes> types;
  EXPECT_EQ(Out()->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(In()->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  ALLOCATOR_PROPERTIES props;
  EXPECT_EQ(memInput->GetAllocatorRequirements(&props), E_NOTIMPL);
}

TEST_F(InPlaceFilterTest, ConnectingOutsideAGraphFails) {
  // Join was not called, so the filters have no graph. The refusal must also undo the upstream
  // side, which is checked next.
  EXPECT_EQ(source->pin->Connect(In(), &type), VFW_E_NOT_IN_GRAPH);
  EXPECT_FALSE(source->pin->IsConnected());
}

TEST_F(InPlaceFilterTest, TypesAreCheckedWithTheOtherSide) {
  Connect();
  // The output side asks upstream; the input side asks downstream.
  MediaType video;
  MakeWaveType(&video, 16, 2);
  // The format is the one in use and just the major type differs, so the filter's own check is
  // enough to refuse it.
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(Out()->QueryAccept(&video), S_FALSE);
  MediaType other;
  // 8-bit mono is still audio and passes the filter's own check. The refusal therefore shows that
  // the output pin also asked upstream.
  MakeWaveType(&other, 8, 1);
  EXPECT_EQ(Out()->QueryAccept(&other), S_FALSE) << "the source takes only its own type";
  EXPECT_EQ(Out()->QueryAccept(&type), S_OK);
  EXPECT_EQ(In()->QueryAccept(&type), S_OK);
}

TEST_F(InPlaceFilterTest, StartAndStopStreamingWithBothPinsConnected) {
  Connect();
  Pause();
  EXPECT_EQ(filter->log, std::vector<std::string>{"start"});
  ASSERT_EQ(filterRef->Run(0), S_OK);
  ASSERT_EQ(filterRef->Pause(), S_OK);
  EXPECT_EQ(filter->log, std::vector<std::string>{"start"}) << "pausing a running filter";
  // The failing stop still logs "stop" and leaves the filter paused. The next Stop succeeds and
  // logs a second one; the third finds the filter stopped and calls no hook, giving two entries.
  filter->stopAnswer = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  EXPECT_EQ(filterRef->Stop(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(filter->State(), State_Paused) << "a failed stop keeps the state";
  filter->stopAnswer = S_OK;
  EXPECT_EQ(filterRef->Stop(), S_OK);
  EXPECT_EQ(filterRef->Stop(), S_OK);
  EXPECT_EQ(filter->log, (std::vector<std::string>{"start", "stop", "stop"}));

  filter->startAnswer = E_OUTOFMEMORY;
  // Both flags are set by hand to show that Pause clears them before the failing start hook can
  // cut it short.
  filter->sampleSkipped = filter->qualityChanged = true;
  EXPECT_EQ(filterRef->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(filter->State(), State_Stopped);
  EXPECT_FALSE(filter->sampleSkipped) << "cleared on every pause, failures too";
  EXPECT_FALSE(filter->qualityChanged);
}

TEST_F(InPlaceFilterTest, PausingWithoutUpstreamEndsTheStreamOnce) {
  Join();
  ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Out(), sink->InputPin()->PinFace(), nullptr), S_OK);
  // Each Disconnect call undoes one side of the connection, so both pins have to be disconnected.
  ASSERT_EQ(graph->Disconnect(source->pin->PinFace()), S_OK);
  ASSERT_EQ(graph->Disconnect(In()), S_OK);
  ASSERT_EQ(sinkRef->Pause(), S_OK);
  // With no upstream left, nobody would ever send an end of stream. The filter sends it itself on
  // pausing, so that the sink does not wait for data for ever.
  ASSERT_EQ(filterRef->Pause(), S_OK);
  EXPECT_TRUE(filter->log.empty()) << "no streaming without both pins";
  EXPECT_EQ(sink->endOfStreams, 1);
  // Moving between running and paused must not repeat the end of stream. Stopping clears that
  // memory, and the next pause sends a second one.
  filterRef->Run(0);
  filterRef->Pause();
  filterRef->Run(0);
  EXPECT_EQ(sink->endOfStreams, 1);
  filterRef->Stop();
  filterRef->Pause();
  EXPECT_EQ(sink->endOfStreams, 2) << "again after a stop";
}

TEST_F(InPlaceFilterTest, ReceiptsRefusedWhenTheyCannotGoOn) {
  Join();
  ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  testing_support::PlainSample sample;
  EXPECT_EQ(memInput->Receive(&sample), VFW_E_NOT_CONNECTED) << "output unconnected";
  EXPECT_EQ(In()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(In()->BeginFlush(), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph->ConnectDirect(Out(), sink->InputPin()->PinFace(), nullptr), S_OK);
  // Both pins are connected now, but the filter is still stopped, so the refusal changes from "not
  // connected" to "wrong state".
  EXPECT_EQ(memInput->Receive(&sample), VFW_E_WRONG_STATE);
  Pause();
  EXPECT_EQ(In()->BeginFlush(), S_OK);
  // While flushing, samples and the end of stream are turned away with S_FALSE, which tells
  // upstream to stop sending without reporting an error.
  EXPECT_EQ(memInput->Receive(&sample), S_FALSE);
  EXPECT_EQ(In()->EndOfStream(), S_FALSE) << "nothing passed on while flushing";
  EXPECT_EQ(sink->endOfStreams, 0);
  EXPECT_EQ(In()->EndFlush(), S_OK);

  // A segment travels on as it came, one call each.
  EXPECT_EQ(In()->NewSegment(10, 20, 2.0), S_OK);
  EXPECT_EQ(In()->NewSegment(-5, 5, 0.5), S_OK);
  ASSERT_EQ(sink->segments.size(), 2u);
  EXPECT_EQ(sink->segments[0].start, 10);
  EXPECT_EQ(sink->segments[0].stop, 20);
  EXPECT_EQ(sink->segments[0].rate, 2.0);
  EXPECT_EQ(sink->segments[1].start, -5);
  EXPECT_EQ(sink->segments[1].stop, 5);
  EXPECT_EQ(sink->segments[1].rate, 0.5);
}

// The input disconnected on its own side only: upstream still holds the shared allocator and
// delivers in it. Taken, the sample was copied into that same allocator (with one buffer, the
// one the sample occupies, the receipt waited for ever) and passed on from a pin that has no
// connection.
TEST_F(InPlaceFilterTest, ReceiptsRefusedAfterTheInputAloneWasDisconnected) {
  // With two buffers a mistaken copy could get the free one, so the test would fail on its
  // expectations instead of hanging.
  source->pin->bufferCount = 2;
  Connect();
  ASSERT_EQ(In()->Disconnect(), S_OK);
  ASSERT_TRUE(source->pin->IsConnected()) << "upstream was not told";
  Pause();
  ComPtr<IMediaSample> sample;
  // The buffer comes from the allocator upstream still holds, as it would from a source that never
  // heard of the disconnection.
  ASSERT_EQ(source->pin->GetOutputBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(source->pin->DeliverSample(sample.get()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(In()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(filter->transforms, 0);
  EXPECT_TRUE(sink->received.empty());
  // The sample goes back to its allocator before the upstream side, which is still connected, is
  // disconnected by hand.
  sample.reset();
  source->pin->PinFace()->Disconnect();
}

TEST_F(InPlaceFilterTest, DroppedSamplesReportQualityOncePerPause) {
  Connect();
  // A transform answer of S_FALSE means "drop this sample". With one entry in the list it applies
  // to each sample.
  filter->decisions = {S_FALSE};
  Pause();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(source->pin->Push(std::vector<BYTE>(64, 1), 0, nullptr), S_OK)
        << "upstream sees S_OK";
  }
  // Pausing again after a stop clears the flag that limits the report to one. Three drops in the
  // first pause and one in the second therefore give two events, not four.
  filterRef->Stop();
  Pause();
  EXPECT_EQ(source->pin->Push(std::vector<BYTE>(64, 1), 0, nullptr), S_OK);
  auto codes = EventCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_QUALITY_CHANGE), 2);
  EXPECT_TRUE(sink->received.empty());
}

TEST_F(InPlaceFilterTest, SamplesOfOtherStreamsPassUntouched) {
  Connect();
  Pause();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(source->pin->GetOutputBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(sample.As(IID_IMediaSample2, &sample2), S_OK);
  AM_SAMPLE2_PROPERTIES props;
  ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
  // Ordinary media samples carry stream identifier 0; any other value marks data the filter has no
  // business transforming.
  props.dwStreamId = 7;
  props.lActual = 8;
  // The size given ends just before pbBuffer, so the identifier and length are set while the
  // buffer pointer and its size stay out of the call.
  ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                   reinterpret_cast<BYTE*>(&props)),
            S_OK);
  // If the filter did transform this sample, it would drop it. Its arrival at the sink, as the
  // same sample object, shows that it was neither transformed nor copied.
  filter->decisions = {S_FALSE};
  EXPECT_EQ(source->pin->DeliverSample(sample.get()), S_OK);
  EXPECT_EQ(filter->transforms, 0);
  ASSERT_EQ(sink->received.size(), 1u);
  EXPECT_EQ(sink->received[0].sample, sample.get());
}

TEST_F(InPlaceFilterTest, CopiesCarryTimesAndData) {
  Connect(/*readOnly=*/true);
  Pause();
  // Holds plain pointers, used here to compare addresses and not to reach the samples, which may
  // have gone back to their allocator.
  std::vector<IMediaSample*> delivered;
  std::vector<BYTE> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i);
  // Read-only buffers must not be changed in place, so the sink receives another sample object
  // with the same 100 bytes and start time 500.
  ASSERT_EQ(source->pin->Push(data, 500, &delivered), S_OK);
  ASSERT_EQ(sink->received.size(), 1u);
  EXPECT_NE(sink->received[0].sample, delivered[0]);
  EXPECT_EQ(sink->received[0].data, data);
  EXPECT_EQ(sink->received[0].start, 500);
}

// Bytes 0, 1, 2, ... from `first` on, as many as asked.
std::vector<BYTE> Counting(size_t count, BYTE first) {
  std::vector<BYTE> bytes(count);
  // Values wrap after 255, so with `first` at 0 byte 256 is 0 again. A different first value per
  // sample makes mixed-up samples visible.
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST_F(InPlaceFilterTest, AnUpstreamThatNeverNamesItsAllocatorConnectsAndLosesNothing) {
  using Use = testing_support::SourcePin::AllocatorUse;
  const struct {
    const char* name;
    Use use;
    bool intelligent;  // connected by the graph's own logic, not directly
    bool sizedByType;  // else by the source, which sizes the allocator the input handed out
  } cases[] = {
      {"an allocator of its own, connected directly", Use::OwnUnnamed, false, true},
      {"an allocator of its own, connected by the graph", Use::OwnUnnamed, true, true},
      {"the allocator the input hands out, never named", Use::DownstreamUnnamed, false, false},
      {"one of its own after asking for the input's", Use::OwnUnnamedAfterAsking, false, true},
  };
  // Up to the output's buffer size, then larger; larger again after a larger one.
  const std::vector<size_t> lengths = {1000, 17640, 60000, 17640, 200000, 70000, 0, 300001, 4};
  // The first two lengths, 1000 and 17640, fit a 17640-byte buffer; 60000 is the first that does
  // not.
  constexpr size_t fitting = 2;  // the first ones fit the output's buffers
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dismantle();
    Build();
    Join();
    // Build made a new source, so its allocator behaviour is set again for each case, before any
    // connection. Its buffers of 327680 bytes hold the longest sample, 300001.
    source->pin->allocatorUse = c.use;
    source->pin->bufferBytes = 320 * 1024;
    IPin* sourceOut = source->pin->PinFace();
    if (c.intelligent) {
      ComPtr<IGraphBuilder> builder;
      ASSERT_EQ(graph.As(IID_IGraphBuilder, &builder), S_OK);
      ASSERT_EQ(builder->Connect(sourceOut, In()), S_OK);
      ASSERT_EQ(builder->Connect(Out(), sink->InputPin()->PinFace()), S_OK);
    } else {
      ASSERT_EQ(graph->ConnectDirect(sourceOut, In(), &type), S_OK);
      ASSERT_EQ(graph->ConnectDirect(Out(), sink->InputPin()->PinFace(), nullptr), S_OK);
    }
    auto* output = static_cast<InPlaceOutputPin*>(filter->PinAt(1));
    ASSERT_NE(output->Allocator(), nullptr);
    ALLOCATOR_PROPERTIES props;
    ASSERT_EQ(output->Allocator()->GetProperties(&props), S_OK);
    if (c.sizedByType) {
      EXPECT_NE(output->Allocator(), source->pin->Allocator());
      // 16-bit stereo at 44100 per second: a tenth of a second is 17640 bytes.
      EXPECT_EQ(props.cbBuffer, 17640) << "sized from the media type";
      EXPECT_GE(props.cBuffers, 4);
      EXPECT_GE(props.cbAlign, 1);
    }

    Pause();
    std::vector<IMediaSample*> delivered;
    REFERENCE_TIME start = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      // Checked just before the first oversized sample, to show that the extra allocator is made
      // on demand and not at connection or pause.
      if (i == fitting) {
        EXPECT_EQ(output->LargeSampleAllocator(), nullptr) << "what fits needs no other buffers";
      }
      EXPECT_EQ(source->pin->Push(Counting(lengths[i], BYTE(i)), start, &delivered), S_OK);
      start += 1000;
    }
    ASSERT_EQ(sink->received.size(), lengths.size()) << "no sample dropped";
    for (size_t i = 0; i < lengths.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sink->received[i].data, Counting(lengths[i], BYTE(i))) << "every byte";
      // The samples are copied even where the source fills the downstream allocator's buffers,
      // because the filter was never told which allocator upstream uses.
      EXPECT_NE(sink->received[i].sample, delivered[i]);
      EXPECT_EQ(sink->received[i].start, REFERENCE_TIME(1000 * i)) << "times carried";
    }
    // The empty sample counts as well: length 0 is transformed and delivered like the others.
    EXPECT_EQ(filter->transforms, int(lengths.size()));
    if (c.sizedByType) {
      ASSERT_NE(output->LargeSampleAllocator(), nullptr) << "the larger samples needed one";
      ASSERT_EQ(output->LargeSampleAllocator()->GetProperties(&props), S_OK);
      EXPECT_GE(props.cbBuffer, 300001) << "grown for the largest";
    } else {
      EXPECT_EQ(output->LargeSampleAllocator(), nullptr) << "the source's buffers fit";
    }
    sink->received.clear();
    ASSERT_EQ(filterRef->Stop(), S_OK);
    if (c.sizedByType) {
      // A plain pointer, kept to recognize the same allocator later. The output pin is what keeps
      // it alive, until its connection ends.
      IMemAllocator* large = output->LargeSampleAllocator();
      ASSERT_NE(large, nullptr) << "kept while connected";
      ComPtr<IMediaSample> none;
      EXPECT_EQ(large->GetBuffer(none.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED)
          << "decommitted when the filter stops";
      // Streaming again: committed again with the filter's own buffers.
      for (IBaseFilter* f : {sourceRef.get(), filterRef.get(), sinkRef.get()}) f->Stop();
      Pause();
      // 250000 bytes are more than the ordinary buffers hold but less than the 300001 already
      // provided for, so the existing large allocator must be reused.
      ASSERT_EQ(source->pin->Push(Counting(250000, 3), 0, nullptr), S_OK);
      ASSERT_EQ(sink->received.size(), 1u);
      EXPECT_EQ(sink->received[0].data, Counting(250000, 3));
      EXPECT_EQ(output->LargeSampleAllocator(), large) << "large enough still";
      sink->received.clear();
      // The filters are stopped before the output is disconnected, since connections are changed
      // in the stopped state.
      for (IBaseFilter* f : {sourceRef.get(), filterRef.get(), sinkRef.get()}) f->Stop();
      ASSERT_EQ(graph->Disconnect(Out()), S_OK);
      EXPECT_EQ(output->LargeSampleAllocator(), nullptr) << "dropped with the connection";
    }
  }
}

// Samples a little larger each time than the last, all beyond the output's buffers (17640
// bytes, sized from the type): the large-sample allocator grows by doubling, so it is replaced
// now and then, not for every sample, and none is refused however many come.
TEST_F(InPlaceFilterTest, SamplesThatKeepGrowingSlightlyAreAllCopied) {
  StreamAfresh(/*readOnly=*/false, /*namesNoAllocator=*/true);
  auto* output = static_cast<InPlaceOutputPin*>(filter->PinAt(1));
  constexpr int samples = 40;
  // Lengths run from 17641 to 17641 + 16 * 39 = 18265, each too large for the ordinary buffers and
  // larger than the one before.
  for (int i = 0; i < samples; ++i) {
    EXPECT_EQ(source->pin->Push(Counting(size_t(17641 + 16 * i), BYTE(i)), 1000 * i, nullptr), S_OK)
        << "sample " << i;
  }
  ASSERT_EQ(sink->received.size(), size_t(samples)) << "none refused";
  for (int i = 0; i < samples; ++i) {
    EXPECT_EQ(sink->received[size_t(i)].data, Counting(size_t(17641 + 16 * i), BYTE(i)))
        << "sample " << i << ", every byte";
  }
  ALLOCATOR_PROPERTIES props;
  ASSERT_NE(output->LargeSampleAllocator(), nullptr);
  ASSERT_EQ(output->LargeSampleAllocator()->GetProperties(&props), S_OK);
  // Doubling from the first sample gives at least 35282 bytes, more than the longest of 18265, so
  // one growth step can serve all forty.
  EXPECT_GE(props.cbBuffer, 2 * 17641) << "grown ahead of the samples, not to each one";
}

// Whether every buffer of a committed allocator is home: all of them can be had at once,
// without waiting.
bool EveryBufferHome(IMemAllocator* allocator) {
  ALLOCATOR_PROPERTIES props;
  // An allocator without buffers counts as a failure; otherwise the loop would have nothing to try
  // and report success.
  if (allocator->GetProperties(&props) != S_OK || props.cBuffers <= 0) return false;
  std::vector<ComPtr<IMediaSample>> taken(size_t(props.cBuffers));
  // The buffers stay in `taken` until the function returns. Releasing each one at once would let
  // the same buffer be handed out repeatedly and hide one that is still away.
  for (auto& sample : taken) {
    // Without the no-wait flag, GetBuffer would block on a buffer that never comes back, and the
    // test would hang instead of failing.
    if (allocator->GetBuffer(sample.put(), nullptr, nullptr, 4 /* AM_GBF_NOWAIT */) != S_OK) {
      return false;
    }
  }
  return true;
}

// An upstream that fills, unnamed, the buffers of the allocator the input handed it (the
// downstream one) with only one buffer there: the copy waited for the buffer its own source
// sample held, for ever. Pushed on another thread, so a wait fails the test instead of
// hanging it; decommitting releases such a wait.
TEST_F(InPlaceFilterTest, ACopyNeverWaitsForTheBufferItsSourceHolds) {
  // Both settings go in before Connect, which is when the allocator is chosen and sized.
  source->pin->allocatorUse = testing_support::SourcePin::AllocatorUse::DownstreamUnnamed;
  source->pin->bufferCount = 1;
  Connect();
  // Confirms the setup: if the source had ended up with another allocator, the single shared
  // buffer would not be in play and the test would prove nothing.
  ASSERT_EQ(source->pin->Allocator(), sink->InputPin()->Allocator()) << "the downstream allocator";
  Pause();
  auto pushed = std::async(std::launch::async,
                           [&] { return source->pin->Push(Counting(100, 7), 0, nullptr); });
  if (pushed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the receipt waits for the buffer its own sample holds";
    sink->InputPin()->Allocator()->Decommit();
  }
  // get() waits for the pushing thread to finish, so the sink's list is read after the last write
  // to it.
  EXPECT_EQ(pushed.get(), S_OK);
  ASSERT_EQ(sink->received.size(), 1u);
  EXPECT_EQ(sink->received[0].data, Counting(100, 7));
}

TEST_F(InPlaceFilterTest, AFailedTransformOfACopyReturnsTheCopy) {
  const struct {
    // At 60000 bytes a sample exceeds the 17640-byte output buffers but fits the source's 65536,
    // which sends its copy to the large-sample allocator. The other lengths stay within the
    // ordinary buffers.
    const char* name;
    bool readOnly;
    bool namesNoAllocator;
    size_t length;
    HRESULT failure;
  } cases[] = {
      {"read-only upstream, copy in an output buffer", true, false, 100, E_FAIL},
      {"read-only upstream, another failure", true, false, 4096, E_OUTOFMEMORY},
      {"no allocator named, copy in an output buffer", false, true, 1000, E_FAIL},
      {"no allocator named, copy in a large-sample buffer", false, true, 60000, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAfresh(c.readOnly, c.namesNoAllocator);
    // The filter is new in each case, so its counter starts at 0: the first sample meets the
    // failure and the second passes.
    filter->decisions = {c.failure, S_OK};
    std::vector<BYTE> data = Counting(c.length, 7);
    EXPECT_EQ(source->pin->Push(data, 0, nullptr), c.failure) << "the failure is answered";
    EXPECT_TRUE(sink->received.empty()) << "nothing delivered";
    auto* output = static_cast<InPlaceOutputPin*>(filter->PinAt(1));
    // The filter is still paused and its allocators are committed, as EveryBufferHome requires. A
    // copy kept after the failure would leave one buffer short.
    EXPECT_TRUE(EveryBufferHome(output->Allocator())) << "the copy went back";
    if (output->LargeSampleAllocator() != nullptr) {
      EXPECT_TRUE(EveryBufferHome(output->LargeSampleAllocator())) << "the large copy too";
    }
    // Sends the same data again to show that a failure in one sample does not disturb the next.
    EXPECT_EQ(source->pin->Push(data, 0, nullptr), S_OK) << "the next one passes";
    ASSERT_EQ(sink->received.size(), 1u);
    EXPECT_EQ(sink->received[0].data, data);
    sink->received.clear();
  }
}

TEST_F(InPlaceFilterTest, ASampleThatClaimsMoreThanItHoldsIsRefused) {
  const struct {
    const char* name;
    bool readOnly;
    bool namesNoAllocator;
  } cases[] = {
      {"read-only upstream: the output's buffers", true, false},
      {"no allocator named: a large-sample buffer would hold the claim", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAfresh(c.readOnly, c.namesNoAllocator);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(source->pin->GetOutputBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    ComPtr<IMediaSample2> sample2;
    ASSERT_EQ(sample.As(IID_IMediaSample2, &sample2), S_OK);
    AM_SAMPLE2_PROPERTIES props;
    ASSERT_EQ(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)), S_OK);
    // One byte more than the buffer holds. A copy that believed this length would read past the
    // end of the source buffer.
    props.lActual = sample->GetSize() + 1;  // the allocator's SetProperties does not check it
    ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                     reinterpret_cast<BYTE*>(&props)),
              S_OK);
    // The refusal has to come before copying and transforming, so the transform count stays 0 and
    // the sink gets nothing.
    EXPECT_EQ(source->pin->DeliverSample(sample.get()), E_UNEXPECTED);
    EXPECT_TRUE(sink->received.empty());
    EXPECT_EQ(filter->transforms, 0);
  }
}

TEST_F(InPlaceFilterTest, TheInputSharesTheAllocatorsItIsGivenWithTheOutput) {
  Connect();
  auto* output = static_cast<InPlaceOutputPin*>(filter->PinAt(1));
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  ComPtr<IMemInputPin> sinkInput;
  ASSERT_EQ(sink->InputPin()->PinFace()->QueryInterface(IID_IMemInputPin, sinkInput.put_void()),
            S_OK);

  // Downstream changed allocators: asking the input pin hands out the new one, to the
  // output pin too.
  ComPtr<IMemAllocator> downstream;
  ASSERT_EQ(CreateDefaultAllocator(downstream.put()), S_OK);
  // Speaks to the sink directly, so the filter is not told. It finds out when its input pin is
  // next asked for an allocator.
  ASSERT_EQ(sinkInput->NotifyAllocator(downstream.get(), FALSE), S_OK);
  ComPtr<IMemAllocator> handed;
  ASSERT_EQ(memInput->GetAllocator(handed.put()), S_OK);
  EXPECT_EQ(handed.get(), downstream.get());
  EXPECT_EQ(output->Allocator(), downstream.get());

  // An allocator of upstream's own, not read-only: downstream and the output pin take it.
  ComPtr<IMemAllocator> upstream;
  ASSERT_EQ(CreateDefaultAllocator(upstream.put()), S_OK);
  // With the read-only flag off, the filter may work in upstream's buffers, so one allocator can
  // serve both connections and no copy is needed.
  ASSERT_EQ(memInput->NotifyAllocator(upstream.get(), FALSE), S_OK);
  EXPECT_EQ(output->Allocator(), upstream.get());
  EXPECT_EQ(sink->InputPin()->Allocator(), upstream.get());
  EXPECT_FALSE(sink->InputPin()->IsReadOnly());
  EXPECT_TRUE(filter->SharesAllocator());
}

// A new upstream with another type while the output is connected: the output is reconnected
// with the input's type, and the input, whose connection is still being made, is left alone.
// Reconnected from inside its own connection, it broke the connection under the upstream pin
// making it, and that pin agreed its allocator twice, losing one reference.
TEST_F(InPlaceFilterTest, AnotherTypeFromANewUpstreamReconnectsOnlyTheOutput) {
  Connect();
  // Removing the source from the graph breaks its connection to the input. The output stays
  // connected with the first type, which is the situation under test.
  ASSERT_EQ(graph->RemoveFilter(sourceRef.get()), S_OK);
  MediaType other;
  MakeWaveType(&other, 8, 1);
  auto* second = new SourceFilter(other);
  ComPtr<IBaseFilter> secondRef(second->FilterFace());
  ASSERT_EQ(graph->AddFilter(secondRef.get(), u"second source"), S_OK);
  // Connect already counted one input connection, so the counter starts over for the new upstream.
  filter->inputConnections = 0;
  ASSERT_EQ(graph->ConnectDirect(second->pin->PinFace(), In(), &other), S_OK);
  // A count of 2 would mean that the input was reconnected from within its own connection.
  EXPECT_EQ(filter->inputConnections, 1) << "the input is connected once";
  EXPECT_TRUE(SameMediaType(sink->InputPin()->ConnectionType(), other)) << "output reconnected";
  EXPECT_TRUE(second->pin->IsConnected());
  IMemAllocator* shared = second->pin->Allocator();
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(filter->SharesAllocator());
  EXPECT_EQ(sink->InputPin()->Allocator(), shared);
  // The pair of calls serves to read the count, since Release returns what is left: the new
  // source's pin, the filter's input and output, and the sink's pin.
  shared->AddRef();
  EXPECT_EQ(shared->Release(), 4u) << "one reference for each of the four pins";
  // The fixture knows nothing of this second source, so the test takes it out of the graph itself.
  ASSERT_EQ(graph->RemoveFilter(secondRef.get()), S_OK);
}

TEST_F(InPlaceFilterTest, DownstreamOfAReadOnlyUpstreamMayWrite) {
  Connect(/*readOnly=*/true);
  // Upstream's buffers are off limits for writing, so the output keeps an allocator of its own
  // instead of sharing.
  EXPECT_FALSE(filter->SharesAllocator());
  EXPECT_FALSE(sink->InputPin()->IsReadOnly())
      << "the buffers downstream gets are the filter's copies";
}

TEST_F(InPlaceFilterTest, SizeBuffersAsksForTheUpstreamSizesAndRefusesLess) {
  // With a notified allocator its count, size and alignment replace downstream's request. With
  // none named, the size comes from the type and the rest from the request. With no input, a token
  // single byte is asked for.
  enum Upstream { Unconnected, NotifiedAllocator, NoAllocator };
  const struct {
    const char* name;
    Upstream upstream;
    // Added to whatever is requested: asking for 3 buffers with -1 here grants 2, which is less
    // than needed and must fail even though the allocator answered S_OK.
    ALLOCATOR_PROPERTIES more;  // what the allocator grants beyond (or short of) the request
    HRESULT setAnswer;
    HRESULT expected;
    ALLOCATOR_PROPERTIES asked;  // what SizeBuffers must ask for
  } cases[] = {
      {"upstream's sizes granted", NotifiedAllocator, {0, 0, 0, 0}, S_OK, S_OK, {3, 1000, 16, 8}},
      {"more granted", NotifiedAllocator, {1, 24, 16, 0}, S_OK, S_OK, {3, 1000, 16, 8}},
      {"one buffer fewer", NotifiedAllocator, {-1, 0, 0, 0}, S_OK, E_FAIL, {3, 1000, 16, 8}},
      {"a byte smaller", NotifiedAllocator, {0, -1, 0, 0}, S_OK, E_FAIL, {3, 1000, 16, 8}},
      {"a smaller alignment", NotifiedAllocator, {0, 0, -8, 0}, S_OK, E_FAIL, {3, 1000, 16, 8}},
      {"the allocator refuses",
       NotifiedAllocator,
       {0, 0, 0, 0},
       VFW_E_BADALIGN,
       VFW_E_BADALIGN,
       {3, 1000, 16, 8}},
      {"no allocator named: the type's sizes",
       NoAllocator,
       {0, 0, 0, 0},
       S_OK,
       S_OK,
       {5, 17640, 4, 8}},
      {"no allocator named, one buffer fewer",
       NoAllocator,
       {-1, 0, 0, 0},
       S_OK,
       E_FAIL,
       {5, 17640, 4, 8}},
      {"no allocator named, a byte smaller",
       NoAllocator,
       {0, -1, 0, 0},
       S_OK,
       E_FAIL,
       {5, 17640, 4, 8}},
      {"no allocator named, a smaller alignment",
       NoAllocator,
       {0, 0, -2, 0},
       S_OK,
       E_FAIL,
       {5, 17640, 4, 8}},
      {"input unconnected: one byte", Unconnected, {0, 0, 0, 0}, S_OK, S_OK, {1, 1, 0, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dismantle();
    Build();
    Join();
    ComPtr<IMemAllocator> upstream;
    // Has to precede the connection below, where the source would otherwise name its allocator to
    // the input.
    if (c.upstream == NoAllocator) {
      source->pin->allocatorUse = testing_support::SourcePin::AllocatorUse::OwnUnnamed;
    }
    if (c.upstream != Unconnected) {
      ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
    }
    if (c.upstream == NotifiedAllocator) {
      ASSERT_EQ(CreateDefaultAllocator(upstream.put()), S_OK);
      ALLOCATOR_PROPERTIES props = {3, 1000, 16, 0}, actual;
      ASSERT_EQ(upstream->SetProperties(&props, &actual), S_OK);
      ComPtr<IMemInputPin> memInput;
      ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
      // Replaces whatever the connection agreed on with an allocator of known sizes: 3 buffers of
      // 1000 bytes, aligned to 16.
      ASSERT_EQ(memInput->NotifyAllocator(upstream.get(), FALSE), S_OK);
    }
    GrantingAllocator allocator;
    allocator.more = c.more;
    allocator.answer = c.setAnswer;
    ALLOCATOR_PROPERTIES request = {5, 10, 4, 8};  // as downstream asked
    EXPECT_EQ(filter->SizeBuffers(&allocator, &request), c.expected);
    // The request is checked in the failing cases too, since the allocator records it before
    // granting or refusing.
    EXPECT_EQ(allocator.asked.cBuffers, c.asked.cBuffers);
    EXPECT_EQ(allocator.asked.cbBuffer, c.asked.cbBuffer);
    EXPECT_EQ(allocator.asked.cbAlign, c.asked.cbAlign);
    EXPECT_EQ(allocator.asked.cbPrefix, c.asked.cbPrefix) << "downstream's prefix kept";
    // The allocator is a local object, so SizeBuffers must not keep a reference to it.
    EXPECT_EQ(allocator.RefCount(), 0);
  }
}

TEST_F(InPlaceFilterTest, WithoutAnUpstreamAllocatorTheTypeSizesTheBuffers) {
  // The second row shows the rounding: 48005 * 6 = 288030 bytes a second, a tenth is 28803, and
  // the next multiple of the 6-byte block is 28806. A 4-bit mono format has a block size of 4 / 8
  // = 0, so the minimum of 16384 applies instead of a division by zero.
  const struct {
    const char* name;
    WORD bits, channels;
    DWORD rate;
    LONG fixedSampleSize;  // 0: the type's own (1)
    ALLOCATOR_PROPERTIES request;
    // Downstream's count is raised to at least 4 (6 stays, 2 becomes 4) and its alignment to at
    // least 1. Its prefix is kept, and its own size of 100 gives way to the larger 17640.
    ALLOCATOR_PROPERTIES asked;
  } cases[] = {
      {"a tenth of a second of CD audio", 16, 2, 44100, 0, {0, 0, 1, 0}, {4, 17640, 1, 0}},
      {"rounded up to whole blocks", 24, 2, 48005, 0, {0, 0, 1, 0}, {4, 28806, 1, 0}},
      {"no less than 16 KiB", 8, 1, 8000, 0, {0, 0, 1, 0}, {4, 16384, 1, 0}},
      {"no more than 4 MiB", 16, 2, 400000000, 0, {0, 0, 1, 0}, {4, 4194304, 1, 0}},
      {"no block alignment, no byte rate", 4, 1, 44100, 0, {0, 0, 1, 0}, {4, 16384, 1, 0}},
      {"a larger fixed sample size", 8, 1, 8000, 100000, {0, 0, 1, 0}, {4, 100000, 1, 0}},
      {"downstream's count, alignment and prefix",
       16,
       2,
       44100,
       0,
       {6, 100, 32, 12},
       {6, 17640, 32, 12}},
      {"alignment at least 1", 16, 2, 44100, 0, {2, 0, 0, 0}, {4, 17640, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dismantle();
    // The type is changed between Dismantle and Build, so the old source is gone and the new one
    // is made with the new format.
    MakeWaveType(&type, c.bits, c.channels, c.rate);
    if (c.fixedSampleSize != 0) type.lSampleSize = c.fixedSampleSize;
    Build();
    Join();
    // Keeps the source from naming its allocator, which leaves the media type as the basis for the
    // sizes.
    source->pin->allocatorUse = testing_support::SourcePin::AllocatorUse::OwnUnnamed;
    ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
    GrantingAllocator allocator;
    ALLOCATOR_PROPERTIES request = c.request;
    EXPECT_EQ(filter->SizeBuffers(&allocator, &request), S_OK);
    EXPECT_EQ(allocator.asked.cBuffers, c.asked.cBuffers);
    EXPECT_EQ(allocator.asked.cbBuffer, c.asked.cbBuffer);
    EXPECT_EQ(allocator.asked.cbAlign, c.asked.cbAlign);
    EXPECT_EQ(allocator.asked.cbPrefix, c.asked.cbPrefix);
  }
}

TEST_F(InPlaceFilterTest, ReadOnlyUpstreamBuffersNeedAsMuchFromTheFiltersOwnAllocator) {
  const struct {
    const char* name;
    ALLOCATOR_PROPERTIES more;  // granted beyond (or short of) upstream's properties
    HRESULT expected;
  } cases[] = {
      {"as much", {0, 0, 0, 0}, S_OK},
      {"more", {1, 1, 16, 0}, S_OK},
      {"one buffer fewer", {-1, 0, 0, 0}, E_FAIL},
      {"a byte smaller", {0, -1, 0, 0}, E_FAIL},
      {"a smaller alignment", {0, 0, -8, 0}, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the connection because both the sink and the filter come to hold it; they
    // have to let go before this local object ends.
    GrantingAllocator own;  // outlives the filter: dismantled below
    own.more = c.more;
    Connect();
    ComPtr<IMemInputPin> memInput;
    ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
    ComPtr<IMemInputPin> sinkInput;
    ASSERT_EQ(sink->InputPin()->PinFace()->QueryInterface(IID_IMemInputPin, sinkInput.put_void()),
              S_OK);
    // The filter's own allocator becomes `own`: downstream holds it and hands it out.
    ASSERT_EQ(sinkInput->NotifyAllocator(&own, FALSE), S_OK);
    ComPtr<IMemAllocator> handed;
    // Asking the input makes the filter adopt the sink's new allocator as its own, the one its
    // copies will come from.
    ASSERT_EQ(memInput->GetAllocator(handed.put()), S_OK);
    ASSERT_EQ(handed.get(), &own);
    handed.reset();

    ComPtr<IMemAllocator> upstream;
    ASSERT_EQ(CreateDefaultAllocator(upstream.put()), S_OK);
    ALLOCATOR_PROPERTIES props = {3, 1000, 16, 0}, actual;
    ASSERT_EQ(upstream->SetProperties(&props, &actual), S_OK);
    // The flag TRUE forces copies, so the filter's own allocator must match upstream: 3 buffers of
    // 1000 bytes aligned to 16. Granting an alignment of 16 - 8 = 8 falls short and fails the
    // notification.
    EXPECT_EQ(memInput->NotifyAllocator(upstream.get(), TRUE), c.expected);
    EXPECT_EQ(own.asked.cBuffers, 3);
    EXPECT_EQ(own.asked.cbBuffer, 1000);
    EXPECT_EQ(own.asked.cbAlign, 16);
    Dismantle();
    // Puts a fresh set of filters in place, for the next round or for TearDown, which dismantles
    // once more.
    Build();
    EXPECT_EQ(own.RefCount(), 0) << "every reference to it released";
  }
}

TEST_F(InPlaceFilterTest, ReadOnlyNotificationOfTheOutputsOwnAllocatorFails) {
  Connect();
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  IMemAllocator* outputAllocator = static_cast<OutputPinBase*>(filter->PinAt(1))->Allocator();
  ASSERT_NE(outputAllocator, nullptr);
  // Copies for a read-only upstream are written into the output's allocator. If upstream names
  // that same allocator as read-only, there is nowhere separate to copy to, so the call is
  // refused.
  EXPECT_EQ(memInput->NotifyAllocator(outputAllocator, TRUE), E_FAIL);
  EXPECT_EQ(memInput->NotifyAllocator(nullptr, FALSE), E_POINTER);
}

TEST_F(InPlaceFilterTest, QualityMessagesFromDownstreamGoUpstream) {
  Connect();
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(Out()->QueryInterface(IID_IQualityControl, quality.put_void()), S_OK);
  // Famine with a proportion of 800 asks for 800 parts in a thousand of the current data rate.
  Quality message = {Famine, 800, 0, 0};
  EXPECT_EQ(quality->Notify(sinkRef.get(), message), S_OK);
  // The message arrives at the source's pin, so the filter passes it upstream and does not act on
  // it alone.
  EXPECT_EQ(source->pin->qualityMessages, 1);
}

TEST_F(InPlaceFilterTest, OnePassThroughServesBothSeekingInterfaces) {
  Connect();
  ComPtr<IMediaSeeking> seeking, again;
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(Out()->QueryInterface(IID_IMediaSeeking, seeking.put_void()), S_OK);
  ASSERT_EQ(Out()->QueryInterface(IID_IMediaPosition, position.put_void()), S_OK);
  ASSERT_EQ(Out()->QueryInterface(IID_IMediaSeeking, again.put_void()), S_OK);
  EXPECT_EQ(seeking.get(), again.get()) << "created once, at the first request";
  ComPtr<IUnknown> a, b;
  seeking.As(IID_IUnknown, &a);
  position.As(IID_IUnknown, &b);
  // COM requires an object to give the same IUnknown pointer each time, so equal pointers prove
  // that one object stands behind both interfaces.
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
}  // namespace tenvora
