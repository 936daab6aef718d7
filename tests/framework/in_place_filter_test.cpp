// The transform and in-place filter bases with a scripted in-place filter between the test
// source and sink, in a real graph.
#include "framework/in_place_filter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"
#include "tests/support/stream_pins.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::SinkFilter;
using testing_support::SourceFilter;

constexpr CLSID CLSID_Scripted = {0x7e57f11e, 0x0003, 0x4000, {3, 3, 3, 3, 3, 3, 3, 3}};

class ScriptedFilter : public InPlaceFilterBase {
 public:
  ScriptedFilter() : InPlaceFilterBase(nullptr, CLSID_Scripted, /*modifiesData=*/true) {}

  HRESULT ValidateInputType(const AM_MEDIA_TYPE* type) override {
    ++validations;
    return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT TransformInPlace(IMediaSample*) override {
    ++transforms;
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

  std::vector<HRESULT> decisions;
  HRESULT startAnswer = S_OK, stopAnswer = S_OK;
  int validations = 0, transforms = 0;
  std::vector<std::string> log;
  using InPlaceFilterBase::endOfStreamSent;
  using InPlaceFilterBase::qualityChanged;
  using InPlaceFilterBase::sampleSkipped;
};

class InPlaceFilterTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    MakeWaveType(&type, 16, 2);
    filter = new ScriptedFilter;
    filterRef = ComPtr<IBaseFilter>(filter->FilterFace());
    source = new SourceFilter(type);
    sourceRef = ComPtr<IBaseFilter>(source->FilterFace());
    sink = new SinkFilter;
    sinkRef = ComPtr<IBaseFilter>(sink->FilterFace());
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               graph.put_void()),
              S_OK);
    ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
  }
  void TearDown() override {
    for (IBaseFilter* f : {sourceRef.get(), filterRef.get(), sinkRef.get()}) {
      f->Stop();
      graph->RemoveFilter(f);
    }
    events.reset();
    graph.reset();
    sourceRef.reset();
    sinkRef.reset();
    filterRef.reset();
    ClearMediaTypeRecord(&type);
    LeakCheckedTest::TearDown();
  }
  void Join() {
    ASSERT_EQ(graph->AddFilter(sourceRef.get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(filterRef.get(), u"filter"), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkRef.get(), u"sink"), S_OK);
  }
  IPin* In() { return filter->PinAt(0)->PinFace(); }
  IPin* Out() { return filter->PinAt(1)->PinFace(); }
  void Connect(bool readOnly = false) {
    Join();
    source->pin->readOnly = readOnly;
    ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Out(), sink->pin->PinFace(), nullptr), S_OK);
  }
  // Pauses downstream first, as a graph does.
  void Pause() {
    ASSERT_EQ(sinkRef->Pause(), S_OK);
    ASSERT_EQ(filterRef->Pause(), S_OK);
    ASSERT_EQ(sourceRef->Pause(), S_OK);
  }
  std::vector<LONG> EventCodes() {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR a, b;
    while (events->GetEvent(&code, &a, &b, 0) == S_OK) {
      if (code != EC_CLOCK_CHANGED) codes.push_back(code);
    }
    return codes;
  }

  MediaType type;
  ScriptedFilter* filter = nullptr;
  SourceFilter* source = nullptr;
  SinkFilter* sink = nullptr;
  ComPtr<IBaseFilter> filterRef, sourceRef, sinkRef;
  ComPtr<IFilterGraph> graph;
  ComPtr<IMediaEvent> events;
};

TEST_F(InPlaceFilterTest, PinsComeTogetherAndAreFoundByIdentifier) {
  EXPECT_EQ(filter->PinCount(), 2) << "before any pin exists";
  EXPECT_EQ(filter->PinAt(2), nullptr);
  EXPECT_NE(filter->PinAt(1), nullptr) << "PinAt(2) made both pins";
  EXPECT_EQ(filter->PinAt(-1), nullptr);
  ComPtr<IPin> in;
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
  info.pFilter->Release();
}

