// The input and output pin bases: allocator agreement, commit and decommit with the filter's
// state, the receipt checks, delivery, and quality routing.
#include "tests/support/stream_pins.h"

#include <gtest/gtest.h>

#include "tests/support/leak_check.h"

namespace tenvora {
namespace {

using testing_support::MakeType;
using testing_support::NewTestFilter;
using testing_support::PlainSample;
using testing_support::TestFilterHandle;
using testing_support::TestInputPin;
using testing_support::TestOutputPin;

// The pins start unconnected on stopped filters, so a test can still change their answers. The
// usual order after that is Connect, Pause, then a sample, because buffers can be had only once
// pausing has committed the allocator.
class StreamPinsTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    upstream = NewTestFilter();
    downstream = NewTestFilter();
    out = upstream->Add<TestOutputPin>(upstream.filter);
    in = downstream->Add<TestInputPin>(downstream.filter);
    MakeType(&type, MEDIATYPE_Audio, 1);
  }
  // Pins can be disconnected only on stopped filters, and each side has to be disconnected for
  // itself. The type is cleared by hand because the member's destructor would run only after the
  // base class's TearDown, too late for a leak check made there.
  void TearDown() override {
    upstream->Stop();
    downstream->Stop();
    out->Disconnect();
    in->Disconnect();
    upstream = {};
    downstream = {};
    ClearMediaTypeRecord(&type);
    LeakCheckedTest::TearDown();
  }
  // The type is complete, so the pins try this one and do not enumerate others.
  HRESULT Connect() { return out->Connect(in->PinFace(), &type); }
  // Pauses both filters the way a graph does, downstream first.
  void Pause() {
    // The input pin must be able to receive before the upstream filter can send. These are real
    // state changes, which run the pins' activation and so commit the allocator, unlike a write to
    // a state field.
    ASSERT_EQ(downstream.reference->Pause(), S_OK);
    ASSERT_EQ(upstream.reference->Pause(), S_OK);
  }
  // Needs a connected pin and a paused filter. On failure the test is marked failed but goes on
  // with an empty pointer, so the caller has to check it.
  ComPtr<IMediaSample> Buffer() {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(out->GetOutputBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
    return sample;
  }

  TestFilterHandle upstream, downstream;
  // Owned by their filters, so not to be used after the handles are emptied.
  TestOutputPin* out = nullptr;
  TestInputPin* in = nullptr;
  MediaType type;
};

TEST_F(StreamPinsTest, TheDownstreamAllocatorIsTakenWhenItWorks) {
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_NE(out->Allocator(), nullptr);
  // The output pin asks the input pin for its allocator, sizes it in SizeBuffers and then notifies
  // the input pin of it, which is how both come to hold the same one.
  EXPECT_EQ(out->Allocator(), in->Allocator()) << "one allocator for both pins";
  EXPECT_EQ(out->PeerInput(), static_cast<IMemInputPin*>(in));
  EXPECT_EQ(in->notifiedReadOnly, std::vector<BOOL>{FALSE});
  ASSERT_EQ(out->sizeRequests.size(), 1u);
  const ALLOCATOR_PROPERTIES& request = out->sizeRequests[0];
  EXPECT_EQ(request.cBuffers, 0);
  EXPECT_EQ(request.cbBuffer, 0);
  EXPECT_EQ(request.cbAlign, 1) << "a pin without requirements asks for alignment 1";
  EXPECT_EQ(request.cbPrefix, 0);
}

TEST_F(StreamPinsTest, RequirementsReachSizeBuffers) {
  in->hasRequirements = true;
  // The fields are buffer count, buffer size, alignment and prefix, so 16 and 8 are the values to
  // look for in the request that SizeBuffers gets.
  in->requirements = {3, 100, 16, 8};
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(out->sizeRequests.size(), 1u);
  EXPECT_EQ(out->sizeRequests[0].cbAlign, 16);
  EXPECT_EQ(out->sizeRequests[0].cbPrefix, 8);
  ALLOCATOR_PROPERTIES granted;
  ASSERT_EQ(out->Allocator()->GetProperties(&granted), S_OK);
  EXPECT_EQ(granted.cbAlign, 16);
}

TEST_F(StreamPinsTest, WithoutADownstreamAllocatorTheOwnOneIsMade) {
  in->getAllocator = E_NOTIMPL;
  ASSERT_EQ(Connect(), S_OK);
  // Sized once only: the input pin offered nothing, so the output pin's own allocator is the first
  // to be sized.
  EXPECT_EQ(out->sizeRequests.size(), 1u);
  ASSERT_NE(out->Allocator(), nullptr);
  EXPECT_EQ(out->Allocator(), in->Allocator()) << "the downstream pin was told of it";
  EXPECT_EQ(in->notifiedReadOnly, std::vector<BOOL>{FALSE});
}

TEST_F(StreamPinsTest, ADownstreamAllocatorThatCannotBeSizedIsDropped) {
  // Sizing fails for the first allocator, the downstream pin's, and works for the own one.
  class FirstSizeFails : public TestOutputPin {
   public:
    using TestOutputPin::TestOutputPin;
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
      // The base class records the request, so the list is still empty on the first call and holds
      // one entry on the second. The answer must therefore be chosen before the base class is
      // called.
      sizeBuffers = sizeRequests.empty() ? E_FAIL : S_OK;
      request->cbPrefix = 4;
      return TestOutputPin::SizeBuffers(allocator, request);
    }
  };
  auto* picky = upstream->Add<FirstSizeFails>(upstream.filter, u"picky");
  IMemAllocator* downstreamOwn = nullptr;
  // The input pin keeps handing out the same allocator, so asking for it beforehand gives the test
  // the one that the output pin will be offered. This extra reference is released below.
  ASSERT_EQ(in->GetAllocator(&downstreamOwn), S_OK);
  ASSERT_EQ(picky->Connect(in->PinFace(), &type), S_OK);
  ASSERT_EQ(picky->sizeRequests.size(), 2u);
  EXPECT_EQ(picky->sizeRequests[1].cbPrefix, 4) << "the record as the first sizing left it";
  EXPECT_NE(picky->Allocator(), downstreamOwn);
  EXPECT_EQ(picky->Allocator(), in->Allocator());
  downstreamOwn->Release();
  // TearDown knows only the fixture's own output pin, so this connection has to be broken here.
  picky->Disconnect();
  in->Disconnect();
}

