/*
 * Drives class lookup, object creation, module unloading and process attach against a small table
 * of made-up classes, checking HRESULTs, output pointers and reference counts. The creation
 * routines succeed, report a failure or silently make nothing, and the table ties them to class
 * ids; the fixture turns an id into a factory. Server locks, live objects, the module handle and
 * the armed allocation failure outlast a single call, so a test has to put back what it changes
 * before teardown or the next test looks at it.
 */
#include "com/class_factory.h"

#include <gtest/gtest.h>

#include <vector>

#include "com/module.h"
#include "kit/com_ptr.h"
#include "tests/support/allocation_faults.h"
#include "tests/support/leak_check.h"
#include "tests/support/probe.h"

namespace tenvora {
namespace {

using testing_support::FailNthModuleAllocation;
using testing_support::IID_IProbe;
using testing_support::IProbe;
using testing_support::Outer;
using testing_support::Probe;

// The three ids differ in their last byte alone (8, 9, 10), so a lookup that compared less than
// the whole id would confuse them.
constexpr CLSID CLSID_Probe = {0x6a4e1f00, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID CLSID_Broken = {0x6a4e1f00, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr CLSID CLSID_Unknown = {0x6a4e1f00, 0x1111, 0x4222, {1, 2, 3, 4, 5, 6, 7, 10}};

// The nothrow form turns a failed allocation into null and leaves the HRESULT untouched; the
// factory must turn that null into E_OUTOFMEMORY.
ComObject* CreateProbe(IUnknown* outer, HRESULT*) { return new (std::nothrow) Probe(outer); }
// Makes an object but reports a failure; the factory must destroy it.
ComObject* CreateProbeThenFail(IUnknown* outer, HRESULT* hr) {
  *hr = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  return new Probe(outer);
}
// Makes nothing and says nothing.
ComObject* CreateNothing(IUnknown*, HRESULT*) { return nullptr; }

// Holds the addresses of the class ids, so comparing two entries compares which id object was
// passed, not its bytes.
std::vector<std::pair<BOOL, const CLSID*>> initCalls;
void RecordInit(BOOL loading, const CLSID* clsid) { initCalls.emplace_back(loading, clsid); }

// The third row repeats the first row's class id with a routine that makes nothing. A lookup that
// took the last match instead of the first would make the creation tests fail with E_OUTOFMEMORY,
// while the init pass must still visit both rows.
const FactoryEntry rows[] = {
    {u"Probe", &CLSID_Probe, CreateProbe, RecordInit, nullptr},
    {u"Broken", &CLSID_Broken, CreateProbeThenFail, nullptr, nullptr},
    {u"Probe again", &CLSID_Probe, CreateNothing, RecordInit, nullptr},
};
const FactoryTable table = {rows, 3, nullptr};

class ClassFactoryTest : public testing_support::LeakCheckedTest {
 protected:
  // The pending allocation failure is disarmed first, so that it cannot strike in the base class's
  // teardown or in the next test. A lock count other than zero means the test left a LockServer
  // call unbalanced.
  void TearDown() override {
    FailNthModuleAllocation(0);
    EXPECT_EQ(serverLockCount.load(), 0);
    LeakCheckedTest::TearDown();
  }
  ComPtr<IClassFactory> Factory(const CLSID& clsid) {
    ComPtr<IClassFactory> factory;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one. After a failure the caller gets whatever the pointer
    // holds.
    EXPECT_EQ(GetClassObject(table, clsid, IID_IClassFactory, factory.put_void()), S_OK);
    return factory;
  }
};

TEST_F(ClassFactoryTest, GetClassObjectAnswers) {
  // Pointing the variable at itself gives it a non-null start value, so a later null proves that
  // the call cleared it.
  void* out = &out;
  EXPECT_EQ(GetClassObject(table, CLSID_Probe, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(GetClassObject(table, CLSID_Probe, IID_IProbe, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(GetClassObject(table, CLSID_Unknown, IID_IProbe, &out), E_NOINTERFACE)
      << "the interface is checked before the class";
  EXPECT_EQ(GetClassObject(table, CLSID_Unknown, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  // The first allocation after this line is the factory's own, so the lookup succeeds and the
  // failure comes from making the factory.
  FailNthModuleAllocation(1);
  out = &out;
  EXPECT_EQ(GetClassObject(table, CLSID_Probe, IID_IClassFactory, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);

  // A raw pointer keeps the counts visible: AddRef answering 2 shows that the caller was handed
  // exactly one reference, and the two releases then answer 1 and 0.
  for (const IID* iid : {&IID_IClassFactory, &IID_IUnknown}) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(GetClassObject(table, CLSID_Probe, *iid, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->Release(), 0u);
  }
}

TEST_F(ClassFactoryTest, FactoryAnswersOnlyItsOwnInterfaces) {
  auto factory = Factory(CLSID_Probe);
  void* out = &out;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(factory->QueryInterface(IID_IProbe, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(factory.As(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(factory.get()));
}

TEST_F(ClassFactoryTest, QueryInterfaceHandsOutAReferenceOfItsOwn) {
  auto factory = Factory(CLSID_Probe);
  // The count as AddRef and Release report it; the factory itself holds one.
  auto count = [&] {
    // With one reference held, AddRef answers 2 and Release answers 1, so the lambda returns 1 and
    // leaves the count as it found it.
    const ULONG raised = factory->AddRef();
    EXPECT_EQ(factory->Release(), raised - 1);
    return raised - 1;
  };
  ASSERT_EQ(count(), 1u) << "GetClassObject hands out the only reference";
  for (const IID* iid : {&IID_IUnknown, &IID_IClassFactory}) {
    void* out = nullptr;
    ASSERT_EQ(factory->QueryInterface(*iid, &out), S_OK);
    ASSERT_EQ(out, static_cast<void*>(factory.get()));
    // Checked before the release, which would free a factory that QueryInterface had not
    // counted.
    ASSERT_EQ(count(), 2u) << "QueryInterface added the reference it handed out";
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
  }
  void* none = &none;
  EXPECT_EQ(factory->QueryInterface(testing_support::IID_IProbe, &none), E_NOINTERFACE);
  EXPECT_EQ(count(), 1u) << "a refused query adds nothing";
}

TEST_F(ClassFactoryTest, ModuleCanUnloadOnlyWithoutFactoriesObjectsOrLocks) {
  EXPECT_EQ(CanUnloadNow(), S_OK);
  {
    auto factory = Factory(CLSID_Probe);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // The lock is taken through a factory that dies at the end of this block, which leaves the
    // lock as the one thing holding the module.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  }
  EXPECT_EQ(CanUnloadNow(), S_FALSE) << "the lock holds the module";
  auto factory = Factory(CLSID_Probe);
  // A different factory undoes the lock, which works because the lock count belongs to the module
  // and not to a factory. This factory must also go before the module may unload.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(CanUnloadNow(), S_OK);

  // An unmatched unlock drives the balance below zero, which does not hold the module.
  Factory(CLSID_Probe)->LockServer(FALSE);
  EXPECT_EQ(serverLockCount.load(), -1);
  EXPECT_EQ(CanUnloadNow(), S_OK);
  // Put back by hand, since teardown expects zero and the count would carry over into later tests.
  serverLockCount.store(0);
}

TEST_F(ClassFactoryTest, CreateInstanceHandsOutTheOnlyReference) {
  auto factory = Factory(CLSID_Probe);
  IProbe* probe = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IProbe, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(probe->Answer(), 42);
  // A count of 1 shows that any reference the factory took while creating the object has been
  // dropped again.
  EXPECT_EQ(static_cast<Probe*>(probe)->RefCount(), 1);
  EXPECT_EQ(probe->Release(), 0u);
}

TEST_F(ClassFactoryTest, AggregatedCreationAnswersTheInnerIdentity) {
  auto factory = Factory(CLSID_Probe);
  Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  // The outer object needs the inner pointer before it is asked for IProbe, an interface that the
  // inner object supplies.
  outer.inner = inner;
  EXPECT_EQ(static_cast<Probe*>(static_cast<ComObject*>(inner))->RefCount(), 1);
  IProbe* face = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IProbe, reinterpret_cast<void**>(&face)), S_OK);
  // The face counted on the outer object, taking it from 0 to 1; releasing the face brings it back
  // to 0, and the inner object's single reference is untouched throughout.
  EXPECT_EQ(outer.RefCount(), 1);
  face->Release();
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(outer.RefCount(), 0);
}

TEST_F(ClassFactoryTest, CreateInstanceRefusals) {
  // Taken before any factory exists, so a factory or a half-made object left behind by a case
  // shows up as a higher count.
  const LONG live = liveObjectCount.load();
  Outer outer;
  const struct {
    const char* name;
    const CLSID* clsid;
    IUnknown* outer;
    const IID* iid;
    int failAllocation;
    HRESULT expected;
  } cases[] = {
      {"aggregation asks for another interface", &CLSID_Probe, &outer, &IID_IProbe, 0,
       E_NOINTERFACE},
      {"an interface the object lacks", &CLSID_Probe, nullptr, &IID_IClassFactory, 0,
       E_NOINTERFACE},
      {"no memory for the object", &CLSID_Probe, nullptr, &IID_IProbe, 1, E_OUTOFMEMORY},
      {"the creation routine reports a failure", &CLSID_Broken, nullptr, &IID_IProbe, 0,
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto factory = Factory(*c.clsid);
    // Armed after the factory has been made; otherwise the failure would hit the factory's
    // allocation instead of the object's. A value of 0 leaves it disarmed.
    FailNthModuleAllocation(c.failAllocation);
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, nullptr), E_POINTER);
    factory.reset();
    EXPECT_EQ(liveObjectCount.load(), live) << "nothing is left alive";
  }
  // A creation routine that answers null without a code counts as out of memory.
  FactoryEntry nothing = {u"nothing", &CLSID_Probe, CreateNothing, nullptr, nullptr};
  // A factory built directly starts with a count of zero, hence the AddRef; the Release below
  // destroys it. It keeps a pointer to the local row, which therefore has to outlive it.
  auto* factory = new ClassFactory(&nothing);
  factory->AddRef();
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), E_OUTOFMEMORY);
  factory->Release();
}

TEST_F(ClassFactoryTest, ModuleMainRemembersTheInstanceAndRunsInitRoutines) {
  // The list is shared by the whole file, so entries from earlier calls are dropped first.
  initCalls.clear();
  // An invented handle that is stored and compared but not used as a real module.
  auto* instance = reinterpret_cast<HINSTANCE>(0x1000);
  EXPECT_EQ(ModuleMain(table, instance, DLL_PROCESS_ATTACH), TRUE);
  EXPECT_EQ(moduleHandle, instance);
  // Thread notices and unknown reasons answer TRUE and run no init routine: the expected list has
  // two entries for attach, two for detach and none between.
  EXPECT_EQ(ModuleMain(table, nullptr, DLL_THREAD_ATTACH), TRUE);
  EXPECT_EQ(ModuleMain(table, nullptr, 77), TRUE);
  EXPECT_EQ(ModuleMain(table, instance, DLL_PROCESS_DETACH), TRUE);
  const std::vector<std::pair<BOOL, const CLSID*>> expected = {
      {TRUE, &CLSID_Probe}, {TRUE, &CLSID_Probe}, {FALSE, &CLSID_Probe}, {FALSE, &CLSID_Probe}};
  EXPECT_EQ(initCalls, expected) << "rows with an init routine, in table order";
  moduleHandle = nullptr;
}

}  // namespace
}  // namespace tenvora
