// The object kit: the counted pointer, the table-driven IUnknown (plain and aggregatable) and
// the holders of registry keys and task-memory blocks. Every test uses counting fakes and
// ends with each fake's count back where it started.
#include <gtest/gtest.h>

#include <utility>

#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "kit/holders.h"
#include "platform/media.h"
#include "tests/support/leak_check.h"
#if !defined(_WIN32)
#include "runtime/faults.h"
#endif

namespace tenvora {
namespace {

using testing_support::CountingFake;

// Counts every AddRef and Release it is given, on top of the kit's count.
class CountedClock : public testing_support::FixedClock {
 public:
  // The 7 is the time this clock answers, which the first test reads back through the pointer.
  CountedClock() : FixedClock(7) {}
  // The kit's count shows only the balance; these totals show how many calls were made to reach
  // it.
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++addRefs;
    return FixedClock::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases;
    return FixedClock::Release();
  }

  int addRefs = 0;
  int releases = 0;
};

// The clocks are members of the fixture and outlive the pointers local to a test body, so TearDown
// can still read their counts after the last Release.
class ComPtrTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const CountedClock* clock : {&a, &b}) {
      EXPECT_EQ(clock->RefCount(), 0) << "a reference was leaked or released twice";
      EXPECT_EQ(clock->addRefs, clock->releases);
    }
  }
  CountedClock a, b;
};

// The counted pointer is exactly as large as a raw one, so holding a reference through it costs no
// extra storage.
static_assert(sizeof(ComPtr<IReferenceClock>) == sizeof(IReferenceClock*));

TEST_F(ComPtrTest, HoldsOneReferenceForItsLifetime) {
  {
    ComPtr<IReferenceClock> held(&a);
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(held.get(), &a);
    REFERENCE_TIME now = 0;
    EXPECT_EQ(held->GetTime(&now), S_OK);
    EXPECT_EQ(now, 7);
  }
  EXPECT_EQ(a.RefCount(), 0);
  ComPtr<IReferenceClock> empty(nullptr);
  EXPECT_FALSE(empty);
}

TEST_F(ComPtrTest, AdoptTakesOverAReferenceAndDetachGivesItAway) {
  // This makes the reference that Adopt takes over. Without it the later Release would have
  // nothing to match.
  a.AddRef();
  auto adopted = ComPtr<IReferenceClock>::Adopt(&a);
  EXPECT_EQ(a.RefCount(), 1) << "adopting adds nothing";
  IReferenceClock* raw = adopted.detach();
  EXPECT_FALSE(adopted);
  EXPECT_EQ(a.RefCount(), 1) << "detaching releases nothing";
  // After detach nothing else will release this reference, so the test has to.
  raw->Release();
}

TEST_F(ComPtrTest, CopyingAddsAndMovingSteals) {
  ComPtr<IReferenceClock> first(&a);
  ComPtr<IReferenceClock> copy(first);
  EXPECT_EQ(a.RefCount(), 2);
  ComPtr<IReferenceClock> moved(std::move(copy));
  // Reading the moved-from pointer is intended: a move leaves its source empty, so the source's
  // destructor releases nothing.
  EXPECT_FALSE(copy);
  EXPECT_EQ(a.RefCount(), 2) << "a move hands the reference over";
  // The count of the first clock falls from 2 to 1, not to 0, because first still holds it.
  moved = ComPtr<IReferenceClock>(&b);
  EXPECT_EQ(a.RefCount(), 1) << "assignment releases what was held";
  EXPECT_EQ(b.RefCount(), 1);
  // Releasing before adding would drop the only reference here, and a heap object would be
  // destroyed in the middle of its own assignment.
  moved = moved;
  EXPECT_EQ(b.RefCount(), 1) << "assigning to itself keeps the one reference";
  // The last reference to the first clock goes, while the second clock's count stays at 1 because
  // its reference is moved and not added.
  first = std::move(moved);
  EXPECT_EQ(a.RefCount(), 0);
  EXPECT_EQ(b.RefCount(), 1);
}

TEST_F(ComPtrTest, PutReleasesTheOldReferenceBeforeTheSlotIsFilled) {
  ComPtr<IReferenceClock> slot(&a);
  IReferenceClock** address = slot.put();
  EXPECT_EQ(a.RefCount(), 0);
  EXPECT_EQ(*address, nullptr);
  // The callee of an out-parameter adds the reference before it stores the pointer. The slot adds
  // none of its own, yet releases this one on reset.
  b.AddRef();
  *address = &b;  // as an out-parameter is filled
  EXPECT_EQ(slot.get(), &b);
  slot.reset();
  EXPECT_EQ(b.RefCount(), 0);
  slot.reset();  // harmless when empty
}

