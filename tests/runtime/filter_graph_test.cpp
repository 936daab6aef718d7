// The runtime's filter graph and clock, driven through the platform interfaces with test
// filters on the framework's bases.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit/com_ptr.h"
#include "tests/support/leak_check.h"
#include "tests/support/test_filter.h"

namespace tenvora {
namespace {

using testing_support::Log;
using testing_support::MakeType;
using testing_support::NewTestFilter;
using testing_support::TestFilterHandle;
using testing_support::TestPin;

// One graph object serves each test. The five interface pointers all lead to it, so a filter added
// through `graph` is run by `control`, and its events are read through `events`.
class RuntimeGraphTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    // The base is set up before the graph exists and torn down after it has been released, so the
    // graph's whole life falls between the two.
    LeakCheckedTest::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               graph.put_void()),
              S_OK);
    ASSERT_EQ(graph.As(IID_IFilterGraph2, &graph2), S_OK);
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
    ASSERT_EQ(graph.As(IID_IMediaEventSink, &sink), S_OK);
  }
  void TearDown() override {
    // Each of these pointers holds its own reference to the graph. The members are destroyed only
    // after TearDown, so one left out here would keep the graph alive into the base's TearDown.
    control.reset();
    events.reset();
    sink.reset();
    graph2.reset();
    graph.reset();
    LeakCheckedTest::TearDown();
  }
  // Takes the next event off the queue and returns its code, or -1 if GetEvent gives anything but
  // S_OK. With the default timeout of 0 it does not wait. `first` is written only when there was
  // an event.
  LONG NextEvent(LONG_PTR* first = nullptr, LONG timeout = 0) {
    LONG code = 0;
    LONG_PTR a = 0, b = 0;
    if (events->GetEvent(&code, &a, &b, timeout) != S_OK) return -1;
    if (first) *first = a;
    return code;
  }

  Log log;
  ComPtr<IFilterGraph> graph;
  ComPtr<IFilterGraph2> graph2;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IMediaEventSink> sink;
};

TEST_F(RuntimeGraphTest, UnknownClassesAreNotRegistered) {
  const CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // Starts out non-null, so the null check below proves that the failing call cleared it.
  void* out = &out;
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             clock.put_void()),
            S_OK);
  REFERENCE_TIME a = 0, b = 0;
  clock->GetTime(&a);
  // The clock counts in units of 100 ns, so 2 ms is about 20000 of them, enough for a strict
  // "later than".
  Sleep(2);
  clock->GetTime(&b);
  EXPECT_GT(b, a);
}