TEST_F(StreamPinsTest, ARefusedNotificationFailsTheConnection) {
  // The refusal applies to any allocator. The input pin's own is sized, notified and refused, then
  // the output pin makes one and is refused again, which gives two notifications and the second
  // one's error.
  in->notifyAllocator = VFW_E_BADALIGN;
  ComPtr<IMemAllocator> first;  // the input pin's own, which the output pin is handed first
  ASSERT_EQ(in->GetAllocator(first.put()), S_OK);
  EXPECT_EQ(Connect(), VFW_E_BADALIGN) << "the refusal of the second notification";
  // AddRef returns the new count, so 2 means there was a single holder before it. The input pin
  // has let go of its allocator as well.
  EXPECT_EQ(first->AddRef(), 2u) << "released by the output pin: only this test holds it";
  first->Release();
  EXPECT_EQ(in->notifiedReadOnly.size(), 2u);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_EQ(out->Allocator(), nullptr);
  EXPECT_EQ(out->PeerInput(), nullptr);
}

TEST_F(StreamPinsTest, APeerWithoutMemInputPinCannotBeConnected) {
  // This pin offers no IMemInputPin, the interface samples are delivered through, so the output
  // pin has to give up even though the type would do.
  testing_support::TestPin* bare = downstream->AddPin(u"bare", PINDIR_INPUT);
  EXPECT_EQ(out->Connect(bare->PinFace(), &type), E_NOINTERFACE);
  EXPECT_EQ(out->PeerInput(), nullptr);
}

