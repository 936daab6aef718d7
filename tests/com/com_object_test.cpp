/*
 * Checks the reference counting and identity rules of the COM base object through a probe that
 * reports its own destruction. An object starts with a count of zero and dies when a release
 * brings it back there. The non-delegating calls count on the object itself, while calls through
 * an interface face go to the outer object when there is one. The tests cover both arrangements,
 * refused queries, the module's live count and counting from several threads.
 */
#include "com/com_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "com/class_factory.h"
#include "tests/support/leak_check.h"
#include "tests/support/probe.h"

namespace tenvora {
namespace {

using testing_support::IID_IProbe;
using testing_support::IProbe;
using testing_support::LeakCheckedTest;
using testing_support::Outer;
using testing_support::Probe;

using ComObjectTest = LeakCheckedTest;

TEST_F(ComObjectTest, CountsReferencesAndDestroysOnTheLastRelease) {
  const LONG live = liveObjectCount.load();
  int destroyed = 0;
  auto* probe = new Probe(nullptr, &destroyed);
  // Construction adds to the live count but takes no reference, so the creator must add the first
  // one before handing the object out.
  EXPECT_EQ(probe->RefCount(), 0);
  EXPECT_EQ(liveObjectCount.load(), live + 1);
  EXPECT_EQ(probe->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(probe->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(static_cast<IProbe*>(probe)->AddRef(), 3u)
      << "a face counts on the object itself when not aggregated";
  EXPECT_EQ(static_cast<IProbe*>(probe)->Release(), 2u);
  EXPECT_EQ(probe->NonDelegatingRelease(), 1u);
  // The count is 1 here: releases that leave a reference must not destroy.
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(liveObjectCount.load(), live);
}

TEST_F(ComObjectTest, AReferenceTakenDuringDestructionDoesNotDestroyTwice) {
  int destroyed = 0;
  // Taking and dropping a reference inside the destructor could bring the count to zero a second
  // time and start another destruction. The counter would then read 2, and the outermost release
  // must still answer 0.
  auto* probe = new Probe(nullptr, &destroyed, /*touchWhileDying=*/true);
  probe->NonDelegatingAddRef();
  EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(ComObjectTest, NotAggregatedHasOneIdentity) {
  auto* probe = new Probe(nullptr);
  probe->NonDelegatingAddRef();
  // The same identity is asked for by two routes, through the face and through the object's own
  // query; COM requires one IUnknown pointer per object whatever the route.
  IUnknown* viaFace = nullptr;
  IUnknown* viaOwn = nullptr;
  ASSERT_EQ(
      static_cast<IProbe*>(probe)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFace)),
      S_OK);
  ASSERT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaOwn)),
            S_OK);
  EXPECT_EQ(viaFace, viaOwn);
  EXPECT_EQ(viaOwn, probe->NonDelegatingUnknown());
  // Compared as void pointers, so the compiler makes no base class adjustment and the raw
  // addresses have to match.
  EXPECT_EQ(static_cast<void*>(viaOwn), static_cast<void*>(probe))
      << "object pointer is its IUnknown";
  // One reference from the start and one from each of the two queries; the three releases below
  // take it from 3 to 0.
  EXPECT_EQ(probe->RefCount(), 3);
  viaFace->Release();
  viaOwn->Release();
  probe->NonDelegatingRelease();
}

TEST_F(ComObjectTest, AggregatedFacesCountOnTheOuterObject) {
  Outer outer;
  auto* probe = new Probe(&outer);
  // The non-delegating IUnknown is stored, because a face's AddRef would count on the outer object
  // and leave the inner object without an owner.
  outer.inner = probe->NonDelegatingUnknown();
  outer.inner->AddRef();  // the outer object's one reference on the inner
  EXPECT_EQ(probe->RefCount(), 1);

  IProbe* face = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IProbe, reinterpret_cast<void**>(&face)), S_OK);
  EXPECT_EQ(face->Answer(), 42);
  EXPECT_EQ(outer.RefCount(), 1) << "the face's reference is the outer object's";
  EXPECT_EQ(probe->RefCount(), 1);
  // The outer count goes 1, 2, 1, 0 over these calls while the inner count stays at 1, so no face
  // call reached the inner object.
  face->AddRef();
  EXPECT_EQ(outer.RefCount(), 2);
  face->Release();
  face->Release();
  EXPECT_EQ(outer.RefCount(), 0);
  EXPECT_EQ(probe->RefCount(), 1);

  IUnknown* identity = nullptr;
  ASSERT_EQ(static_cast<IProbe*>(probe)->QueryInterface(IID_IUnknown,
                                                        reinterpret_cast<void**>(&identity)),
            S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer)) << "a face answers the outer identity";
  identity->Release();

  IUnknown* inner = nullptr;
  // Asking the inner identity itself is the one route that answers the inner IUnknown; a face
  // asked for the same interface answered the outer one above.
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(inner, probe->NonDelegatingUnknown());
  EXPECT_EQ(probe->RefCount(), 2) << "the inner identity counts on the inner object";
  EXPECT_EQ(outer.RefCount(), 0);
  inner->Release();
  // The count went from 2 to 1 on the line above, so this drops the outer object's reference and
  // destroys the probe.
  outer.inner->Release();
}