TEST_F(RuntimeGraphTest, FiltersJoinWithUniqueNamesAndLeave) {
  auto first = NewTestFilter();
  auto second = NewTestFilter();
  ASSERT_EQ(graph->AddFilter(first.reference.get(), u"Gate"), S_OK);
  // The name is already taken, so the graph makes it unique instead of refusing: the second filter
  // becomes "Gate 0001", and "Gate" still finds the first.
  ASSERT_EQ(graph->AddFilter(second.reference.get(), u"Gate"), S_OK);
  EXPECT_EQ(first->Graph(), graph.get());
  FILTER_INFO info;
  ASSERT_EQ(second.reference->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Gate 0001");
  // QueryFilterInfo hands out the graph with a reference added, which the caller has to release.
  info.pGraph->Release();
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Gate", found.put()), S_OK);
  EXPECT_EQ(found.get(), first.reference.get());
  EXPECT_EQ(graph->FindFilterByName(u"None", found.put()), VFW_E_NOT_FOUND);
  EXPECT_EQ(graph->RemoveFilter(first.reference.get()), S_OK);
  EXPECT_EQ(first->Graph(), nullptr);
  EXPECT_EQ(graph->RemoveFilter(first.reference.get()), VFW_E_NOT_FOUND);
}

TEST_F(RuntimeGraphTest, EventsQueueInOrderAndCompletionWaitsForEveryRenderer) {
  auto source = NewTestFilter();
  auto rendererA = NewTestFilter();
  auto rendererB = NewTestFilter();
  // The graph counts completions against the filters marked as renderers. The source is not one,
  // so two EC_COMPLETE events are needed here.
  rendererA->isRenderer = rendererB->isRenderer = true;
  source->AddPin(u"out", PINDIR_OUTPUT);
  rendererA->AddPin(u"in", PINDIR_INPUT);
  rendererB->AddPin(u"in", PINDIR_INPUT);
  for (auto* f : {&source, &rendererA, &rendererB}) graph->AddFilter(f->reference.get(), nullptr);
  ASSERT_EQ(control->Pause(), S_OK);

  EXPECT_EQ(sink->Notify(0x8002, 11, 22), S_OK);
  EXPECT_EQ(sink->Notify(EC_QUALITY_CHANGE, 0, 0), S_OK);
  LONG_PTR first = 0;
  EXPECT_EQ(NextEvent(&first), 0x8002);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(NextEvent(), EC_QUALITY_CHANGE);
  EXPECT_EQ(NextEvent(), -1) << "E_ABORT without an event";

  // Not a value the wait would give, so EC_COMPLETE below must have been written by
  // WaitForCompletion.
  LONG code = -1;
  // The first completion is accepted but held back: the wait does not end, and nothing appears in
  // the queue.
  EXPECT_EQ(rendererA->SendEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT) << "one renderer is not done yet";
  EXPECT_EQ(NextEvent(), -1);
  EXPECT_EQ(rendererB->SendEvent(EC_COMPLETE, S_OK, 0), S_OK);
  EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Waiting did not consume the event. The two completions arrive as a single EC_COMPLETE, still
  // there to be read.
  EXPECT_EQ(NextEvent(), EC_COMPLETE);
  control->Stop();
}

TEST_F(RuntimeGraphTest, StateChangesReachDownstreamFiltersFirst) {
  // Both filters write to this one log, so the order of its entries is the order of the calls
  // across the graph.
  Log order;
  auto source = NewTestFilter(&order);
  auto sinkFilter = NewTestFilter(&order);
  TestPin* out = source->AddPin(u"out", PINDIR_OUTPUT);
  TestPin* in = sinkFilter->AddPin(u"in", PINDIR_INPUT);
  graph->AddFilter(source.reference.get(), u"source");
  graph->AddFilter(sinkFilter.reference.get(), u"sink");
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 1);
  ASSERT_EQ(graph->ConnectDirect(out->PinFace(), in->PinFace(), &type), S_OK);
  ASSERT_TRUE(out->IsConnected());
  // Drops whatever connecting the pins has logged, so that the indexes below count from Run.
  order.clear();

  // Run on a stopped graph takes the filters through Pause first, and it is that pass whose order
  // is checked.
  ASSERT_EQ(control->Run(), S_OK);
  // Each filter logs its Pause and then its pins' OnActive.
  ASSERT_GE(order.size(), 4u);
  // "filter.Pause" does not say which filter it was. The pin entry after it does: "in" belongs to
  // the sink, "out" to the source.
  EXPECT_EQ(order[0], "filter.Pause");
  EXPECT_EQ(order[1], "in.OnActive") << "the downstream filter is paused first";
  EXPECT_EQ(order[2], "filter.Pause");
  EXPECT_EQ(order[3], "out.OnActive");
  EXPECT_EQ(sinkFilter->State(), State_Running);
  OAFilterState state;
  // With a timeout of 0, S_OK means that the change to running is already complete.
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ComPtr<IReferenceClock> clock;
  // The test has set no clock, so one found here came from the graph.
  EXPECT_EQ(source.reference->GetSyncSource(clock.put()), S_OK);
  EXPECT_TRUE(clock) << "the graph gives its filters a clock";
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(source->State(), State_Stopped);
  // Disconnect acts on the one pin it is given, so each side of the connection needs its own call.
  graph->Disconnect(out->PinFace());
  graph->Disconnect(in->PinFace());
}

