// The silence gate filter's own behaviour: creation and identity, the type check and its
// count reset, the format capture and the reconnection request, the per-sample decision.
#include "gate/silence_gate_filter.h"

#include <gtest/gtest.h>

#include "tests/support/allocation_faults.h"
#include "tests/support/graph_filters.h"
#include "tests/support/leak_check.h"
#include "tests/support/probe.h"
#include "tests/support/stream_pins.h"

namespace tenvora {
namespace {

using testing_support::MakeWaveType;
using testing_support::PlainSample;
using testing_support::RecordingGraph;

// Holds one filter per test, reached in three ways: the raw pointer for calls on the class itself,
// and two COM references for its filter and control interfaces.
class SilenceGateFilterTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    HRESULT hr = S_OK;
    // Create returns the COM base object, hence the downcast. The raw pointer owns nothing and is
    // valid only while a reference holds the filter.
    filter = static_cast<SilenceGateFilter*>(SilenceGateFilter::Create(nullptr, &hr));
    ASSERT_NE(filter, nullptr);
    reference = ComPtr<IBaseFilter>(filter->FilterFace());
    ASSERT_EQ(reference.As(IID_ISilenceGateControl, &control), S_OK);
    MakeWaveType(&type, 16, 2);
  }
  void TearDown() override {
    // Everything the test holds is let go before the base class's TearDown. The fixture's members
    // are destroyed only after TearDown returns, so leaving this to their destructors would be too
    // late for any check made there.
    control.reset();
    reference.reset();
    ClearMediaTypeRecord(&type);
    LeakCheckedTest::TearDown();
  }
  // Passes `bytes` of quiet audio through an open gate so that the count is not 0.
  void PassSomething(LONG bytes = 176400) {
    // The default of 176400 bytes is one second of 16-bit stereo at 44100. The claimed data length
    // is set separately from the buffer size.
    PlainSample sample(bytes);
    sample.actual = bytes;
    ASSERT_EQ(filter->TransformInPlace(&sample), S_OK);
  }
  ULONGLONG Seconds() {
    // Starts at 0 and ignores the result, because the control answers S_FALSE even when it
    // succeeds.
    ULONGLONG seconds = 0;
    control->GetElapsedSeconds(&seconds);
    return seconds;
  }

  SilenceGateFilter* filter = nullptr;
  ComPtr<IBaseFilter> reference;
  ComPtr<ISilenceGateControl> control;
  MediaType type;
};

TEST_F(SilenceGateFilterTest, IdentityAndSetup) {
  CLSID clsid;
  ASSERT_EQ(reference->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TenvoraFilter);
  EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_ISilenceGateControl, nullptr), E_POINTER);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(reference.As(IID_IAMovieSetup, &setup), S_OK);
  // S_FALSE goes with the null SetupData below: the filter offers nothing to register, yet the
  // calls do not fail.
  EXPECT_EQ(setup->Register(), S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  EXPECT_EQ(filter->SetupData(), nullptr);
  // Going from the control interface back to IBaseFilter must give the same pointer, as COM
  // expects of interfaces on one object.
  ComPtr<IBaseFilter> back;
  ASSERT_EQ(control.As(IID_IBaseFilter, &back), S_OK);
  EXPECT_EQ(back.get(), reference.get());
  EXPECT_TRUE(filter->Gate().IsOpen()) << "a new filter passes everything";
}

// An interface handed out by an aggregated object must count on the outer object, or the two could
// be destroyed at different times. The inner object's own count moves only through its
// non-delegating calls.
TEST_F(SilenceGateFilterTest, AggregatedControlCountsOnTheOuterObject) {
  testing_support::Outer outer;
  HRESULT hr = S_OK;
  ComObject* inner = SilenceGateFilter::Create(&outer, &hr);
  ASSERT_NE(inner, nullptr);
  // The test's own reference to the inner object, given back by the last line. It stays at 1 while
  // the control interface is taken and released.
  inner->NonDelegatingAddRef();
  // A raw pointer, so that the Release happens between the two checks of the outer count.
  ISilenceGateControl* gate = nullptr;
  ASSERT_EQ(
      inner->NonDelegatingQueryInterface(IID_ISilenceGateControl, reinterpret_cast<void**>(&gate)),
      S_OK);
  EXPECT_EQ(outer.RefCount(), 1);
  EXPECT_EQ(inner->RefCount(), 1);
  gate->Release();
  EXPECT_EQ(outer.RefCount(), 0);
  inner->NonDelegatingRelease();
}

