/*
 * Exercises the filter base through its COM interfaces and a few direct calls: state changes,
 * clock and stream time, graph membership, events and setup registration. The fixture owns one
 * test filter whose hooks write to a shared log, so tests can compare the order of calls as well
 * as the results. State tests mark pins connected to a second filter's pin, since unconnected pins
 * get no hook calls. Stack-based clocks and graphs expose their reference counts, which shows what
 * the filter holds and what it merely points to.
 */
#include "framework/filter_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/leak_check.h"
#include "tests/support/test_filter.h"

namespace tenvora {
namespace {

using testing_support::FixedClock;
using testing_support::Log;
using testing_support::RecordingGraph;
using testing_support::TestFilter;
using testing_support::TestPin;

class FilterBaseTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    filter = new TestFilter(&log);
    // holder keeps the filter alive, while filter is a plain pointer to the same object for
    // members outside the COM interface. It must not be used once holder is reset.
    holder = ComPtr<IBaseFilter>(filter->FilterFace());
  }
  void TearDown() override {
    holder.reset();
    LeakCheckedTest::TearDown();
  }
  // Marks a pin connected without a real peer: the filter only asks whether it is.
  void FakeConnect(TestPin* pin, IPin* other) { pin->ReceiveConnection(other, &anyType); }

  Log log;
  TestFilter* filter = nullptr;
  ComPtr<IBaseFilter> holder;
  MediaType anyType;
};