TEST_F(RuntimeGraphTest, ReconnectionDisconnectsBothSidesAndConnectsAgainAtOnce) {
  auto source = NewTestFilter(&log);
  auto sinkFilter = NewTestFilter(&log);
  TestPin* out = source->AddPin(u"out", PINDIR_OUTPUT);
  TestPin* in = sinkFilter->AddPin(u"in", PINDIR_INPUT);
  graph->AddFilter(source.reference.get(), u"source");
  graph->AddFilter(sinkFilter.reference.get(), u"sink");
  MediaType first, second;
  MakeType(&first, MEDIATYPE_Audio, 1);
  MakeType(&second, MEDIATYPE_Audio, 2);
  ASSERT_EQ(graph->ConnectDirect(out->PinFace(), in->PinFace(), &first), S_OK);
  log.clear();

  // Called with the input pin, yet the log must begin with the output's Disconnect: the graph
  // finds the other side itself, and takes the connection down before making it anew with tag 2.
  EXPECT_EQ(graph2->ReconnectEx(in->PinFace(), &second), S_OK);
  EXPECT_EQ(log.front(), "out.call Disconnect");
  EXPECT_NE(std::find(log.begin(), log.end(), "in.call ReceiveConnection 2"), log.end());
  EXPECT_EQ(testing_support::TagOf(&in->ConnectionType()), 2);
  EXPECT_TRUE(in->IsConnected());

  // Without a type the pins negotiate again; the input proposes tag 3.
  in->proposedTags = {3};
  // This time the call starts from the output pin. The type agreed on moves from tag 2 to 3, which
  // shows that the old type was not simply used again.
  EXPECT_EQ(graph->Reconnect(out->PinFace()), S_OK);
  EXPECT_EQ(testing_support::TagOf(&out->ConnectionType()), 3);

  graph->Disconnect(out->PinFace());
  // The graph finds the pair through the pin's connection, so a pin already disconnected has
  // nothing to be reconnected to.
  EXPECT_EQ(graph->Reconnect(out->PinFace()), VFW_E_NOT_CONNECTED);
  graph->Disconnect(in->PinFace());
}

// A test filter whose pins cannot be listed while `refuseListing` is set, as when the
// enumerator cannot be allocated.
class UnlistableFilter : public testing_support::TestFilter {
 public:
  // While refusing, it clears the caller's pointer before it returns the error, as COM expects of
  // an out parameter. Otherwise the base lists the pins as usual.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override {
    if (!refuseListing) return TestFilter::EnumPins(pins);
    *pins = nullptr;
    return E_OUTOFMEMORY;
  }
  // Off at first, so that joining the graph and connecting work normally. The test sets it just
  // for the removal.
  bool refuseListing = false;
};

// Taken out regardless, it left the graph still connected, and the two filters held each
// other for ever.
TEST_F(RuntimeGraphTest, AFilterWhosePinsCannotBeListedStaysInTheGraph) {
  // The plain pointer gives access to `refuseListing` and AddPin, while `sourceRef` holds the COM
  // reference that keeps the filter alive.
  auto* source = new UnlistableFilter;
  ComPtr<IBaseFilter> sourceRef(source->FilterFace());
  auto sinkFilter = NewTestFilter();
  TestPin* out = source->AddPin(u"out", PINDIR_OUTPUT);
  TestPin* in = sinkFilter->AddPin(u"in", PINDIR_INPUT);
  ASSERT_EQ(graph->AddFilter(sourceRef.get(), u"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sinkFilter.reference.get(), u"sink"), S_OK);
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 1);
  ASSERT_EQ(graph->ConnectDirect(out->PinFace(), in->PinFace(), &type), S_OK);

  source->refuseListing = true;
  // The error has to come before any change: the filter keeps its graph, and both pins keep their
  // connection.
  EXPECT_EQ(graph->RemoveFilter(sourceRef.get()), E_OUTOFMEMORY);
  EXPECT_EQ(source->Graph(), graph.get()) << "still a member";
  EXPECT_TRUE(out->IsConnected());
  EXPECT_TRUE(in->IsConnected());
  source->refuseListing = false;
  // The same call succeeds once the pins can be listed, so the refusal left nothing half done.
  // Unlike Disconnect, removing a filter also disconnects the pin on the other side, here the
  // sink's.
  EXPECT_EQ(graph->RemoveFilter(sourceRef.get()), S_OK);
  EXPECT_FALSE(in->IsConnected());
  EXPECT_EQ(graph->RemoveFilter(sinkFilter.reference.get()), S_OK);
}

}  // namespace
}  // namespace tenvora