TEST_F(ComObjectTest, QueryInterfaceRefusals) {
  auto* probe = new Probe(nullptr);
  probe->NonDelegatingAddRef();
  EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IProbe, nullptr), E_POINTER);
  // Starts out non-null so that the refusal is seen to clear it.
  void* out = probe;
  EXPECT_EQ(probe->NonDelegatingQueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(probe->RefCount(), 1);
  probe->NonDelegatingRelease();
}

TEST_F(ComObjectTest, LiveCountReturnsAfterAnyMixOfObjectsAndFactories) {
  const LONG live = liveObjectCount.load();
  // The row just gives the factories something to point at: no instance is created, so the null
  // creation routine is not called and the interface id can serve as the class id. It must outlive
  // the factories.
  FactoryEntry row = {u"probe", &IID_IProbe, nullptr, nullptr, nullptr};
  std::vector<IUnknown*> held;
  for (int i = 0; i < 10; ++i) {
    // Indexes 0, 3, 6 and 9 make factories and the other six make probes, so both kinds have to
    // feed the same live count.
    if (i % 3 == 0) {
      auto* factory = new ClassFactory(&row);
      factory->AddRef();
      held.push_back(factory);
    } else {
      auto* probe = new Probe(nullptr);
      probe->NonDelegatingAddRef();
      held.push_back(probe->NonDelegatingUnknown());
    }
  }
  EXPECT_EQ(liveObjectCount.load(), live + 10);
  for (IUnknown* object : held) EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(liveObjectCount.load(), live);
}

// AddRef and Release answer the count their own atomic operation made, never a later read:
// across threads every answer is then distinct, and together they are every count passed
// through. An answer read again after the change would repeat another thread's.
TEST_F(ComObjectTest, ConcurrentAnswersAreTheCountsEachOperationMade) {
  constexpr int threads = 4, perThread = 20000;
  int destroyed = 0;
  auto* probe = new Probe(nullptr, &destroyed);
  probe->NonDelegatingAddRef();  // keeps it alive throughout
  // One list per thread means that no lock is needed around push_back. The outer vectors get their
  // full size here, so references to their elements stay valid while the threads run.
  std::vector<std::vector<ULONG>> added(threads), released(threads);
  auto run = [&](bool adding) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      // The index is captured by value because the loop changes it while threads start; everything
      // else is captured by reference and lives until the joins.
      workers.emplace_back([&, t] {
        auto& answers = adding ? added[size_t(t)] : released[size_t(t)];
        for (int i = 0; i < perThread; ++i) {
          answers.push_back(adding ? probe->NonDelegatingAddRef() : probe->NonDelegatingRelease());
        }
      });
    }
    // Joining here keeps the two phases apart. If releases overlapped with additions, counts would
    // repeat and the expected ranges would no longer hold.
    for (std::thread& worker : workers) worker.join();
  };
  run(true);
  run(false);
  for (bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "AddRef" : "Release");
    std::vector<ULONG> all;
    for (const auto& answers : adding ? added : released) {
      all.insert(all.end(), answers.begin(), answers.end());
    }
    // The threads interleave in an unknown order, so the answers can be compared only as a sorted
    // set.
    std::sort(all.begin(), all.end());
    // AddRef went from 1 to 1 + n, answering 2..n+1; Release back down, answering n..1.
    const ULONG first = adding ? 2 : 1;
    // With 4 threads of 20000 calls there are 80000 answers: 2 to 80001 for AddRef and 80000 down
    // to 1 for Release. A lost update or a later read would show as a duplicate or a gap.
    std::vector<ULONG> expected(all.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = first + ULONG(i);
    EXPECT_EQ(all, expected);
  }
  EXPECT_EQ(destroyed, 0);
  // The reference taken before the threads started is the last one left, so the probe survives
  // both phases and dies here.
  EXPECT_EQ(probe->NonDelegatingRelease(), 0u);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace tenvora
