/*
 * Drives the pin and media type enumerators over a test filter and checks result codes, fetched
 * counts, the identity of what comes out and the reference counts left behind. Each test starts
 * from the fixture's filter with one input and one output pin, then alters it directly, through
 * the version numbers, the proposed tags or the pins vector, to see how an enumerator answers. The
 * two kinds follow different rules: after a version change a pin enumerator's Next resynchronises
 * by itself, while a media type enumerator refuses until Reset, and a Skip past the end leaves the
 * first where it was but moves the second to the end. Whatever Next hands out belongs to the test,
 * which must release or delete it.
 */
#include "framework/enumerators.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/graph_harness.h"
#include "tests/support/leak_check.h"
#include "tests/support/test_filter.h"

namespace tenvora {
namespace {

using testing_support::NewTestFilter;
using testing_support::TagOf;
using testing_support::TestFilterHandle;
using testing_support::TestPin;

// The filter owns its pins, so first and second are plain pointers without a reference. They
// dangle once a test removes or replaces the pin in filter->pins.
class EnumeratorTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    filter = NewTestFilter();
    // The order of these calls fixes the indices the tests rely on: the input pin is index 0 and
    // the output pin index 1.
    first = filter->AddPin(u"In", PINDIR_INPUT);
    second = filter->AddPin(u"Out", PINDIR_OUTPUT);
  }
  void TearDown() override {
    // The filter goes before the base's TearDown, mirroring SetUp, so its whole life lies between
    // the two base calls.
    filter = {};
    LeakCheckedTest::TearDown();
  }
  // The returned pointer owns the enumerator's only reference. While it lives the filter's count
  // is one higher, so tests that compare counts reset it first.
  ComPtr<IEnumPins> Pins() {
    ComPtr<IEnumPins> pins;
    EXPECT_EQ(filter.reference->EnumPins(pins.put()), S_OK);
    return pins;
  }
  ComPtr<IEnumMediaTypes> Types(TestPin* pin) {
    ComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    return types;
  }
  // Reads 1 when only the fixture's handle holds the filter; enumerators and handed-out pins each
  // add to it.
  LONG FilterCount() { return filter->RefCount(); }

  TestFilterHandle filter;
  TestPin* first = nullptr;
  TestPin* second = nullptr;
};

// The count is traced through a whole walk: 1 for the fixture, 2 with the enumerator, 4 with two
// pins out, back to 2 after their releases and to 1 once the enumerator is gone.
TEST_F(EnumeratorTest, PinEnumeratorHandsOutEachPinWithAReference) {
  auto pins = Pins();
  EXPECT_EQ(FilterCount(), 2) << "the enumerator holds its filter";
  IPin* got[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], first->PinFace());
  EXPECT_EQ(got[1], second->PinFace());
  EXPECT_EQ(FilterCount(), 4) << "a pin's reference is its filter's";
  got[0]->Release();
  got[1]->Release();
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  pins.reset();
  EXPECT_EQ(FilterCount(), 1);
}