TEST_F(InPlaceFilterTest, OutputConnectsOnlyAfterTheInput) {
  Join();
  EXPECT_EQ(Out()->Connect(sink->pin->PinFace(), &type), E_UNEXPECTED);
  ComPtr<IEnumMediaTypes> types;
  EXPECT_EQ(Out()->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(In()->EnumMediaTypes(types.put()), VFW_E_NOT_CONNECTED);
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  ALLOCATOR_PROPERTIES props;
  EXPECT_EQ(memInput->GetAllocatorRequirements(&props), E_NOTIMPL);
}

TEST_F(InPlaceFilterTest, ConnectingOutsideAGraphFails) {
  EXPECT_EQ(source->pin->Connect(In(), &type), VFW_E_NOT_IN_GRAPH);
  EXPECT_FALSE(source->pin->IsConnected());
}

TEST_F(InPlaceFilterTest, TypesAreCheckedWithTheOtherSide) {
  Connect();
  // The output side asks upstream; the input side asks downstream.
  MediaType video;
  MakeWaveType(&video, 16, 2);
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(Out()->QueryAccept(&video), S_FALSE);
  MediaType other;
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
  filter->stopAnswer = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  EXPECT_EQ(filterRef->Stop(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(filter->State(), State_Paused) << "a failed stop keeps the state";
  filter->stopAnswer = S_OK;
  EXPECT_EQ(filterRef->Stop(), S_OK);
  EXPECT_EQ(filterRef->Stop(), S_OK);
  EXPECT_EQ(filter->log, (std::vector<std::string>{"start", "stop", "stop"}));

  filter->startAnswer = E_OUTOFMEMORY;
  filter->sampleSkipped = filter->qualityChanged = true;
  EXPECT_EQ(filterRef->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(filter->State(), State_Stopped);
  EXPECT_FALSE(filter->sampleSkipped) << "cleared on every pause, failures too";
  EXPECT_FALSE(filter->qualityChanged);
}

TEST_F(InPlaceFilterTest, PausingWithoutUpstreamEndsTheStreamOnce) {
  Join();
  ASSERT_EQ(graph->ConnectDirect(source->pin->PinFace(), In(), &type), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Out(), sink->pin->PinFace(), nullptr), S_OK);
  ASSERT_EQ(graph->Disconnect(source->pin->PinFace()), S_OK);
  ASSERT_EQ(graph->Disconnect(In()), S_OK);
  ASSERT_EQ(sinkRef->Pause(), S_OK);
  ASSERT_EQ(filterRef->Pause(), S_OK);
  EXPECT_TRUE(filter->log.empty()) << "no streaming without both pins";
  EXPECT_EQ(sink->pin->endOfStreams, 1);
  filterRef->Run(0);
  filterRef->Pause();
  filterRef->Run(0);
  EXPECT_EQ(sink->pin->endOfStreams, 1);
  filterRef->Stop();
  filterRef->Pause();
  EXPECT_EQ(sink->pin->endOfStreams, 2) << "again after a stop";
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
  ASSERT_EQ(graph->ConnectDirect(Out(), sink->pin->PinFace(), nullptr), S_OK);
  EXPECT_EQ(memInput->Receive(&sample), VFW_E_WRONG_STATE);
  Pause();
  EXPECT_EQ(In()->BeginFlush(), S_OK);
  EXPECT_EQ(memInput->Receive(&sample), S_FALSE);
  EXPECT_EQ(In()->EndOfStream(), S_FALSE) << "nothing passed on while flushing";
  EXPECT_EQ(sink->pin->endOfStreams, 0);
  EXPECT_EQ(In()->EndFlush(), S_OK);
  EXPECT_EQ(In()->NewSegment(10, 20, 2.0), S_OK);
}

// The input disconnected on its own side only: upstream still holds the shared allocator and
// delivers in it. Taken, the sample was copied into that same allocator (with one buffer, the
// one the sample occupies, the receipt waited for ever) and passed on from a pin that has no
// connection.
TEST_F(InPlaceFilterTest, ReceiptsRefusedAfterTheInputAloneWasDisconnected) {
  source->pin->bufferCount = 2;
  Connect();
  ASSERT_EQ(In()->Disconnect(), S_OK);
  ASSERT_TRUE(source->pin->IsConnected()) << "upstream was not told";
  Pause();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(source->pin->GetOutputBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(source->pin->DeliverSample(sample.get()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(In()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(filter->transforms, 0);
  EXPECT_TRUE(sink->pin->received.empty());
  sample.reset();
  source->pin->PinFace()->Disconnect();
}

TEST_F(InPlaceFilterTest, DroppedSamplesReportQualityOncePerPause) {
  Connect();
  filter->decisions = {S_FALSE};
  Pause();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(source->pin->Push(std::vector<BYTE>(64, 1), 0, nullptr), S_OK)
        << "upstream sees S_OK";
  }
  filterRef->Stop();
  Pause();
  EXPECT_EQ(source->pin->Push(std::vector<BYTE>(64, 1), 0, nullptr), S_OK);
  auto codes = EventCodes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_QUALITY_CHANGE), 2);
  EXPECT_TRUE(sink->pin->received.empty());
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
  props.dwStreamId = 7;
  props.lActual = 8;
  ASSERT_EQ(sample2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer),
                                   reinterpret_cast<BYTE*>(&props)),
            S_OK);
  filter->decisions = {S_FALSE};
  EXPECT_EQ(source->pin->DeliverSample(sample.get()), S_OK);
  EXPECT_EQ(filter->transforms, 0);
  ASSERT_EQ(sink->pin->received.size(), 1u);
  EXPECT_EQ(sink->pin->received[0].sample, sample.get());
}

TEST_F(InPlaceFilterTest, CopiesCarryTimesAndData) {
  Connect(/*readOnly=*/true);
  Pause();
  std::vector<IMediaSample*> delivered;
  std::vector<BYTE> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i);
  ASSERT_EQ(source->pin->Push(data, 500, &delivered), S_OK);
  ASSERT_EQ(sink->pin->received.size(), 1u);
  EXPECT_NE(sink->pin->received[0].sample, delivered[0]);
  EXPECT_EQ(sink->pin->received[0].data, data);
  EXPECT_EQ(sink->pin->received[0].start, 500);
}

TEST_F(InPlaceFilterTest, ReadOnlyNotificationOfTheOutputsOwnAllocatorFails) {
  Connect();
  ComPtr<IMemInputPin> memInput;
  ASSERT_EQ(In()->QueryInterface(IID_IMemInputPin, memInput.put_void()), S_OK);
  IMemAllocator* outputAllocator = static_cast<OutputPinBase*>(filter->PinAt(1))->Allocator();
  ASSERT_NE(outputAllocator, nullptr);
  EXPECT_EQ(memInput->NotifyAllocator(outputAllocator, TRUE), E_FAIL);
  EXPECT_EQ(memInput->NotifyAllocator(nullptr, FALSE), E_POINTER);
}

TEST_F(InPlaceFilterTest, QualityMessagesFromDownstreamGoUpstream) {
  Connect();
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(Out()->QueryInterface(IID_IQualityControl, quality.put_void()), S_OK);
  Quality message = {Famine, 800, 0, 0};
  EXPECT_EQ(quality->Notify(sinkRef.get(), message), S_OK);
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
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
}  // namespace tenvora
