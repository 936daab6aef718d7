/*
 * Exercises the connection protocol of the pin base class: what Connect and ReceiveConnection
 * refuse, which media types are tried in which order, which failure is reported, and what is
 * undone afterwards. The fixture builds two filters whose pins write hooks and interface calls
 * into one shared log, so a test scripts a pin through its fields, calls Connect, then reads the
 * log, the counters and the filters' reference counts. A second kind of pin wraps its list of
 * types so that listing, resetting or fetching can fail. Teardown stops and disconnects both sides
 * before the leak check runs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/pin_base.h"
#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "tests/support/leak_check.h"
#include "tests/support/test_filter.h"

namespace tenvora {
namespace {

using testing_support::Log;
using testing_support::MakeType;
using testing_support::NewTestFilter;
using testing_support::TagOf;
using testing_support::TestFilterHandle;
using testing_support::TestPin;

// A pin whose list of types fails as scripted: EnumMediaTypes itself, or its enumerator's Reset,
// or the enumerator's Next at the n-th fetch (1 = the first); otherwise the pin's own list.
class ScriptedListPin : public TestPin {
 public:
  using TestPin::TestPin;
  // S_OK in listing or reset means no scripted failure: the call goes on to the pin's own list.
  // fetchFailure matters only when failingFetch selects a fetch.
  HRESULT listing = S_OK, reset = S_OK, fetchFailure = S_OK;
  // 0 selects no fetch, since the enumerator's counter is already 1 when the first call compares
  // it.
  int failingFetch = 0;

  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (FAILED(listing)) return listing;
    // Holds the real enumerator until the wrapper takes it over, so the early return on failure
    // leaks nothing and the caller keeps the null stored above.
    ComPtr<IEnumMediaTypes> own;
    const HRESULT hr = TestPin::EnumMediaTypes(own.put());
    if (FAILED(hr)) return hr;
    *out = new Types(std::move(own), this);
    (*out)->AddRef();
    return S_OK;
  }

 private:
  // Forwards to the real enumerator except where the script says to fail. It reads the script
  // through a plain pointer at call time, so the pin must outlive it, and a field changed later
  // affects enumerators already handed out.
  class Types final : public ComClass<Face<IEnumMediaTypes, IID_IEnumMediaTypes>> {
   public:
    Types(ComPtr<IEnumMediaTypes> own, const ScriptedListPin* script)
        : own(std::move(own)), script(script) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
      // Counts calls, not types, and Reset does not rewind the count. With failingFetch 2 the
      // first call is forwarded, the second fails without touching the real enumerator, and a
      // third would be forwarded again.
      if (++fetches == script->failingFetch) {
        if (fetched != nullptr) *fetched = 0;
        return script->fetchFailure;
      }
      return own->Next(count, types, fetched);
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return own->Skip(count); }
    HRESULT STDMETHODCALLTYPE Reset() override {
      return FAILED(script->reset) ? script->reset : own->Reset();
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes**) override { return E_NOTIMPL; }

   private:
    ComPtr<IEnumMediaTypes> own;
    const ScriptedListPin* script;
    int fetches = 0;
  };
};

// An upstream filter with output pin "out" and a downstream filter with input pin "in",
// logging every hook into one log.
class PinConnectionTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    // The base class goes first here and last in TearDown, so that the filters are made and
    // released inside its leak check.
    LeakCheckedTest::SetUp();
    // Both filters get the same log, which keeps the order of events across the two pins.
    upstream = NewTestFilter(&log);
    downstream = NewTestFilter(&log);
    out = upstream->AddPin(u"out", PINDIR_OUTPUT);
    in = downstream->AddPin(u"in", PINDIR_INPUT);
  }
  void TearDown() override {
    // The order matters: Disconnect answers VFW_E_NOT_STOPPED on an active filter, and some tests
    // leave a state set. Both pins are disconnected because Disconnect breaks one side only, and a
    // side still connected would keep a reference on the other filter.
    upstream->Stop();
    downstream->Stop();
    out->Disconnect();
    in->Disconnect();
    upstream = {};
    downstream = {};
    LeakCheckedTest::TearDown();
  }
  // The tags of the candidates `pin` was asked to validate, in order.
  std::vector<int> Validated(const std::string& pin) const {
    std::vector<int> tags;
    // The trailing space belongs to the prefix, leaving just the number to parse: "out.Validate 3"
    // yields 3 for the pin "out".
    const std::string prefix = pin + ".Validate ";
    for (const std::string& line : log) {
      if (line.rfind(prefix, 0) == 0) tags.push_back(std::stoi(line.substr(prefix.size())));
    }
    return tags;
  }
  // Compares whole lines, so a line that carries a tag must be given with it, as in "in.call
  // ReceiveConnection 7".
  int Count(const std::string& line) const { return int(std::count(log.begin(), log.end(), line)); }

  Log log;
  TestFilterHandle upstream, downstream;
  // Plain pointers to pins that belong to the filters: valid only while the handles above hold
  // those filters.
  TestPin* out = nullptr;
  TestPin* in = nullptr;
};

TEST_F(PinConnectionTest, RefusalsBeforeNegotiationCallNoHook) {
  EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
  MediaType type;
  EXPECT_EQ(in->ReceiveConnection(nullptr, &type), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(out->PinFace(), nullptr), E_POINTER);
  // The state is written directly, without a Pause or Run, so the log gains no lines from a state
  // change.
  upstream->state = State_Paused;
  EXPECT_EQ(out->Connect(in->PinFace(), nullptr), VFW_E_NOT_STOPPED);
  upstream->state = State_Running;
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
  downstream->state = State_Paused;
  EXPECT_EQ(in->ReceiveConnection(out->PinFace(), &type), VFW_E_NOT_STOPPED);
  // Interface calls are logged with ".call " in the line and hooks without it, as in "in.call
  // Disconnect" against "out.Finish". A line lacking it would therefore mean that a hook ran
  // before the refusal.
  for (const std::string& line : log) {
    EXPECT_NE(line.find(".call "), std::string::npos) << "no hook may run: " << line;
  }
}

TEST_F(PinConnectionTest, ReconnectWhileActiveAllowsConnectingButNotDisconnecting) {
  upstream->state = State_Paused;
  // Lifts the stopped check for Connect alone. The downstream filter is still stopped, so its pin
  // accepts as usual.
  out->reconnectWhileActive = true;
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 1);
  EXPECT_EQ(out->Connect(in->PinFace(), &type), S_OK);
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
}

TEST_F(PinConnectionTest, CompleteTypeIsTheOnlyOneTried) {
  const struct {
    const char* name;
    HRESULT validation;
    HRESULT expected;
  } cases[] = {
      {"S_FALSE", S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
      {"another success code", 2, VFW_E_TYPE_NOT_ACCEPTED},
      {"E_FAIL", E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
      {"E_INVALIDARG", E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
      {"a telling failure", E_OUTOFMEMORY, E_OUTOFMEMORY},
  };
  // Bait: were the peer's list consulted after the refusal, 5 and 6 would show up among the
  // validated tags.
  in->proposedTags = {5, 6};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    out->releasePeerCalls = 0;
    // Only S_OK accepts; the success code 2 refuses just as S_FALSE does. Generic failures turn
    // into VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY reaches the caller unchanged.
    out->validate = [&](const AM_MEDIA_TYPE*) { return c.validation; };
    MediaType type;
    MakeType(&type, MEDIATYPE_Audio, 1);
    EXPECT_EQ(out->Connect(in->PinFace(), &type), c.expected);
    EXPECT_EQ(Validated("out"), std::vector<int>{1});
    EXPECT_FALSE(out->IsConnected());
    EXPECT_EQ(out->releasePeerCalls, 2) << "once for the attempt, once for Connect";
  }
}

TEST_F(PinConnectionTest, PeerOfTheSameDirectionIsRefused) {
  TestPin* otherOut = downstream->AddPin(u"out2", PINDIR_OUTPUT);
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 1);
  EXPECT_EQ(out->Connect(otherOut->PinFace(), &type), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(Validated("out"), std::vector<int>{}) << "the direction is checked first";
  // The pin is handed itself as the connector, the simplest way to have an input meet an input.
  EXPECT_EQ(in->ReceiveConnection(in->PinFace(), &type), VFW_E_INVALID_DIRECTION);
}

TEST_F(PinConnectionTest, NegotiationTriesThePeersTypesFirstAndStopsAtTheFirstThatConnects) {
  in->proposedTags = {1, 2};
  out->proposedTags = {3, 4};
  // The connecting pin accepts all candidates, so the receiving pin decides: 1 and 2 from its own
  // list are refused, 3 from the other list connects, and 4 is never reached.
  in->validate = [](const AM_MEDIA_TYPE* t) { return TagOf(t) == 3 ? S_OK : S_FALSE; };
  EXPECT_EQ(out->Connect(in->PinFace(), nullptr), S_OK);
  EXPECT_EQ(Validated("out"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(TagOf(&out->ConnectionType()), 3);
  EXPECT_EQ(TagOf(&in->ConnectionType()), 3);
  EXPECT_EQ(out->releasePeerCalls, 2) << "one per failed attempt";
  EXPECT_EQ(Count("out.Finish"), 1);

  IPin* peer = nullptr;
  // References on a pin are counted by its filter, so the one ConnectedTo hands out shows up there
  // and must be released.
  const LONG before = downstream->RefCount();
  ASSERT_EQ(out->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, in->PinFace());
  EXPECT_EQ(downstream->RefCount(), before + 1);
  peer->Release();

  AM_MEDIA_TYPE copy;
  ASSERT_EQ(out->ConnectionMediaType(&copy), S_OK);
  EXPECT_TRUE(SameMediaType(copy, out->ConnectionType()));
  EXPECT_NE(copy.pbFormat, out->ConnectionType().pbFormat) << "a deep copy";
  // The copy owns its format block, so the test has to free it. The record is passed once more
  // below, where the pin refuses as already connected.
  ClearMediaTypeRecord(&copy);

  EXPECT_EQ(out->Connect(in->PinFace(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(in->ReceiveConnection(out->PinFace(), &copy), VFW_E_ALREADY_CONNECTED);
}

TEST_F(PinConnectionTest, OwnTypesFirstReversesTheLists) {
  in->proposedTags = {1};
  out->proposedTags = {3};
  out->ownTypesFirst = true;
  // Refusing everything forces both lists to be walked to their end, which reveals the whole
  // order: own 3, then the peer's 1.
  in->validate = [](const AM_MEDIA_TYPE*) { return S_FALSE; };
  EXPECT_EQ(out->Connect(in->PinFace(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(Validated("out"), (std::vector<int>{3, 1}));
}

TEST_F(PinConnectionTest, PatternFiltersTheCandidates) {
  in->proposedMajor = MEDIATYPE_Video;
  in->proposedTags = {1, 2};
  out->proposedTags = {3, 4};
  in->validate = [](const AM_MEDIA_TYPE* t) { return TagOf(t) == 4 ? S_OK : S_FALSE; };
  AM_MEDIA_TYPE pattern;
  InitMediaTypeRecord(&pattern);
  // With just the major type set, the record is a filter on the candidates and not a type to
  // connect with. Video 1 and 2 are skipped, 3 is refused by the peer, and 4 connects.
  pattern.majortype = MEDIATYPE_Audio;
  EXPECT_EQ(out->Connect(in->PinFace(), &pattern), S_OK);
  EXPECT_EQ(Validated("out"), (std::vector<int>{3, 4})) << "video candidates are not attempted";
}

// Each list yields its first telling failure, and the list walked last decides. In the third case
// 2 fails with E_UNEXPECTED before 3 is denied access, so E_UNEXPECTED is reported. In the fourth
// the peer's list met E_UNEXPECTED, but the pin's own list, walked later, met a plain refusal, so
// the answer is VFW_E_NO_ACCEPTABLE_TYPES.
TEST_F(PinConnectionTest, FailedNegotiationReportsTheTellingFailure) {
  const struct {
    const char* name;
    std::vector<BYTE> peerTags, ownTags;
    std::vector<std::pair<BYTE, HRESULT>> refusals;  // by the receiving pin; others S_FALSE
    HRESULT expected;
    int attempts;
  } cases[] = {
      {"nobody proposes anything", {}, {}, {}, VFW_E_NO_ACCEPTABLE_TYPES, 0},
      {"every candidate refused", {1, 2}, {3}, {}, VFW_E_NO_ACCEPTABLE_TYPES, 3},
      {"the first telling failure of a list wins",
       {1},
       {2, 3},
       {{2, E_UNEXPECTED}, {3, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)}},
       E_UNEXPECTED,
       3},
      {"the later list decides", {1}, {2}, {{1, E_UNEXPECTED}}, VFW_E_NO_ACCEPTABLE_TYPES, 2},
      {"untelling failures never decide",
       {1},
       {},
       {{1, E_INVALIDARG}},
       VFW_E_NO_ACCEPTABLE_TYPES,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    out->releasePeerCalls = 0;
    in->proposedTags = c.peerTags;
    out->proposedTags = c.ownTags;
    in->validate = [&](const AM_MEDIA_TYPE* t) {
      for (const auto& refusal : c.refusals) {
        if (refusal.first == TagOf(t)) return refusal.second;
      }
      return S_FALSE;
    };
    const LONG before = downstream->RefCount();
    EXPECT_EQ(out->Connect(in->PinFace(), nullptr), c.expected);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(downstream->RefCount(), before) << "the peer is released";
    EXPECT_EQ(int(Validated("out").size()), c.attempts);
    // One release per failed attempt and one more when Connect gives up: three refused candidates
    // make four, and no candidates at all still make one.
    EXPECT_EQ(out->releasePeerCalls, c.attempts + 1);
  }
}

// No memory, wherever a negotiation meets it, says nothing about the types: the negotiation
// ends there with E_OUTOFMEMORY, trying nothing more, so the caller knows the connection met
// a limit of the moment and may try again, rather than hearing that no type would do.
TEST_F(PinConnectionTest, NoMemoryEndsTheNegotiationWithThatAnswer) {
  const struct {
    const char* name;
    std::vector<BYTE> peerTags;                      // every type connects but those refused
    std::vector<std::pair<BYTE, HRESULT>> refusals;  // by the receiving pin
    // 0 stands for no tag, as the tags in these cases start at 1.
    BYTE ownFailsValidating;                         // this pin's validation of that tag fails
    HRESULT peerListing, peerReset;
    int peerFailingFetch;
    HRESULT ownListing;
    int attempts;
  } cases[] = {
      {"the peer cannot make its enumerator", {1}, {}, 0, E_OUTOFMEMORY, S_OK, 0, S_OK, 0},
      {"the peer's enumerator cannot reset", {1}, {}, 0, S_OK, E_OUTOFMEMORY, 0, S_OK, 0},
      {"the peer's first type cannot be made", {1}, {}, 0, S_OK, S_OK, 1, S_OK, 0},
      {"a later type of the peer's cannot be made",
       {1, 2},
       {{1, VFW_E_TYPE_NOT_ACCEPTED}},
       0,
       S_OK,
       S_OK,
       2,
       S_OK,
       1},
      {"the peer runs out of memory accepting a type",
       {1, 2},
       {{1, E_OUTOFMEMORY}},
       0,
       S_OK,
       S_OK,
       0,
       S_OK,
       1},
      {"this pin runs out of memory with a type", {1, 2}, {}, 1, S_OK, S_OK, 0, S_OK, 1},
      {"this pin cannot make its own enumerator",
       {1},
       {{1, VFW_E_TYPE_NOT_ACCEPTED}},
       0,
       S_OK,
       S_OK,
       0,
       E_OUTOFMEMORY,
       1},
  };
  // This test uses its own pair of scripted pins; the fixture's "out" and "in" stay unconnected.
  auto* own = upstream->Add<ScriptedListPin>(upstream.filter, u"own", PINDIR_OUTPUT, &log);
  auto* peer = downstream->Add<ScriptedListPin>(downstream.filter, u"peer", PINDIR_INPUT, &log);
  own->proposedTags = {3};  // connects, were it tried
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    own->releasePeerCalls = 0;
    peer->proposedTags = c.peerTags;
    peer->listing = c.peerListing;
    peer->reset = c.peerReset;
    peer->failingFetch = c.peerFailingFetch;
    // Set in all rounds but without effect where failingFetch is 0. Where it is 2, the peer's tag
    // 1 is fetched and refused, then the second fetch fails, so one attempt is counted and tag 2
    // is never validated.
    peer->fetchFailure = E_OUTOFMEMORY;
    own->listing = c.ownListing;
    own->validate = [&](const AM_MEDIA_TYPE* t) {
      return TagOf(t) == c.ownFailsValidating ? E_OUTOFMEMORY : S_OK;
    };
    peer->validate = [&](const AM_MEDIA_TYPE* t) {
      for (const auto& refusal : c.refusals) {
        if (refusal.first == TagOf(t)) return refusal.second;
      }
      return S_OK;
    };
    const LONG before = downstream->RefCount();
    EXPECT_EQ(own->Connect(peer->PinFace(), nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(int(Validated("own").size()), c.attempts) << "nothing is tried after it";
    EXPECT_FALSE(own->IsConnected());
    EXPECT_FALSE(peer->IsConnected());
    EXPECT_EQ(downstream->RefCount(), before) << "the peer is released";
    EXPECT_EQ(own->releasePeerCalls, c.attempts + 1);
    // Should a round connect against expectation, this keeps the next one from failing merely
    // because the pins are already connected.
    own->Disconnect();
    peer->Disconnect();
  }
}

TEST_F(PinConnectionTest, FailuresAfterTheTypeIsAgreedAreUndone) {
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 7);
  // Finish runs on the connecting pin after the peer has accepted, so the peer is already
  // connected and has to be told to disconnect, or it would stay connected alone.
  out->finish = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  EXPECT_EQ(out->Connect(in->PinFace(), &type), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Count("in.call Disconnect"), 1) << "the peer is told to let go";
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(in->IsConnected());
  out->finish = S_OK;

  log.clear();
  // Applying the type comes before the peer is asked, so this failure leaves nothing to undo
  // there: no ReceiveConnection is logged, just the two ReleasePeer calls of a failed Connect.
  out->apply = E_OUTOFMEMORY;
  EXPECT_EQ(out->Connect(in->PinFace(), &type), E_OUTOFMEMORY);
  EXPECT_EQ(Count("in.call ReceiveConnection 7"), 0);
  EXPECT_EQ(Count("out.ReleasePeer"), 2);
  out->apply = S_OK;

  // The receiving side's own failures.
  in->finish = E_OUTOFMEMORY;
  // Taken on the upstream filter, because the receiving pin's reference to its connector is
  // counted there.
  const LONG before = upstream->RefCount();
  EXPECT_EQ(out->Connect(in->PinFace(), &type), E_OUTOFMEMORY);
  EXPECT_EQ(upstream->RefCount(), before) << "the receiving pin released the connector";
  EXPECT_FALSE(in->IsConnected());
  EXPECT_GE(in->releasePeerCalls, 1);
}

TEST_F(PinConnectionTest, DisconnectBreaksOnlyThisSideAndKeepsTheType) {
  EXPECT_EQ(out->Disconnect(), S_FALSE);
  MediaType type;
  MakeType(&type, MEDIATYPE_Audio, 9);
  ASSERT_EQ(out->Connect(in->PinFace(), &type), S_OK);

  // ReleasePeer can veto a Disconnect: its failure is returned and the connection stays whole, so
  // the call can be repeated once the cause is gone.
  out->releasePeer = VFW_E_BUFFERS_OUTSTANDING;
  EXPECT_EQ(out->Disconnect(), VFW_E_BUFFERS_OUTSTANDING);
  EXPECT_TRUE(out->IsConnected()) << "a failing ReleasePeer keeps the connection";
  out->releasePeer = S_OK;

  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_TRUE(in->IsConnected());
  AM_MEDIA_TYPE copy;
  // A leftover value, to prove that the failing call still resets the caller's record: 3 must
  // become 0.
  copy.cbFormat = 3;
  EXPECT_EQ(out->ConnectionMediaType(&copy), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_TRUE(copy.majortype == GUID_NULL);
  EXPECT_EQ(TagOf(&out->ConnectionType()), 9) << "the last type is kept";
  // A non-null pointer that is never followed; it shows that ConnectedTo writes null even when it
  // fails.
  IPin* peer = reinterpret_cast<IPin*>(this);
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  EXPECT_EQ(in->Disconnect(), S_OK);
}

TEST_F(PinConnectionTest, PinInformationAndQueries) {
  // Longer than achName can hold: of the 200 characters 127 are kept, followed by the terminating
  // null.
  const std::u16string longName(200, u'p');
  TestPin* named = upstream->AddPin(longName, PINDIR_OUTPUT);
  PIN_INFO info;
  // QueryPinInfo returns the filter with a reference added, which the caller has to release.
  const LONG before = upstream->RefCount();
  ASSERT_EQ(named->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), std::u16string(127, u'p'));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, upstream.filter->FilterFace());
  EXPECT_EQ(upstream->RefCount(), before + 1);
  info.pFilter->Release();
  PIN_DIRECTION direction;
  EXPECT_EQ(in->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_INPUT);
  EXPECT_EQ(in->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(in->QueryPinInfo(nullptr), E_POINTER);
  EXPECT_EQ(in->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(in->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(in->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);

  MediaType type;
  // QueryAccept passes success codes through, even 2, but turns any of these failures into
  // S_FALSE, so its caller hears "no" and not the reason.
  const struct {
    HRESULT validation, answer;
  } accepts[] = {
      {S_OK, S_OK}, {S_FALSE, S_FALSE}, {E_OUTOFMEMORY, S_FALSE}, {E_FAIL, S_FALSE}, {2, 2}};
  for (const auto& a : accepts) {
    in->validate = [&](const AM_MEDIA_TYPE*) { return a.validation; };
    EXPECT_EQ(in->QueryAccept(&type), a.answer);
  }
  EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
}

// (A segment's travel downstream is tested with the in-place filter, between real pins.)
TEST_F(PinConnectionTest, QualitySinksAndLifetime) {
  IQualityControl* sink = out;
  EXPECT_EQ(in->SetSink(sink), S_OK);
  EXPECT_EQ(in->qualitySink, sink);
  EXPECT_EQ(in->SetSink(nullptr), S_OK);
  EXPECT_EQ(in->qualitySink, nullptr);

  // A pin reference is a reference on its filter.
  const LONG before = downstream->RefCount();
  // Two interfaces are taken from one pin to show that both count on the filter, while the pin's
  // own count stays 0.
  IPin* pin = nullptr;
  ASSERT_EQ(in->PinFace()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin)), S_OK);
  IQualityControl* quality = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
  EXPECT_EQ(downstream->RefCount(), before + 2);
  EXPECT_EQ(in->RefCount(), 0) << "the pin's own count is never used";
  quality->Release();
  // Release reports the filter's count: before + 2 with both held, before + 1 without the quality
  // interface, and now before again.
  EXPECT_EQ(pin->Release(), ULONG(before));
}

}  // namespace
}  // namespace tenvora