TEST_F(EnumeratorTest, CountsAndNullArguments) {
  auto pins = Pins();
  auto types = Types(first);
  IPin* pin = nullptr;
  AM_MEDIA_TYPE* type = nullptr;
  // Starts at a value no call here would report, so the checks for 0 prove that Next wrote the
  // count.
  ULONG fetched = 9;
  // Asking for nothing is answered differently by the two kinds, S_FALSE for pins and S_OK for
  // types, though both set the count to 0.
  EXPECT_EQ(pins->Next(0, &pin, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  fetched = 9;
  EXPECT_EQ(types->Next(0, &type, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  IPin* two[2];
  AM_MEDIA_TYPE* twoTypes[2];
  // A caller asking for more than one item has to pass a count, since it could not otherwise tell
  // how many it owns after a short walk.
  EXPECT_EQ(pins->Next(2, two, nullptr), E_INVALIDARG);
  EXPECT_EQ(types->Next(2, twoTypes, nullptr), E_INVALIDARG);
  EXPECT_EQ(pins->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(types->Next(1, nullptr, &fetched), E_POINTER);
  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
  EXPECT_EQ(types->Clone(nullptr), E_POINTER);
  ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK) << "one item needs no count";
  pin->Release();
  void* other = nullptr;
  EXPECT_EQ(pins->QueryInterface(IID_IEnumMediaTypes, &other), E_NOINTERFACE);
  EXPECT_EQ(types->QueryInterface(IID_IEnumPins, &other), E_NOINTERFACE);
  EXPECT_EQ(pins->QueryInterface(IID_IEnumPins, nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, PinEnumeratorStartsOverAfterThePinSetChanges) {
  auto pins = Pins();
  IPin* pin = nullptr;
  ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
  EXPECT_EQ(pin, first->PinFace());
  pin->Release();

  TestPin* third = filter->AddPin(u"Extra", PINDIR_OUTPUT);
  // The version is what tells the enumerator that the pin set changed. Skip and Clone then refuse
  // without resynchronising, so the Next below still meets the change and handles it.
  ++filter->pinVersion;
  EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  IEnumPins* clone = nullptr;
  EXPECT_EQ(pins->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(clone, nullptr);

  IPin* rest[3] = {};
  ULONG fetched = 0;
  // Next starts over at index 0, passes over the first pin because it was handed out before, and
  // delivers the other two. Two out of three requested makes the answer S_FALSE.
  EXPECT_EQ(pins->Next(3, rest, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u) << "the pin already handed out is passed over";
  EXPECT_EQ(rest[0], second->PinFace());
  EXPECT_EQ(rest[1], third->PinFace());
  for (ULONG i = 0; i < fetched; ++i) rest[i]->Release();

  // Reset also forgets which pins were handed out, so the first pin is no longer passed over.
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Next(3, rest, &fetched), S_OK);
  EXPECT_EQ(fetched, 3u) << "after Reset every pin comes again";
  for (ULONG i = 0; i < fetched; ++i) rest[i]->Release();
}

TEST_F(EnumeratorTest, PinEnumeratorSkipAndClone) {
  auto pins = Pins();
  // Three is more than the two pins there are, so the position stays at 0 and the next Skip(1)
  // lands on index 1, where the clone starts too.
  EXPECT_EQ(pins->Skip(3), S_FALSE);
  EXPECT_EQ(pins->Skip(1), S_OK) << "a failed skip did not move";
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  IPin* fromSource = nullptr;
  IPin* fromClone = nullptr;
  ASSERT_EQ(pins->Next(1, &fromSource, nullptr), S_OK);
  ASSERT_EQ(clone->Next(1, &fromClone, nullptr), S_OK);
  EXPECT_EQ(fromSource, fromClone);
  EXPECT_EQ(fromClone, second->PinFace());
  fromSource->Release();
  fromClone->Release();
  EXPECT_EQ(pins->Skip(0), S_OK);
  EXPECT_EQ(pins->Next(1, &fromSource, nullptr), S_FALSE);

  // The clone carries the returned pins: after a change it skips what the source handed out.
  EXPECT_EQ(pins->Reset(), S_OK);
  ASSERT_EQ(pins->Next(1, &fromSource, nullptr), S_OK);
  fromSource->Release();
  ComPtr<IEnumPins> carrier;
  // The clone has to be taken before the version changes, because Clone refuses on an enumerator
  // that is out of sync.
  ASSERT_EQ(pins->Clone(carrier.put()), S_OK);
  ++filter->pinVersion;
  IPin* next = nullptr;
  ASSERT_EQ(carrier->Next(1, &next, nullptr), S_OK);
  EXPECT_EQ(next, second->PinFace());
  next->Release();

  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(2), S_OK) << "skipping exactly the remaining pins";
  EXPECT_EQ(pins->Next(1, &next, nullptr), S_FALSE);
}

TEST_F(EnumeratorTest, PinEnumeratorReportsAMissingPin) {
  auto pins = Pins();
  filter->pins.pop_back();  // the filter lost a pin without changing its version
  IPin* got[2] = {};
  ULONG fetched = 7;
  EXPECT_EQ(pins->Next(2, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(fetched, 0u);
  // The first pin was stored with its reference before the second was found missing. It must be
  // released even though the count says 0, or the filter keeps a reference.
  got[0]->Release();
}

// A pin the filter counts but could not make (no memory for it) is no pin gone: the walk hands
// out what it got, answers E_OUTOFMEMORY when it got nothing, and offers that pin again.
TEST_F(EnumeratorTest, PinEnumeratorSaysAPinItCouldNotMakeWasMemory) {
  auto pins = Pins();
  filter->pins[1].reset();  // still counted, as a filter counts the pins it makes on demand
  IPin* got[2] = {};
  ULONG fetched = 7;
  // Index 0 is delivered and index 1 is counted but null, so one of two comes out with S_FALSE.
  // The position stays at 1, which is why the next call fails with nothing fetched and a later one
  // can succeed.
  EXPECT_EQ(pins->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], first->PinFace());
  got[0]->Release();
  EXPECT_EQ(pins->Next(1, got, &fetched), E_OUTOFMEMORY);
  EXPECT_EQ(fetched, 0u);
  filter->pins[1] = std::make_unique<TestPin>(filter.filter, u"Out", PINDIR_OUTPUT, nullptr);
  ASSERT_EQ(pins->Next(1, got, &fetched), S_OK) << "offered again once it can be made";
  // Compared with the pin now in the vector, because second still points to the one destroyed
  // above.
  EXPECT_EQ(got[0], filter->pins[1]->PinFace());
  got[0]->Release();
}

// The harness's search for a pin says why it found none: memory, or no such pin.
TEST_F(EnumeratorTest, FirstPinSaysWhyItFoundNone) {
  HRESULT why = S_OK;
  EXPECT_EQ(FirstPin(filter.reference.get(), PINDIR_INPUT, &why).get(), first->PinFace());
  // The slot stays in the vector as a null pin, which reads as a lack of memory; only the pop_back
  // below lowers the count, and then the search finds no output pin.
  filter->pins[1].reset();
  EXPECT_FALSE(FirstPin(filter.reference.get(), PINDIR_OUTPUT, &why));
  EXPECT_EQ(why, E_OUTOFMEMORY) << "a pin the filter could not make";
  filter->pins.pop_back();
  EXPECT_FALSE(FirstPin(filter.reference.get(), PINDIR_OUTPUT, &why));
  EXPECT_EQ(why, VFW_E_NOT_FOUND) << "no output pin at all";
}

TEST_F(EnumeratorTest, MediaTypeEnumeratorHandsOutOwnedRecords) {
  first->proposedTags = {10, 20, 30};
  auto types = Types(first);
  EXPECT_EQ(FilterCount(), 2) << "the enumerator holds its pin, and so the filter";
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(types->Next(2, got, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(TagOf(got[0]), 10);
  EXPECT_EQ(TagOf(got[1]), 20);
  // The records are separate from the enumerator, and the caller frees each one along with what it
  // holds.
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaTypeRecord(got[i]);

  EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(TagOf(got[0]), 30);
  DeleteMediaTypeRecord(got[0]);
}

TEST_F(EnumeratorTest, MediaTypeEnumeratorSkipCloneAndVersion) {
  first->proposedTags = {1, 2};
  auto types = Types(first);
  EXPECT_EQ(types->Skip(1), S_OK);
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(types->Clone(clone.put()), S_OK);
  AM_MEDIA_TYPE* a = nullptr;
  AM_MEDIA_TYPE* b = nullptr;
  ASSERT_EQ(types->Next(1, &a, nullptr), S_OK);
  ASSERT_EQ(clone->Next(1, &b, nullptr), S_OK);
  EXPECT_EQ(TagOf(a), 2);
  EXPECT_EQ(TagOf(b), 2);
  DeleteMediaTypeRecord(a);
  DeleteMediaTypeRecord(b);

  EXPECT_EQ(types->Reset(), S_OK);
  // Unlike the pin enumerator, this one moves to the end when asked to skip too far, so the
  // following Next finds nothing.
  EXPECT_EQ(types->Skip(3), S_FALSE) << "past the end";
  ULONG fetched = 9;
  EXPECT_EQ(types->Next(1, &a, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  // Here Next refuses as well, instead of starting over; Reset takes up the new version and
  // returns to the first type.
  ++first->typeVersion;
  EXPECT_EQ(types->Next(1, &a, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(types->Skip(0), S_OK) << "skipping nothing needs no check";
  IEnumMediaTypes* refused = nullptr;
  EXPECT_EQ(types->Clone(&refused), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, &a, nullptr), S_OK) << "Reset is the way back";
  DeleteMediaTypeRecord(a);
}

TEST_F(EnumeratorTest, MediaTypeEnumeratorSkipEndsAtTheLastType) {
  // Since 0 marks the end, a case cannot use 0 as a real tag.
  constexpr BYTE none = 0;  // no type follows: Next answers S_FALSE
  const struct {
    const char* name;
    std::vector<BYTE> tags;
    ULONG before;  // types fetched with Next before the Skip
    ULONG skip;
    HRESULT expected;
    BYTE next;  // the tag Next hands out after the Skip
  } cases[] = {
      {"one of three", {1, 2, 3}, 0, 1, S_OK, 2},
      {"to the last type", {1, 2, 3}, 0, 2, S_OK, 3},
      {"exactly the three there are", {1, 2, 3}, 0, 3, S_OK, none},
      {"one past the end", {1, 2, 3}, 0, 4, S_FALSE, none},
      {"the two left after one", {1, 2, 3}, 1, 2, S_OK, none},
      {"one more than the two left", {1, 2, 3}, 1, 3, S_FALSE, none},
      {"at the end already", {1, 2, 3}, 3, 1, S_FALSE, none},
      {"nothing", {1, 2, 3}, 1, 0, S_OK, 2},
      {"a pin without types", {}, 0, 1, S_FALSE, none},
      {"the only type", {9}, 0, 1, S_OK, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    first->proposedTags = c.tags;
    // Made anew after the tags are set, so each case starts at position 0. With three types, one
    // fetched and a skip of 2 ends exactly at 3 and answers S_OK; a skip of 3 would need 4 and
    // answers S_FALSE.
    auto types = Types(first);
    for (ULONG i = 0; i < c.before; ++i) {
      AM_MEDIA_TYPE* fetched = nullptr;
      ASSERT_EQ(types->Next(1, &fetched, nullptr), S_OK);
      DeleteMediaTypeRecord(fetched);
    }
    EXPECT_EQ(types->Skip(c.skip), c.expected);
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(types->Next(1, &next, &fetched), c.next == none ? S_FALSE : S_OK);
    EXPECT_EQ(fetched, c.next == none ? 0u : 1u);
    if (fetched == 1) {
      EXPECT_EQ(TagOf(next), c.next) << "the skip moved the position by its count";
      DeleteMediaTypeRecord(next);
    }
  }
}

TEST_F(EnumeratorTest, PinEnumeratorSkipEndsAtTheLastPin) {
  // A refused skip keeps the position: with one of two pins fetched, Skip(2) answers S_FALSE and
  // Next still hands out index 1. Read as a signed 32-bit number, 0x80000000 is negative and would
  // slip under a signed comparison with the pins left, so that case expects a refusal at index 0.
  const struct {
    const char* name;
    ULONG before;  // pins fetched with Next before the Skip
    ULONG skip;
    HRESULT expected;
    int next;  // index of the pin Next hands out after the Skip, -1 for none
  } cases[] = {
      {"one of two", 0, 1, S_OK, 1},
      {"exactly the two there are", 0, 2, S_OK, -1},
      {"one past the end", 0, 3, S_FALSE, 0},
      {"the one left", 1, 1, S_OK, -1},
      {"one more than the one left", 1, 2, S_FALSE, 1},
      {"at the end already", 2, 1, S_FALSE, -1},
      {"a count that does not fit a signed number", 0, 0x80000000u, S_FALSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pins = Pins();
    for (ULONG i = 0; i < c.before; ++i) {
      IPin* pin = nullptr;
      ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
      pin->Release();
    }
    EXPECT_EQ(pins->Skip(c.skip), c.expected);
    IPin* next = nullptr;
    ULONG fetched = 9;
    EXPECT_EQ(pins->Next(1, &next, &fetched), c.next < 0 ? S_FALSE : S_OK);
    // The count is tested too, so that a failed Next does not lead to a null pin being used.
    if (c.next >= 0 && fetched == 1) {
      EXPECT_EQ(next, filter->PinAt(c.next)->PinFace()) << "a refused skip does not move";
      next->Release();
    } else {
      EXPECT_EQ(fetched, 0u);
    }
  }
}

TEST_F(EnumeratorTest, QueryInterfaceAddsTheReferenceItHandsOut) {
  auto pins = Pins();
  auto types = Types(first);
  // The count as AddRef and Release report it.
  auto count = [](IUnknown* object) {
    // AddRef returns the raised count, so one less is the count before the call, and the Release
    // restores it.
    const ULONG raised = object->AddRef();
    object->Release();
    return raised - 1;
  };
  for (IUnknown* enumerator :
       {static_cast<IUnknown*>(pins.get()), static_cast<IUnknown*>(types.get())}) {
    for (const IID* iid :
         {&IID_IUnknown, enumerator == pins.get() ? &IID_IEnumPins : &IID_IEnumMediaTypes}) {
      // Checked on each round, so a reference left over from the previous interface id shows up
      // here.
      ASSERT_EQ(count(enumerator), 1u);
      void* out = nullptr;
      ASSERT_EQ(enumerator->QueryInterface(*iid, &out), S_OK);
      EXPECT_EQ(out, static_cast<void*>(enumerator));
      ASSERT_EQ(count(enumerator), 2u) << "checked before the release it must balance";
      EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    }
  }
}

TEST_F(EnumeratorTest, PinEnumeratorStartsFromTheFirstPinAfterAChange) {
  filter->AddPin(u"Extra", PINDIR_OUTPUT);
  auto pins = Pins();
  // Skipped pins are not remembered as handed out. The restart after the version change therefore
  // passes over none of them, unlike in the test where Next had delivered the first pin.
  ASSERT_EQ(pins->Skip(2), S_OK) << "passed over, not handed out";
  ++filter->pinVersion;
  IPin* all[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(pins->Next(3, all, &fetched), S_OK);
  ASSERT_EQ(fetched, 3u) << "from index 0 again";
  for (ULONG i = 0; i < fetched; ++i) {
    EXPECT_EQ(all[i], filter->PinAt(LONG(i))->PinFace());
    all[i]->Release();
  }
}

TEST_F(EnumeratorTest, MediaTypeRecordsTakeOverTheTypesObjectReference) {
  // A pin whose types carry an object reference in pUnk.
  class Carrying : public TestPin {
   public:
    using TestPin::TestPin;
    HRESULT MediaTypeAt(LONG index, MediaType* type) override {
      if (index != 0) return VFW_S_NO_MORE_ITEMS;
      testing_support::MakeType(type, MEDIATYPE_Audio, 5);
      type->pUnk = &carried;
      // The type carries a reference of its own, which the record takes over: a count of 2 after
      // Next would mean it was added again, and 0 that it was dropped early.
      carried.AddRef();
      return S_OK;
    }
    testing_support::CountingUnknown carried;
  };
  // This pin lives on the stack and is not in the filter's vector. Its references are counted on
  // the filter and do not keep it alive, so the enumerator has to be gone before the pin is.
  Carrying pin(filter.filter, u"Carrying", PINDIR_OUTPUT, nullptr);
  auto types = Types(&pin);
  AM_MEDIA_TYPE* record = nullptr;
  ASSERT_EQ(types->Next(1, &record, nullptr), S_OK);
  EXPECT_EQ(record->pUnk, &pin.carried);
  EXPECT_EQ(pin.carried.RefCount(), 1) << "the record holds the one reference";
  DeleteMediaTypeRecord(record);
  EXPECT_EQ(pin.carried.RefCount(), 0);
  types.reset();
}

#if !defined(_WIN32)
TEST_F(EnumeratorTest, ATypeWithoutMemoryForItsRecordEndsTheWalkThere) {
  first->proposedTags = {1, 2, 3};
  // Each type costs two task-memory blocks: its format block, made by the pin, then its
  // record, made by the enumerator. The n-th allocation failing is the record of type n / 2.
  // A walk that got nothing says it was memory; the type is offered again by the next one.
  const struct {
    int failingAllocation;
    ULONG fetched;
    HRESULT answer;
  } cases[] = {{2, 0, E_OUTOFMEMORY}, {4, 1, S_FALSE}, {6, 2, S_FALSE}};
  // For a failure at allocation 4, type 0 uses blocks 1 and 2, type 1 gets its format block as 3
  // and its record fails as 4. One type comes out with S_FALSE, and the next walk begins with tag
  // 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingAllocation);
    auto types = Types(first);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 9;
    // Armed after the enumerator exists, so the counting starts with the first block that Next
    // causes.
    runtime::FailNthTaskAllocation(c.failingAllocation);
    EXPECT_EQ(types->Next(3, got, &fetched), c.answer);
    // Confirms that the failure struck during the walk; a case whose allocation was never reached
    // would prove nothing.
    EXPECT_FALSE(runtime::TaskAllocationFailurePending());
    runtime::FailNthTaskAllocation(0);
    EXPECT_EQ(fetched, c.fetched);
    for (ULONG i = 0; i < 3; ++i) {
      if (i < fetched) {
        EXPECT_EQ(TagOf(got[i]), BYTE(i + 1)) << "the types before the failure, in order";
        DeleteMediaTypeRecord(got[i]);
      } else {
        EXPECT_EQ(got[i], nullptr) << "nothing where the memory ran out, nor after";
      }
    }
    AM_MEDIA_TYPE* again = nullptr;
    ASSERT_EQ(types->Next(1, &again, nullptr), S_OK);
    EXPECT_EQ(TagOf(again), BYTE(fetched + 1)) << "the type the memory ran out for";
    DeleteMediaTypeRecord(again);
  }
}
#endif

TEST_F(EnumeratorTest, PinWithoutTypesEndsEveryWalkButAdvances) {
  // PinBase's own MediaTypeAt proposes nothing (E_UNEXPECTED).
  class Bare : public TestPin {
   public:
    using TestPin::TestPin;
    HRESULT MediaTypeAt(LONG index, MediaType* type) override {
      ++asked;
      // The initial -1 keeps "not asked yet" apart from a request for index 0.
      lastIndex = index;
      return PinBase::MediaTypeAt(index, type);
    }
    int asked = 0;
    LONG lastIndex = -1;
  };
  Bare bare(filter.filter, u"Bare", PINDIR_OUTPUT, nullptr);
  auto types = Types(&bare);
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 9;
  // The pin's failure code is not passed on: the walk simply ends with S_FALSE. The position still
  // moves from 0 to 1, so the second call asks for index 1.
  EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
  EXPECT_EQ(bare.lastIndex, 1) << "each call moves the position on";
  types.reset();
}

}  // namespace
}  // namespace tenvora