TEST_F(FilterBaseTest, NewFilterIsStoppedWithoutClockNameOrGraph) {
  FILTER_STATE state = State_Running;
  EXPECT_EQ(holder->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // The pointer starts as a non-null dummy, so finding null afterwards proves that GetSyncSource
  // wrote it. It is never dereferenced.
  IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(this);
  EXPECT_EQ(holder->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock, nullptr);
  CLSID clsid = {};
  EXPECT_EQ(holder->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == TestFilter::CLSID_TestFilter);
  FILTER_INFO info;
  EXPECT_EQ(holder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(info.pGraph, nullptr);
  LPWSTR vendor = nullptr;
  EXPECT_EQ(holder->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(holder->GetState(0, nullptr), E_POINTER);
  EXPECT_EQ(holder->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(holder->QueryFilterInfo(nullptr), E_POINTER);
  EXPECT_EQ(holder->GetSyncSource(nullptr), E_POINTER);
}

TEST_F(FilterBaseTest, FilterFaceAnswersAllThreeFilterInterfaces) {
  void* base = nullptr;
  void* media = nullptr;
  void* persist = nullptr;
  ASSERT_EQ(holder->QueryInterface(IID_IBaseFilter, &base), S_OK);
  ASSERT_EQ(holder->QueryInterface(IID_IMediaFilter, &media), S_OK);
  ASSERT_EQ(holder->QueryInterface(IID_IPersist, &persist), S_OK);
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // three. That is also why the loop below may release them all as IBaseFilter.
  EXPECT_EQ(base, media);
  EXPECT_EQ(base, persist);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(holder.As(IID_IAMovieSetup, &setup), S_OK);
  // No setup record has been assigned in this test, so both calls have nothing to do and answer
  // S_FALSE rather than an error.
  EXPECT_EQ(setup->Register(), S_FALSE) << "no registration data";
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  for (void* p : {base, media, persist}) static_cast<IBaseFilter*>(p)->Release();
}

// IAMovieSetup registers the filter's setup record with the filter mapper, where a search by
// pin type finds it, and unregisters it again.
TEST_F(FilterBaseTest, MovieSetupRegistersTheSetupRecordWithTheMapper) {
  static WCHAR pinName[] = u"Input";
  static const REGPINTYPES audio = {&MEDIATYPE_Audio, &GUID_NULL};
  static const REGFILTERPINS pins[] = {
      {pinName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, &audio}};
  static const FilterSetupRecord record = {&TestFilter::CLSID_TestFilter, u"Setup Test Filter",
                                           MERIT_NORMAL, 1, pins};
  // The filter is given a pointer to the record, which is static and so outlives it. The record
  // describes one input pin, taking audio of any subtype, which the search below must match.
  filter->setup = &record;
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(holder.As(IID_IAMovieSetup, &setup), S_OK);
  // The names the mapper lists the filter under among filters taking audio.
  auto foundByAudioInput = [] {
    std::vector<std::u16string> names;
    ComPtr<IFilterMapper> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                               mapper.put_void()),
              S_OK);
    ComPtr<IEnumRegFilters> found;
    if (!mapper ||
        FAILED(mapper->EnumMatchingFilters(found.put(), MERIT_NORMAL, TRUE, MEDIATYPE_Audio,
                                           GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL))) {
      ADD_FAILURE() << "no search";
      return names;
    }
    REGFILTER* entry = nullptr;
    ULONG fetched = 0;
    while (found->Next(1, &entry, &fetched) == S_OK && fetched == 1) {
      // Other registered filters may match too, so results are narrowed by class identifier. The
      // name is copied before the entry is freed, because it lives in the entry's own memory
      // block.
      if (entry->Clsid == TestFilter::CLSID_TestFilter) names.push_back(entry->Name);
      CoTaskMemFree(entry);
    }
    return names;
  };
  EXPECT_EQ(setup->Register(), S_OK);
  const std::vector<std::u16string> names = foundByAudioInput();
  ASSERT_EQ(names.size(), 1u) << "found once by its pin's type";
#if !defined(_WIN32)
  // The platform's mapper names a filter by its class key, which only DllRegisterServer writes.
  EXPECT_EQ(names[0], u"Setup Test Filter");
#endif
  // A registration can outlast the process, so it has to be undone here as well as tested.
  EXPECT_EQ(setup->Unregister(), S_OK);
  EXPECT_TRUE(foundByAudioInput().empty()) << "gone after Unregister";
  filter->setup = nullptr;
}

TEST_F(FilterBaseTest, RunFromStoppedPausesThenRunsTheConnectedPins) {
  TestPin* connected = filter->AddPin(u"A", PINDIR_INPUT);
  TestPin* loose = filter->AddPin(u"B", PINDIR_OUTPUT);
  auto other = testing_support::NewTestFilter();
  TestPin* otherPin = other->AddPin(u"X", PINDIR_OUTPUT);
  FakeConnect(connected, otherPin->PinFace());
  // Drops whatever connecting may have logged, leaving just the calls made by Run to compare.
  log.clear();

  // Running from stopped goes through Pause first: the connected pin is activated, then told to
  // run with start time 1234. The loose pin keeps its initial runStart of -1.
  EXPECT_EQ(holder->Run(1234), S_OK);
  EXPECT_EQ(log, (Log{"filter.Pause", "A.OnActive", "A.OnRun"}))
      << "unconnected pins are passed over";
  EXPECT_EQ(connected->runStart, 1234);
  EXPECT_EQ(loose->runStart, -1);
  EXPECT_EQ(filter->State(), State_Running);

  log.clear();
  EXPECT_EQ(holder->Run(99), S_OK);
  EXPECT_TRUE(log.empty()) << "running again only replaces the start time";
  EXPECT_EQ(filter->startTime, 99);

  EXPECT_EQ(holder->Pause(), S_OK);
  EXPECT_EQ(log, (Log{"filter.Pause"})) << "pausing a running filter calls no pin";
  EXPECT_EQ(filter->State(), State_Paused);
  // The filter is stopped before its pin is disconnected, because DirectShow expects connections
  // to change in the stopped state.
  holder->Stop();
  connected->Disconnect();
}

TEST_F(FilterBaseTest, FailingPinHooksLeaveTheStateWhereItWas) {
  TestPin* pin = filter->AddPin(u"A", PINDIR_INPUT);
  auto other = testing_support::NewTestFilter();
  FakeConnect(pin, other->AddPin(u"X", PINDIR_OUTPUT)->PinFace());

  // The failure comes while pausing, the first half of Run, so the filter stays stopped. The start
  // time is stored before that and stays 10 despite the failure.
  pin->onActive = E_OUTOFMEMORY;
  EXPECT_EQ(holder->Run(10), E_OUTOFMEMORY);
  EXPECT_EQ(filter->State(), State_Stopped);
  EXPECT_EQ(filter->startTime, 10);
  EXPECT_EQ(holder->Pause(), E_OUTOFMEMORY);
  EXPECT_EQ(filter->State(), State_Stopped);

  pin->onActive = S_OK;
  // Now activation succeeds and the run hook fails. The pause half is complete by then, so the
  // filter is left paused, not stopped, with the new start time 20.
  pin->onRun = VFW_E_RUNTIME_ERROR;
  EXPECT_EQ(holder->Run(20), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(filter->State(), State_Paused);
  EXPECT_EQ(filter->startTime, 20);
  holder->Stop();
  pin->Disconnect();
}

TEST_F(FilterBaseTest, ClockAndStreamTime) {
  FixedClock clock(5000000);
  REFERENCE_TIME time = 0;
  EXPECT_EQ(filter->GetStreamTime(&time), VFW_E_NO_CLOCK);
  EXPECT_EQ(holder->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.RefCount(), 1);
  // Setting the same clock again must take the new reference before giving up the old one, or the
  // count would fall to 0 in between and destroy an ordinary heap clock.
  EXPECT_EQ(holder->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock.RefCount(), 1) << "setting the same clock keeps it alive";
  IReferenceClock* got = nullptr;
  EXPECT_EQ(holder->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, &clock);
  EXPECT_EQ(clock.RefCount(), 2);
  got->Release();

  // Stream time is clock time minus start time: 5000000 - 1000000 = 4000000, in units of 100
  // nanoseconds.
  filter->startTime = 1000000;
  EXPECT_EQ(filter->GetStreamTime(&time), S_OK);
  EXPECT_EQ(time, 4000000);
  clock.answer = S_FALSE;
  EXPECT_EQ(filter->GetStreamTime(&time), S_OK) << "any success of GetTime";
  clock.answer = E_FAIL;
  EXPECT_EQ(filter->GetStreamTime(&time), E_FAIL);

  // A null clock releases the held one, and the stream time query goes back to reporting that
  // there is no clock.
  EXPECT_EQ(holder->SetSyncSource(nullptr), S_OK);
  EXPECT_EQ(clock.RefCount(), 0);
  EXPECT_EQ(filter->GetStreamTime(&time), VFW_E_NO_CLOCK);
}

TEST_F(FilterBaseTest, GraphMembershipNameAndEvents) {
  RecordingGraph graph(/*answersGraph2=*/false);
  const std::u16string longName(200, u'n');
  EXPECT_EQ(holder->JoinFilterGraph(&graph, longName.c_str()), S_OK);
  // A graph holds references to its filters, so a filter holding one to its graph would form a
  // cycle that never ends. The filter keeps plain pointers instead.
  EXPECT_EQ(graph.RefCount(), 0) << "neither the graph nor its event sink is held";
  FILTER_INFO info;
  ASSERT_EQ(holder->QueryFilterInfo(&info), S_OK);
  // achName has room for 128 characters, so a name of 200 is cut to 127 plus the terminating zero.
  EXPECT_EQ(std::u16string(info.achName), std::u16string(127, u'n'));
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  // The pointer handed out by QueryFilterInfo does carry a reference, which the caller releases.
  EXPECT_EQ(graph.RefCount(), 1);
  info.pGraph->Release();

  // For EC_COMPLETE the filter puts its own interface pointer in place of the second parameter, 8.
  // The other code passes 7 and 8 on unchanged.
  EXPECT_EQ(filter->SendEvent(EC_COMPLETE, 7, 8), S_OK);
  EXPECT_EQ(filter->SendEvent(0x8002, 7, 8), S_OK);
  ASSERT_EQ(graph.events.size(), 2u);
  EXPECT_EQ(graph.events[0].second, reinterpret_cast<LONG_PTR>(filter->FilterFace()))
      << "EC_COMPLETE carries the filter";
  EXPECT_EQ(graph.events[0].first, 7);
  EXPECT_EQ(graph.events[1].second, 8);

  TestPin* pin = filter->AddPin(u"A", PINDIR_INPUT);
  MediaType type;
  EXPECT_EQ(filter->ReconnectPinVia(pin->PinFace(), &type), S_OK);
  ASSERT_EQ(graph.reconnects.size(), 1u);
  EXPECT_FALSE(graph.reconnects[0].viaGraph2) << "without IFilterGraph2 the pin alone";

  RecordingGraph graph2(/*answersGraph2=*/true);
  graph2.answersEvents = false;
  // Joins the second graph directly from the first, with no null join between, and replaces the
  // graph, event sink and name together.
  holder->JoinFilterGraph(&graph2, nullptr);
  EXPECT_EQ(filter->SendEvent(0x8002, 1, 2), E_NOTIMPL) << "a graph without an event sink";
  EXPECT_EQ(filter->ReconnectPinVia(pin->PinFace(), &type), S_OK);
  ASSERT_EQ(graph2.reconnects.size(), 1u);
  EXPECT_TRUE(graph2.reconnects[0].viaGraph2);
  // With IFilterGraph2 the wanted media type travels along with the pin, as the very pointer the
  // caller gave.
  EXPECT_EQ(graph2.reconnects[0].type, &type);
  EXPECT_EQ(graph2.RefCount(), 0);
  ASSERT_EQ(holder->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.achName[0], 0) << "joining without a name drops the old one";
  info.pGraph->Release();

  // Both graphs are local objects the filter merely points to, so it must leave before they go out
  // of scope.
  EXPECT_EQ(holder->JoinFilterGraph(nullptr, nullptr), S_OK);
  EXPECT_EQ(filter->SendEvent(0x8002, 1, 2), E_NOTIMPL);
  EXPECT_EQ(filter->ReconnectPinVia(pin->PinFace(), &type), E_NOINTERFACE);
}

}  // namespace
}  // namespace tenvora