TEST_F(StreamPinsTest, PausingCommitsAndStoppingDecommits) {
  ASSERT_EQ(Connect(), S_OK);
  ComPtr<IMediaSample> early;
  EXPECT_EQ(out->GetOutputBuffer(early.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  Pause();
  {
    // The block ends this test's hold on the buffer before the filter is stopped.
    auto sample = Buffer();
    ASSERT_TRUE(sample);
    sample->SetActualDataLength(10);
    EXPECT_EQ(out->DeliverSample(sample.get()), S_OK);
    ASSERT_EQ(in->received.size(), 1u);
    EXPECT_EQ(in->received[0], sample.get());
    EXPECT_EQ(in->receivedProps[0].lActual, 10);
  }
  upstream->Stop();
  // Called directly on top of the stop, it must still succeed: decommitting is repeatable as long
  // as the pin has its allocator.
  EXPECT_EQ(out->OnInactive(), S_OK);
  ComPtr<IMediaSample> late;
  EXPECT_EQ(out->GetOutputBuffer(late.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST_F(StreamPinsTest, UnconnectedOutputAnswers) {
  // The sample lives on the stack and its count starts at zero, so a count of zero afterwards
  // shows that the refused delivery kept no reference.
  PlainSample sample;
  EXPECT_EQ(out->DeliverSample(&sample), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(sample.RefCount(), 0);
  EXPECT_EQ(out->SendEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->SendBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->SendEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->SendNewSegment(1, 2, 1.0), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->OnActive(), VFW_E_NO_ALLOCATOR);
  EXPECT_EQ(out->OnInactive(), VFW_E_NO_ALLOCATOR);
  ComPtr<IMediaSample> none;
  EXPECT_EQ(out->GetOutputBuffer(none.put(), nullptr, nullptr, 0), E_NOINTERFACE);
  // The calls above pass something on to a peer and fail for want of one. These three arrive from
  // upstream, which makes no sense for an output pin.
  EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);
}

TEST_F(StreamPinsTest, SendOperationsReachTheConnectedPin) {
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(out->SendNewSegment(10, 20, 2.0), S_OK);
  EXPECT_EQ(out->SendBeginFlush(), S_OK);
  EXPECT_TRUE(in->IsFlushing());
  EXPECT_EQ(out->SendEndFlush(), S_OK);
  EXPECT_FALSE(in->IsFlushing());
  // The downstream filter is still stopped, so the input pin refuses, and the output pin returns
  // that answer unchanged. The pin counts the call before it is refused.
  EXPECT_EQ(out->SendEndOfStream(), VFW_E_WRONG_STATE) << "the input pin's own answer";
  EXPECT_EQ(in->endOfStreams, 1);
}

#if !defined(_WIN32)
TEST_F(StreamPinsTest, DecommitFailureKeepsTheConnection) {
  ASSERT_EQ(Connect(), S_OK);
  // Makes the next allocator call fail, which is the decommit inside Disconnect. Decommitting
  // comes before anything is released, so the failure leaves the peer, its input interface and the
  // allocator all in place. Only that one call fails, so a second Disconnect succeeds.
  runtime::FailNthAllocatorCall(1);
  EXPECT_EQ(out->Disconnect(), E_OUTOFMEMORY);
  EXPECT_TRUE(out->IsConnected());
  EXPECT_NE(out->Allocator(), nullptr);
  EXPECT_NE(out->PeerInput(), nullptr);
  EXPECT_EQ(out->Disconnect(), S_OK) << "the next attempt goes through";
  EXPECT_EQ(out->Allocator(), nullptr);
  EXPECT_EQ(out->PeerInput(), nullptr);
}
#endif

// A pin whose peer let go of its side first can be destroyed while it still holds its own
// side: the peer pin (and an output pin's IMemInputPin and allocator) must go with it, or the
// peer's filter lives on for ever.
TEST_F(StreamPinsTest, APinDestroyedStillConnectedLetsGoOfItsPeer) {
  for (const bool outputGoesFirst : {true, false}) {
    SCOPED_TRACE(outputGoesFirst ? "the output pin destroyed connected" : "the input pin");
    TestFilterHandle doomed = NewTestFilter();
    // Points into the doomed filter, so it must not be used once the handle has been emptied.
    PinBase* doomedPin;
    IPin* survivor;
    IBaseFilter* survivorFilter;
    if (outputGoesFirst) {
      auto* other = doomed->Add<TestOutputPin>(doomed.filter);
      ASSERT_EQ(other->Connect(in->PinFace(), &type), S_OK);
      doomedPin = other, survivor = in->PinFace(), survivorFilter = downstream.reference.get();
    } else {
      auto* other = doomed->Add<TestInputPin>(doomed.filter);
      ASSERT_EQ(out->Connect(other->PinFace(), &type), S_OK);
      doomedPin = other, survivor = out->PinFace(), survivorFilter = upstream.reference.get();
    }
    // The survivor must drop its reference on the doomed filter first. Otherwise emptying the
    // handle would not bring that filter's count to zero, and nothing would be destroyed.
    ASSERT_EQ(survivor->Disconnect(), S_OK);
    ASSERT_TRUE(doomedPin->IsConnected()) << "the other side still holds its peer";
    doomed = {};
    // Adding and releasing a reference is a way to read the count. It gives 1 when the fixture's
    // handle alone remains, and 2 if the destroyed pin had kept its peer.
    survivorFilter->AddRef();
    EXPECT_EQ(survivorFilter->Release(), 1u) << "only the test's own reference is left";
  }
}

// An input pin that, once connected, has the connection made again at once from inside its
// ReceiveConnection, as the graph does when a filter asks for a reconnection there.
class ReconnectingInputPin : public TestInputPin {
 public:
  using TestInputPin::TestInputPin;
  // The outer Connect is still waiting for this call when the inner one runs from start to end, so
  // on return it finds a connection and an allocator it did not make itself. The inner result is
  // handed back to the outer Connect as the answer to its own request.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    const HRESULT hr = TestInputPin::ReceiveConnection(connector, type);
    if (hr != S_OK || reconnected) return hr;
    // Set before connecting again, because the inner Connect comes back into this method and would
    // otherwise repeat without end.
    reconnected = true;
    // Both sides have to let go, since a pin that is still connected refuses a new connection.
    connector->Disconnect();
    Disconnect();
    return connector->Connect(PinFace(), type);
  }
  bool reconnected = false;
};

// The outer connection then agreed its allocator a second time over the one the inner one had
// agreed, and that reference was lost.
TEST_F(StreamPinsTest, AConnectionMadeAgainInsideReceiveConnectionKeepsOneAllocatorReference) {
  auto* again = downstream->Add<ReconnectingInputPin>(downstream.filter);
  ASSERT_EQ(out->Connect(again->PinFace(), &type), S_OK);
  ASSERT_TRUE(again->reconnected);
  IMemAllocator* shared = out->Allocator();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared, again->Allocator());
  shared->AddRef();
  // Release returns what is left after the test's own reference: one for the output pin and one
  // for the input pin. A reference lost by agreeing twice would make it 3.
  EXPECT_EQ(shared->Release(), 2u) << "one reference for each pin";
  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_EQ(again->Disconnect(), S_OK);
}

// An input pin that has both sides disconnected from inside its FinishConnect and then fails,
// as a filter whose reconnection from there fails does.
class DisconnectingInputPin : public TestInputPin {
 public:
  using TestInputPin::TestInputPin;
  // By the time the error is returned, both pins have already released each other. The failure
  // path of each then runs its release again and has to cope with a peer that is null.
  HRESULT FinishConnect(IPin* connector) override {
    connector->Disconnect();
    Disconnect();
    return E_FAIL;
  }
};

// Both ends released a peer that was already gone (a null pointer).
TEST_F(StreamPinsTest, AConnectionUndoneFromInsideFinishConnectFailsCleanly) {
  auto* failing = downstream->Add<DisconnectingInputPin>(downstream.filter);
  // An error from this hook reaches the caller of Connect as it is. It is not turned into a
  // refused type, as the type had already been agreed.
  EXPECT_EQ(out->Connect(failing->PinFace(), &type), E_FAIL);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(failing->IsConnected());
}

TEST_F(StreamPinsTest, InputAllocatorHandling) {
  IMemAllocator* first = nullptr;
  IMemAllocator* second = nullptr;
  ASSERT_EQ(in->GetAllocator(&first), S_OK);
  ASSERT_EQ(in->GetAllocator(&second), S_OK);
  EXPECT_EQ(first, second) << "the same allocator until another is notified";
  EXPECT_EQ(in->GetAllocator(nullptr), E_POINTER);
  first->Release();
  // The count with the pin's reference and the one in second. Notifying the same allocator again
  // must leave it as it is, neither adding a reference nor losing one.
  const ULONG held = second->AddRef() - 1;
  second->Release();
  EXPECT_EQ(in->NotifyAllocator(second, TRUE), S_OK);
  EXPECT_EQ(second->AddRef() - 1, held) << "notifying the held allocator is harmless";
  second->Release();
  EXPECT_TRUE(in->IsReadOnly());
  // Gives up the test's last reference. The pin still holds its own until ReleasePeer below.
  second->Release();
  EXPECT_EQ(in->NotifyAllocator(nullptr, FALSE), E_POINTER);
  // The qualified name passes over the test class's override and reaches the base class's own
  // answer.
  EXPECT_EQ(in->InputPinBase::GetAllocatorRequirements(nullptr), E_NOTIMPL);

  TestInputPin* bare = downstream->Add<TestInputPin>(downstream.filter, u"bare");
  EXPECT_EQ(bare->OnInactive(), VFW_E_NO_ALLOCATOR);
  // OnInactive clears the fault first, then looks for the allocator, and touches the flushing flag
  // only after that. Without an allocator it stops halfway, which is why one flag changes and the
  // other does not.
  bare->streamFault = true;
  bare->flushing = true;
  EXPECT_EQ(bare->OnInactive(), VFW_E_NO_ALLOCATOR);
  EXPECT_FALSE(bare->streamFault) << "cleared all the same";
  EXPECT_TRUE(bare->flushing) << "left as it was without an allocator";
  EXPECT_EQ(in->OnInactive(), S_OK);
  EXPECT_EQ(in->ReleasePeer(), S_OK);
  EXPECT_EQ(in->Allocator(), nullptr);
  EXPECT_EQ(in->ReleasePeer(), S_OK) << "harmless when repeated";
}

TEST_F(StreamPinsTest, NotifyingTheHeldAllocatorNeverLetsItGo) {
  // On the stack, with a count that starts at zero and a note of each fall back to zero. Releasing
  // the old pointer before taking the new one would go from 1 to 0 and back to 1. The final count
  // would look right, but a real allocator would have been destroyed on the way.
  testing_support::GrantingAllocator allocator;
  ASSERT_EQ(in->NotifyAllocator(&allocator, FALSE), S_OK);
  EXPECT_EQ(allocator.RefCount(), 1) << "the pin holds the only reference";
  ASSERT_EQ(in->NotifyAllocator(&allocator, TRUE), S_OK);
  EXPECT_EQ(allocator.RefCount(), 1);
  EXPECT_EQ(allocator.releasedToZero, 0) << "never released to nothing on the way";
  EXPECT_TRUE(in->IsReadOnly());
  // Needed before the test returns: the allocator dies with this function, ahead of TearDown, and
  // the pin must not still point to it.
  EXPECT_EQ(in->ReleasePeer(), S_OK);
  EXPECT_EQ(allocator.RefCount(), 0);
}

TEST_F(StreamPinsTest, ReceiptChecksInTheirOrder) {
  ASSERT_EQ(Connect(), S_OK);
  PlainSample sample;
  EXPECT_EQ(in->Receive(nullptr), E_POINTER);
  EXPECT_EQ(in->Receive(&sample), VFW_E_WRONG_STATE) << "stopped";
  Pause();
  // Both conditions are set together so that the answer shows which is checked first. The full
  // order is null pointer, stopped filter, flush, then fault.
  in->flushing = true;
  in->streamFault = true;
  EXPECT_EQ(in->Receive(&sample), S_FALSE) << "flushing comes first";
  in->flushing = false;
  EXPECT_EQ(in->Receive(&sample), VFW_E_RUNTIME_ERROR);
  in->streamFault = false;
  EXPECT_EQ(in->Receive(&sample), S_OK);
  EXPECT_EQ(in->received.size(), 1u);
  downstream->Stop();
  EXPECT_EQ(in->CheckCanStream(), VFW_E_WRONG_STATE);
}

TEST_F(StreamPinsTest, PropertiesOfASampleWithoutTheSecondInterface) {
  ASSERT_EQ(Connect(), S_OK);
  Pause();
  PlainSample sample(64);
  sample.actual = 17;
  sample.timeValid = true;
  sample.syncPoint = true;
  ASSERT_EQ(in->Receive(&sample), S_OK);
  const AM_SAMPLE2_PROPERTIES& props = in->receivedProps.at(0);
  // The pin builds the flags from the sample's separate getters: 0x1 for the sync point, 0x10 for
  // a valid start time and 0x100 for a valid stop time.
  EXPECT_EQ(props.dwSampleFlags, 0x111u);
  EXPECT_EQ(props.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
  EXPECT_EQ(props.dwStreamId, AM_STREAM_MEDIA);
  EXPECT_EQ(props.lActual, 17);
  EXPECT_EQ(props.cbBuffer, 64);
  EXPECT_EQ(props.pbBuffer, sample.data.data());
  EXPECT_EQ(props.tStart, 100);
  EXPECT_EQ(props.pMediaType, nullptr);

  // The same sample with the opposite answers: the flags are now 0x2 and 0x4 alone, so nothing is
  // carried over from the first receipt.
  sample.syncPoint = false;
  sample.timeValid = false;
  sample.preroll = true;
  sample.discontinuity = true;
  ASSERT_EQ(in->Receive(&sample), S_OK);
  EXPECT_EQ(in->receivedProps.at(1).dwSampleFlags, AM_SAMPLE_PREROLL | AM_SAMPLE_DATADISCONTINUITY);
}

TEST_F(StreamPinsTest, ARefusedTypeChangeEndsTheStreamUntilAFlush) {
  testing_support::RecordingGraph graph(false);
  // The graph is a local object, so the filter has to leave it at the end of the test, before it
  // goes out of scope.
  downstream.reference->JoinFilterGraph(&graph, nullptr);
  ASSERT_EQ(Connect(), S_OK);
  Pause();
  MediaType video;
  MakeType(&video, MEDIATYPE_Video, 2);
  // Set after connecting, so it decides only about types that arrive with samples: video is
  // refused, anything else passes.
  in->validate = [](const AM_MEDIA_TYPE* t) {
    return t->majortype == MEDIATYPE_Video ? S_FALSE : S_OK;
  };

  PlainSample accepted;
  MediaType audio;
  MakeType(&audio, MEDIATYPE_Audio, 3);
  accepted.type = &audio;
  EXPECT_EQ(in->Receive(&accepted), S_OK) << "an acceptable new type passes";
  EXPECT_TRUE(in->receivedProps.at(0).dwSampleFlags & AM_SAMPLE_TYPECHANGED);

  PlainSample changing;
  changing.type = &video;
  // The caller and the graph are told different codes: the caller gets VFW_E_INVALIDMEDIATYPE, the
  // graph an error event with VFW_E_TYPE_NOT_ACCEPTED. The pin also ends the stream for its own
  // filter and sets the fault.
  EXPECT_EQ(in->Receive(&changing), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(in->endOfStreams, 1);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(graph.events[0].first, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(graph.events[0].second, 0);

  PlainSample plain;
  // The fault outlasts the sample that caused it, so one that brings no new type is turned away
  // too. During the flush the answer is S_FALSE, because flushing is checked before the fault.
  EXPECT_EQ(in->Receive(&plain), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(in->Receive(&plain), S_FALSE);
  EXPECT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(in->Receive(&plain), S_OK) << "the flush cleared the fault";
  downstream.reference->JoinFilterGraph(nullptr, nullptr);
}

TEST_F(StreamPinsTest, ReceiveMultipleCountsTheSamplesTaken) {
  ASSERT_EQ(Connect(), S_OK);
  Pause();
  PlainSample a, b, c;
  IMediaSample* samples[] = {&a, &b, &c};
  // Starts at a value no call returns, so the zero below must have been written by the call.
  LONG processed = -1;
  EXPECT_EQ(in->ReceiveMultiple(samples, 0, &processed), S_OK);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(in->ReceiveMultiple(samples, 3, &processed), S_OK);
  EXPECT_EQ(processed, 3);
  in->flushing = true;
  EXPECT_EQ(in->ReceiveMultiple(samples, 3, &processed), S_FALSE);
  // A refused sample is not counted, so a refusal of the first one leaves zero.
  EXPECT_EQ(processed, 0);
  in->flushing = false;

  class SecondRefused : public TestInputPin {
   public:
    using TestInputPin::TestInputPin;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* s) override {
      // The first sample goes to the base class, the second is refused and ends the batch, so one
      // is counted and the third is never offered.
      return ++calls == 2 ? S_FALSE : TestInputPin::Receive(s);
    }
    int calls = 0;
  };
  // This pin is not connected. That does not matter here, as receiving depends on the filter being
  // paused and not on a peer.
  auto* picky = downstream->Add<SecondRefused>(downstream.filter, u"picky");
  EXPECT_EQ(picky->ReceiveMultiple(samples, 3, &processed), S_FALSE);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(in->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  EXPECT_EQ(in->ReceiveMultiple(samples, 1, nullptr), E_POINTER);
}

TEST_F(StreamPinsTest, ReceiveCanBlockAsksTheFiltersConnectedOutputs) {
  // The upstream filter gets an input pin whose answer depends on the upstream outputs.
  auto* upstreamInput = upstream->Add<TestInputPin>(upstream.filter, u"upIn");
  // The qualified call avoids the test class's own answer. With nothing connected downstream the
  // base class cannot rule out blocking and says S_OK, which means that it may block.
  EXPECT_EQ(upstreamInput->InputPinBase::ReceiveCanBlock(), S_OK) << "no connected output";
  ASSERT_EQ(Connect(), S_OK);
  // S_FALSE means that the pin never blocks. The upstream input pin can promise the same only when
  // the pin connected to its filter's output does, so its answer follows this field.
  in->canBlock = S_FALSE;
  EXPECT_EQ(upstreamInput->InputPinBase::ReceiveCanBlock(), S_FALSE);
  in->canBlock = S_OK;
  EXPECT_EQ(upstreamInput->InputPinBase::ReceiveCanBlock(), S_OK);
}

TEST_F(StreamPinsTest, QualityMessagesGoToTheSinkOrUpstream) {
  Quality quality = {Flood, 900, 10, 20};
  EXPECT_EQ(in->Notify(nullptr, quality), E_POINTER);
  EXPECT_EQ(in->Notify(upstream.filter->FilterFace(), quality), S_OK);
  // With neither a sink nor a connected peer there is nobody to pass the message to.
  EXPECT_EQ(in->PassQualityUpstream(quality), VFW_E_NOT_FOUND);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_EQ(in->PassQualityUpstream(quality), S_OK);
  EXPECT_EQ(out->qualityMessages, 1);
  TestOutputPin* sinkPin = upstream->Add<TestOutputPin>(upstream.filter, u"sink");
  // The sink is a third pin, so the counts tell the routes apart: its own goes to 1 while the
  // connected output pin stays at the 1 it had before.
  in->SetSink(sinkPin);
  EXPECT_EQ(in->PassQualityUpstream(quality), S_OK);
  EXPECT_EQ(sinkPin->qualityMessages, 1) << "the sink takes precedence";
  EXPECT_EQ(out->qualityMessages, 1);
}

}  // namespace
}  // namespace tenvora