TEST_F(ComPtrTest, AsQueriesTheHeldObject) {
  ComPtr<IReferenceClock> clock(&a);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(clock.As(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(a.RefCount(), 2);
  ComPtr<IMemAllocator> allocator;
  // A failed query leaves the target pointer empty, so there is nothing to release.
  EXPECT_EQ(clock.As(IID_IMemAllocator, &allocator), E_NOINTERFACE);
  EXPECT_FALSE(allocator);
  ComPtr<IReferenceClock> empty;
  // With no object to ask, the answer is an error and not a call through null.
  EXPECT_EQ(empty.As(IID_IUnknown, &unknown), E_POINTER);
}

// A second id for the quality-control face, as an interface revised under a new id would be.
inline constexpr IID IID_IQualityControlAgain = {
    0x7e57f11e, 0x0005, 0x4000, {5, 5, 5, 5, 5, 5, 5, 5}};

// A heap object with two faces, one of them answering two ids; counts its destructions.
class Multi final
    : public ComClass<Face<IQualityControl, IID_IQualityControl, IID_IQualityControlAgain>,
                      Face<IMediaEventSink, IID_IMediaEventSink>> {
 public:
  explicit Multi(int* destroyed) : destroyed(destroyed) {}
  // The counter belongs to the test, so it can still be read once the object is gone.
  ~Multi() override { ++*destroyed; }
  // Both interfaces have a method called Notify; the parameter lists tell them apart, and each
  // override fills the slot of its own face.
  HRESULT STDMETHODCALLTYPE Notify(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl*) override { return S_OK; }

 private:
  int* destroyed;
};

TEST(ComClassTest, AnswersTheIdsOfItsTableAndNothingElse) {
  int destroyed = 0;
  // A new object starts with a count of 0 and is owned by nobody until the first AddRef.
  auto* object = new Multi(&destroyed);
  IQualityControl* quality = object;
  struct Case {
    const char* name;
    const IID* iid;
    void* expected;
  };
  // The expected addresses are cast face by face, because with two bases the faces of one object
  // lie at different addresses and a void pointer comparison sees the difference.
  const Case cases[] = {
      {"IUnknown is the first face", &IID_IUnknown, static_cast<IQualityControl*>(object)},
      {"first id of a face", &IID_IQualityControl, static_cast<IQualityControl*>(object)},
      {"second id of the same face", &IID_IQualityControlAgain,
       static_cast<IQualityControl*>(object)},
      {"second face", &IID_IMediaEventSink, static_cast<IMediaEventSink*>(object)},
      {"not in the table", &IID_IFilterGraph, nullptr},
  };
  // This reference keeps the object alive through the loop. Without it the Release of the first
  // answer would destroy the object.
  quality->AddRef();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts non-null so that a refused query has to clear it.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = quality->QueryInterface(*c.iid, &out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(hr, c.expected != nullptr ? S_OK : E_NOINTERFACE);
    // Two is the test's own reference plus the one that came with the answer; a refusal must leave
    // just the one.
    EXPECT_EQ(object->RefCount(), c.expected != nullptr ? 2 : 1) << "one reference per answer";
    // Every COM interface begins with the three methods of IUnknown, so any answer can be released
    // through it.
    if (out != nullptr) static_cast<IUnknown*>(out)->Release();
  }
  EXPECT_EQ(quality->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(quality->Release(), 0u);
  EXPECT_EQ(destroyed, 1) << "the last Release destroys, once";
}

TEST(ComClassTest, EachAnswerIsTheCountItsOwnOperationMade) {
  int destroyed = 0;
  auto* object = new Multi(&destroyed);
  IMediaEventSink* sink = object;
  EXPECT_EQ(sink->AddRef(), 1u);
  EXPECT_EQ(object->AddRef(), 2u) << "every face shares one count";
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// An aggregatable object with one face.
class Inside final : public AggregatableComClass<Face<IMediaEventSink, IID_IMediaEventSink>> {
 public:
  // The outer object may be null; the two tests below cover both settings.
  Inside(IUnknown* outer, int* destroyed) : AggregatableComClass(outer), destroyed(destroyed) {}
  ~Inside() override { ++*destroyed; }
  HRESULT STDMETHODCALLTYPE Notify(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

 private:
  int* destroyed;
};

TEST(AggregatableComClassTest, FacesCountOnTheOuterObjectAndTheInnerKeepsItsOwn) {
  testing_support::CountingUnknown outer;
  int destroyed = 0;
  auto* object = new Inside(&outer, &destroyed);
  IUnknown* inner = object->InnerUnknown();
  // The inner unknown's own reference keeps the object alive, whatever happens to the count of the
  // outer one.
  EXPECT_EQ(inner->AddRef(), 1u);
  IMediaEventSink* sink = nullptr;
  // Asked through the inner unknown, the object answers from its own table, but the reference
  // lands on the outer object.
  ASSERT_EQ(inner->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  EXPECT_EQ(sink, static_cast<IMediaEventSink*>(object));
  EXPECT_EQ(outer.RefCount(), 1) << "a face handed out counts on the outer object";
  IUnknown* identity = nullptr;
  // Asked through a face, the query goes to the outer object, so a client sees the whole aggregate
  // as one identity.
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer)) << "a face's identity is the outer's";
  identity->Release();
  sink->Release();
  EXPECT_EQ(outer.RefCount(), 0);
  void* none = nullptr;
  EXPECT_EQ(inner->QueryInterface(IID_IMemAllocator, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // Reaching 0 with a single Release proves that the face references were never counted here.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(AggregatableComClassTest, NotAggregatedTheInnerIsTheIdentity) {
  int destroyed = 0;
  auto* object = new Inside(nullptr, &destroyed);
  IUnknown* inner = object->InnerUnknown();
  inner->AddRef();
  IMediaEventSink* sink = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  // One from the first AddRef, one from the query and one from this call make 3.
  EXPECT_EQ(sink->AddRef(), 3u) << "the face counts on the inner unknown";
  IUnknown* identity = nullptr;
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, inner);
  identity->Release();
  // Three references went through the face: the identity above and two on sink. Once they are
  // gone, the inner AddRef alone is left, so nothing is destroyed yet.
  sink->Release();
  sink->Release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(CreateUnaggregatedTest, RefusesAggregationAndDestroysWhenTheQueryFails) {
  // Static because a local struct cannot use its function's automatic variables, and
  // CreateUnaggregated is given no argument through which to pass a counter.
  static int destroyed = 0;
  struct Made final : public ComClass<Face<IMediaEventSink, IID_IMediaEventSink>> {
    ~Made() override { ++destroyed; }
    HRESULT STDMETHODCALLTYPE Notify(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  };
  testing_support::CountingUnknown outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateUnaggregated<Made>(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(destroyed, 0) << "nothing made";
  // Here the object is made before the query fails, so the factory has to destroy it: the counter
  // goes to 1 and no pointer comes back.
  EXPECT_EQ(CreateUnaggregated<Made>(nullptr, IID_IMemAllocator, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(CreateUnaggregated<Made>(nullptr, IID_IMediaEventSink, &out), S_OK);
  EXPECT_EQ(static_cast<IMediaEventSink*>(out)->Release(), 0u) << "one reference, the caller's";
  EXPECT_EQ(destroyed, 2);
}

#if !defined(_WIN32)
// The runtime counts task-memory blocks, so the holder's freeing can be seen.
TEST(HoldersTest, TaskMemoryFreesItsBlockUnlessReleased) {
  // The counts are compared with this starting value, so blocks that others still hold do not
  // matter.
  const int64_t atStart = runtime::OutstandingTaskBlocks();
  {
    TaskMemory<BYTE> block(CoTaskMemAlloc(16));
    ASSERT_TRUE(block);
    EXPECT_EQ(runtime::OutstandingTaskBlocks(), atStart + 1);
    TaskMemory<BYTE> moved(std::move(block));
    EXPECT_FALSE(block);
    *moved.put() = static_cast<BYTE*>(CoTaskMemAlloc(8));
    // The 16-byte block is gone and the 8-byte block has taken its place, so the count is still
    // one above the start.
    EXPECT_EQ(runtime::OutstandingTaskBlocks(), atStart + 1) << "put freed the old block";
  }
  EXPECT_EQ(runtime::OutstandingTaskBlocks(), atStart);
  TaskMemory<BYTE> kept(CoTaskMemAlloc(4));
  BYTE* raw = kept.release();
  // After release the holder is empty, so the reset frees nothing.
  kept.reset();
  EXPECT_EQ(runtime::OutstandingTaskBlocks(), atStart + 1) << "a released block is the caller's";
  CoTaskMemFree(raw);
  EXPECT_EQ(runtime::OutstandingTaskBlocks(), atStart);
}

TEST(HoldersTest, RegistryKeyClosesItsKey) {
  const int64_t atStart = runtime::OpenRegistryKeys();
  {
    // Stays open for the whole scope and makes up one of the two keys counted below.
    RegistryKey created;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "TenvoraKitTest", created.put()), ERROR_SUCCESS);
    RegistryKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TenvoraKitTest", 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    EXPECT_EQ(runtime::OpenRegistryKeys(), atStart + 2);
    RegistryKey moved(std::move(key));
    EXPECT_FALSE(key);
    ASSERT_TRUE(moved);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "TenvoraKitTest", 0, KEY_READ, moved.put()),
              ERROR_SUCCESS);
    // Had put not closed the old key before the slot was filled again, the count would be three.
    EXPECT_EQ(runtime::OpenRegistryKeys(), atStart + 2) << "put closed the key it held";
  }
  EXPECT_EQ(runtime::OpenRegistryKeys(), atStart);
  // Removes the key itself once its handles are closed, so the test leaves nothing in the
  // registry.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "TenvoraKitTest"), ERROR_SUCCESS);
}
#endif

}  // namespace
}  // namespace tenvora