TEST_F(SilenceGateFilterTest, CreationWithoutMemory) {
  testing_support::FailNthModuleAllocation(1);
  // Starts as success, so the error below can only have been written by Create.
  HRESULT hr = S_OK;
  EXPECT_EQ(SilenceGateFilter::Create(nullptr, &hr), nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
}

// Checking a type has a side effect: an accepted one clears the count even when the call is only a
// query and no connection follows. Code that asks QueryAccept on either pin during streaming
// therefore restarts the elapsed time.
TEST_F(SilenceGateFilterTest, AcceptedTypesResetTheCountAndRefusedOnesDoNot) {
  filter->OnSetMediaType(PINDIR_INPUT, &type);
  PassSomething();
  EXPECT_EQ(Seconds(), 1u);
  MediaType refused;
  // 32 bits is outside the accepted depths, while the channels match the accepted type.
  MakeWaveType(&refused, 32, 2);
  EXPECT_EQ(filter->ValidateInputType(&refused), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(Seconds(), 1u) << "a refused type changes nothing";
  EXPECT_EQ(filter->PinAt(1)->PinFace()->QueryAccept(&type), S_OK)
      << "the output pin checks with the same test";
  EXPECT_EQ(Seconds(), 0u) << "an accepted check resets the count";
  // Fills the count again, so that the reset through the input pin can be told from the one before
  // it.
  PassSomething();
  EXPECT_EQ(filter->PinAt(0)->PinFace()->QueryAccept(&type), S_OK);
  EXPECT_EQ(Seconds(), 0u);
}

TEST_F(SilenceGateFilterTest, TheTypeCheckTakesPcmOfEightToTwentyFourBitsInOneOrTwoChannels) {
  // Each refused case differs from an accepted one in one field only, so that each check is
  // the one that refuses it.
  constexpr WORD ieeeFloat = 3, adpcm = 2, imaAdpcm = 0x11, mpegLayer3 = 0x55;
  // The tag, bit depth and channel count are each checked. A supported depth does not rescue a
  // wrong tag: 16-bit stereo passes as PCM or extensible but not as ADPCM.
  const struct {
    const char* name;
    WORD tag, bits, channels;
    HRESULT expected;
  } cases[] = {
      {"16-bit stereo PCM", WAVE_FORMAT_PCM, 16, 2, S_OK},
      {"8-bit mono PCM", WAVE_FORMAT_PCM, 8, 1, S_OK},
      {"24-bit stereo PCM", WAVE_FORMAT_PCM, 24, 2, S_OK},
      {"16-bit stereo extensible", WAVE_FORMAT_EXTENSIBLE, 16, 2, S_OK},
      {"24-bit mono extensible", WAVE_FORMAT_EXTENSIBLE, 24, 1, S_OK},
      {"IEEE float tag", ieeeFloat, 16, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"IEEE float tag, 24 bits", ieeeFloat, 24, 1, VFW_E_TYPE_NOT_ACCEPTED},
      {"ADPCM tag", adpcm, 16, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"IMA ADPCM tag", imaAdpcm, 8, 1, VFW_E_TYPE_NOT_ACCEPTED},
      {"MPEG layer 3 tag", mpegLayer3, 16, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"no tag", 0, 16, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"32 bits", WAVE_FORMAT_PCM, 32, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"12 bits", WAVE_FORMAT_PCM, 12, 1, VFW_E_TYPE_NOT_ACCEPTED},
      {"no bits", WAVE_FORMAT_PCM, 0, 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"three channels", WAVE_FORMAT_PCM, 16, 3, VFW_E_TYPE_NOT_ACCEPTED},
      {"no channels", WAVE_FORMAT_EXTENSIBLE, 16, 0, VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaType candidate;
    MakeWaveType(&candidate, c.bits, c.channels, 44100, c.tag);
    EXPECT_EQ(filter->ValidateInputType(&candidate), c.expected);
    // The filter's check returns an error code, whereas the pin turns a refusal into S_FALSE, so
    // the two answers differ for the same type.
    EXPECT_EQ(filter->PinAt(0)->PinFace()->QueryAccept(&candidate),
              c.expected == S_OK ? S_OK : S_FALSE)
        << "the input pin asks the same check";
  }
  // The wave format block is still valid here, so only the major type can cause the refusal. The
  // next case does the same with the format type.
  MediaType video;
  MakeWaveType(&video, 16, 2);
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(filter->ValidateInputType(&video), VFW_E_TYPE_NOT_ACCEPTED);
  MediaType noFormat;
  MakeWaveType(&noFormat, 16, 2);
  noFormat.formattype = FORMAT_None;
  EXPECT_EQ(filter->ValidateInputType(&noFormat), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(SilenceGateFilterTest, FormatBlocksThatAreMissingOrShortAreRefusedUnread) {
  // A plain struct copy that shares the block with `type`. Clearing the pointer in the copy frees
  // nothing, and `type` remains the owner.
  AM_MEDIA_TYPE bare = type;
  bare.pbFormat = nullptr;
  // The copy still claims the old block size, so the null pointer has to be noticed by itself.
  EXPECT_EQ(filter->ValidateInputType(&bare), VFW_E_TYPE_NOT_ACCEPTED) << "no block";
  bare.cbFormat = 0;
  EXPECT_EQ(filter->ValidateInputType(&bare), VFW_E_TYPE_NOT_ACCEPTED);
  // A short block on the heap: AddressSanitizer would catch a read past it.
  MediaType shortType;
  // In a wave format header the bits per sample occupy bytes 14 and 15, so a block of 15 bytes
  // ends in the middle of that field.
  MakeWaveType(&shortType, 16, 2, 44100, WAVE_FORMAT_PCM, 15);
  EXPECT_EQ(filter->ValidateInputType(&shortType), VFW_E_TYPE_NOT_ACCEPTED);
  filter->OnSetMediaType(PINDIR_INPUT, &shortType);
  PassSomething();
  // With no format the byte rate is 0 and the time reads as 0. A captured 16-bit stereo format
  // would have given 1 second for the same bytes.
  EXPECT_EQ(Seconds(), 0u) << "no format was captured from it";
}

// An in-place filter passes the same buffer on, so its input and output must agree on the type.
// When the output is given a different one, the filter asks the graph to reconnect its input pin.
TEST_F(SilenceGateFilterTest, SettingAnOutputTypeOtherThanTheInputsAsksForAReconnection) {
  RecordingGraph graph(/*answersGraph2=*/true);
  ASSERT_EQ(reference->JoinFilterGraph(&graph, u"gate"), S_OK);
  auto upstream = testing_support::NewTestFilter();
  auto downstream = testing_support::NewTestFilter();
  auto* out = upstream->Add<testing_support::TestOutputPin>(upstream.filter);
  auto* in = downstream->Add<testing_support::TestInputPin>(downstream.filter);
  IPin* gateIn = filter->PinAt(0)->PinFace();
  IPin* gateOut = filter->PinAt(1)->PinFace();

  filter->OnSetMediaType(PINDIR_OUTPUT, &type);
  EXPECT_TRUE(graph.reconnects.empty()) << "with the other pin unconnected nothing is asked";

  // Both sides now carry the 16-bit stereo type, which is what later output types are compared
  // with.
  ASSERT_EQ(out->Connect(gateIn, &type), S_OK);
  ASSERT_EQ(gateOut->Connect(in->PinFace(), &type), S_OK);
  graph.reconnects.clear();  // the in-place base's own request when the output connected

  filter->OnSetMediaType(PINDIR_OUTPUT, &type);
  EXPECT_TRUE(graph.reconnects.empty()) << "the same type as the input";
  MediaType mono;
  MakeWaveType(&mono, 16, 1);
  filter->OnSetMediaType(PINDIR_OUTPUT, &mono);
  ASSERT_EQ(graph.reconnects.size(), 1u);
  EXPECT_EQ(graph.reconnects[0].pin, gateIn);
  // The graph in this test also offers the newer interface, so the plain call is the filter's
  // choice and not a fallback.
  EXPECT_FALSE(graph.reconnects[0].viaGraph2) << "IFilterGraph::Reconnect";
  filter->OnSetMediaType(PINDIR_INPUT, &mono);
  EXPECT_EQ(graph.reconnects.size(), 1u) << "only an output type asks";

  // DirectShow pins refuse to disconnect unless their filter is stopped. Disconnect ends only the
  // called pin's side, so all four pins are called.
  reference->Stop();
  for (IPin* pin : {gateIn, gateOut, out->PinFace(), in->PinFace()}) pin->Disconnect();
  // The graph is a local object, so the filter has to leave it before it goes out of scope.
  reference->JoinFilterGraph(nullptr, nullptr);
}

// S_OK sends the sample downstream and S_FALSE drops it without an error. The same quiet sample
// gets both answers, before and after the gate opens.
TEST_F(SilenceGateFilterTest, TransformInPlaceIsTheGatesDecision) {
  filter->OnSetMediaType(PINDIR_INPUT, &type);
  LONG threshold = 100;
  control->SetThreshold(&threshold);
  PlainSample quiet(8), loud(8), noData(8);
  quiet.actual = loud.actual = noData.actual = 8;
  // The little-endian bytes 0x64, 0 make the value 100, which just reaches the threshold.
  loud.data = {0, 0, 0, 0, 0x64, 0, 0, 0};  // right channel 100
  EXPECT_EQ(filter->TransformInPlace(&quiet), S_FALSE);
  EXPECT_EQ(filter->TransformInPlace(&loud), S_OK);
  EXPECT_EQ(filter->TransformInPlace(&quiet), S_OK) << "open now";

  // A sample claiming more data than its buffer holds is measured within the buffer only.
  control->SetThreshold(&threshold);
  // Setting the threshold again has closed the gate, so this sample is really measured. An open
  // gate would have passed it without reading its data.
  PlainSample lying(8);
  lying.actual = 1 << 20;
  EXPECT_EQ(filter->TransformInPlace(&lying), S_FALSE);
}

// The control interface's answers: S_FALSE for success, E_POINTER for a null pointer, which
// changes nothing.
TEST_F(SilenceGateFilterTest, ControlAnswersAndNullPointers) {
  LONG threshold = 7;
  // S_FALSE is a success code, so SUCCEEDED holds for it, but a caller comparing with S_OK would
  // take it for a failure.
  EXPECT_EQ(control->SetThreshold(&threshold), S_FALSE);
  EXPECT_EQ(control->SetThreshold(nullptr), E_POINTER);
  // The null pointer left the earlier 7 in place, and the gate stays closed.
  EXPECT_EQ(filter->Gate().Threshold(), 7);
  EXPECT_FALSE(filter->Gate().IsOpen());
  EXPECT_EQ(control->SetDropAll(1), S_FALSE);
  EXPECT_TRUE(filter->Gate().IsDroppingAll());
  EXPECT_EQ(control->SetDropAll(0), S_FALSE);
  // Starts at 99 to show that the call writes the 0.
  ULONGLONG seconds = 99;
  EXPECT_EQ(control->GetElapsedSeconds(&seconds), S_FALSE);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(control->GetElapsedSeconds(nullptr), E_POINTER);
}

// The gate opens and passes the sample whether or not the graph takes EC_GATE_OPENED.
TEST_F(SilenceGateFilterTest, OpeningIsAnnouncedAndAnEventRefusedStillOpens) {
  for (bool graphTakesEvents : {true, false}) {
    SCOPED_TRACE(graphTakesEvents ? "graph takes events" : "graph refuses events");
    RecordingGraph graph(/*answersGraph2=*/false);
    graph.answersEvents = graphTakesEvents;
    ASSERT_EQ(reference->JoinFilterGraph(&graph, u"gate"), S_OK);
    filter->OnSetMediaType(PINDIR_INPUT, &type);
    LONG threshold = 1;
    // Both rounds use the same filter, so this also closes the gate that the first round opened.
    // Without it the second round would pass the sample with no opening to announce.
    control->SetThreshold(&threshold);
    PlainSample loud(4);
    loud.actual = 4;
    // One frame with 5 on the left and 9 on the right. These become the event's two parameters, in
    // that order.
    loud.data = {5, 0, 9, 0};
    EXPECT_EQ(filter->TransformInPlace(&loud), S_OK);
    EXPECT_TRUE(filter->Gate().IsOpen());
    if (graphTakesEvents) {
      ASSERT_EQ(graph.events.size(), 1u);
      EXPECT_EQ(graph.events[0].code, EC_GATE_OPENED);
      EXPECT_EQ(graph.events[0].first, 5);
      EXPECT_EQ(graph.events[0].second, 9);
    } else {
      EXPECT_TRUE(graph.events.empty());
    }
    // Each round has its own graph, which the filter must leave before the round ends and destroys
    // it.
    reference->JoinFilterGraph(nullptr, nullptr);
  }
}

}  // namespace
}  // namespace tenvora
