// Registration's failure paths and the mapper protocol, on the runtime's registry with faults
// injected, and with recording mappers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/registration.h"
#include "framework/filter_registration.h"
#include "kit/com_ptr.h"
#include "module/classes.h"
#include "runtime/faults.h"
#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"
#include "tests/support/registration_checks.h"

namespace tenvora {
namespace {

using testing_support::filterClassKey;
using testing_support::KeyExists;
using testing_support::StringValue;

// The module's own table and its filter's registration data.
const FactoryTable& table = moduleFactoryTable;
const FilterSetupRecord& setup = gateFilterSetup;

// Each test starts with an empty registry and the real module loaded, since registration writes
// the path of the module handle it is given.
class RegistrationPathsTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    runtime::ClearRegistry();
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override {
    // Disarmed before the registry is cleared, so that a failure still pending cannot strike
    // during cleanup or in a later test.
    runtime::FailNthRegistryCall(0, 0);
    runtime::ClearRegistry();
    FreeLibrary(module);
    LeakCheckedTest::TearDown();
  }
  HMODULE module = nullptr;
};

// Makes the first registry call fail, then the second and so on, registering from an empty
// registry each time, so every step that can be reached within 40 calls gets its turn at failing.
TEST_F(RegistrationPathsTest, EveryRegistryFailureIsAnsweredAndEndsTheRegistration) {
  int failuresSeen = 0;
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    runtime::ClearRegistry();
    runtime::FailNthRegistryCall(n, int32_t(ERROR_ACCESS_DENIED));
    const HRESULT hr = UpdateRegistration(table, module, TRUE);
    // The checks below read the registry too, so a failure still pending has to be disarmed before
    // them.
    runtime::FailNthRegistryCall(0, 0);
    // Success means that the fault was not reached or hit a call whose failure does not matter.
    // The two are not told apart, so the sweep goes on, but the class name must have been written
    // either way.
    if (hr == S_OK) {
      EXPECT_EQ(StringValue(filterClassKey, nullptr), "Tenvora Filter");
      continue;
    }
    ++failuresSeen;
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // Removal has to cope with a registration that stopped anywhere, including one that had
    // written nothing yet.
    EXPECT_EQ(UpdateRegistration(table, module, FALSE), S_OK) << "what was written can be removed";
    EXPECT_FALSE(KeyExists(filterClassKey));
  }
  // Guards against a sweep that passes because the injected failure hardly ever struck.
  EXPECT_GT(failuresSeen, 5) << "the sweep reached the registry calls";
}

TEST_F(RegistrationPathsTest, UnregistrationKeepsTheClassKeysWhenTheMapperStepFails) {
  const std::string server = std::string(filterClassKey) + "\\InprocServer32";
  char path[MAX_PATH];
  // The path as the module handle reports it, which is the value registration is expected to have
  // stored under the server key.
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  ASSERT_GT(length, 0u);
  int mapperFailures = 0;
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    runtime::ClearRegistry();
    // Registered completely before the fault is armed, so that n counts the calls of the
    // unregistration alone.
    ASSERT_EQ(UpdateRegistration(table, module, TRUE), S_OK);
    runtime::FailNthRegistryCall(n, int32_t(ERROR_ACCESS_DENIED));
    const HRESULT hr = UpdateRegistration(table, module, FALSE);
    // Has to be read before the disarming call on the next line, which would clear the pending
    // state.
    const bool reached = !runtime::RegistryCallFailurePending();
    runtime::FailNthRegistryCall(0, 0);
    // If call n was not reached, unregistration makes fewer than n calls and larger values would
    // show nothing new.
    if (!reached) break;
    // Some calls may fail without failing the unregistration, but success is then promised to mean
    // that the filter can no longer be found.
    if (hr == S_OK) {
      EXPECT_EQ(testing_support::FoundByAudioInput(), 0) << "success: the mapper has forgotten it";
      continue;
    }
    // The registry calls of unregistration before the class keys are the mapper's.
    ++mapperFailures;
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // Losing the class keys while the mapper still lists the filter would leave an entry whose
    // class cannot be created, so the name, the server path and the threading model all have to
    // survive.
    EXPECT_EQ(StringValue(filterClassKey, nullptr), "Tenvora Filter") << "class keys kept";
    EXPECT_EQ(StringValue(server, nullptr), std::string(path, length));
    EXPECT_EQ(StringValue(server, "ThreadingModel"), "Both");
    EXPECT_EQ(UpdateRegistration(table, module, FALSE), S_OK) << "a second try removes them";
    EXPECT_FALSE(KeyExists(filterClassKey));
  }
  EXPECT_GT(mapperFailures, 0) << "the sweep made the mapper step fail";
}

// A table whose first row fails at one step and whose second is the module's own filter.
constexpr CLSID CLSID_FirstRow = {0x6a4e1f00, 0x2222, 0x4333, {1, 2, 3, 4, 5, 6, 7, 8}};

// A setup record the mapper refuses (it has no name).
const FilterSetupRecord unnamedSetup = {&CLSID_FirstRow, nullptr, 0, 0, nullptr};

TEST_F(RegistrationPathsTest, TheFirstFailingRowEndsEachStep) {
  // Well past the 259 characters that fit a class key value.
  const std::u16string longName(300, u'n');
  const FactoryEntry& gate = table.rows[0];
  // The two cases show the order of the steps. Class keys are written for the whole table first,
  // so a failure there keeps the second row's keys from being written. A refusal by the mapper
  // comes after that step, so the second row's keys exist although its filter was not passed on.
  const struct {
    const char* name;
    FactoryEntry first;
    HRESULT expected;
    bool gateClassKeys;  // the second row's class keys are written
  } cases[] = {
      {"a class name too long for the registry",
       {longName.c_str(), &CLSID_FirstRow, nullptr, nullptr, nullptr},
       HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
       false},
      {"a filter the mapper refuses (no name)",
       {u"First", &CLSID_FirstRow, nullptr, nullptr, &unnamedSetup},
       E_POINTER,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ClearRegistry();
    const FactoryEntry rows[] = {c.first, gate};
    // Borrows the module's own filter step, so the rows go through the real mapper code.
    const FactoryTable twoRows = {rows, 2, table.registerFilters};
    EXPECT_EQ(UpdateRegistration(twoRows, module, TRUE), c.expected);
    EXPECT_EQ(KeyExists(filterClassKey), c.gateClassKeys);
    EXPECT_EQ(testing_support::FoundByAudioInput(), 0)
        << "the gate's record never reached the mapper";
  }
}

// Every class the runtime's filter mapper lists, whatever its pins take.
std::vector<CLSID> MapperClasses() {
  // If the mapper cannot be created or enumerated, the list comes back empty.
  std::vector<CLSID> classes;
  ComPtr<IFilterMapper> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              mapper.put_void()))) {
    return classes;
  }
  ComPtr<IEnumRegFilters> filters;
  // A merit floor of 0, FALSE for the flags and null ids for the types put no condition on the
  // filters listed.
  if (FAILED(mapper->EnumMatchingFilters(filters.put(), 0, FALSE, GUID_NULL, GUID_NULL, FALSE,
                                         FALSE, GUID_NULL, GUID_NULL))) {
    return classes;
  }
  REGFILTER* filter = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
    classes.push_back(filter->Clsid);
    // The caller owns the record that Next hands out and must return it to the task allocator; the
    // class id has been copied by then.
    CoTaskMemFree(filter);
  }
  return classes;
}

TEST_F(RegistrationPathsTest, TheMapperListsExactlyTheRowsWithASetupRecord) {
  // A class that is no filter (a property page, say) between two rows that are filters.
  constexpr CLSID CLSID_PageRow = {0x6a4e1f01, 0x2222, 0x4333, {1, 2, 3, 4, 5, 6, 7, 9}};
  // Its merit, 0x00600000 or 6291456, is above the 2097151 of the module's filter, so the mapper
  // lists it first although it is the last row of the table.
  const FilterSetupRecord secondFilter = {&CLSID_FirstRow, u"Second", 0x00600000, 2, setup.pins};
  // The row without a setup record stands in the middle, so a loop that stopped at it instead of
  // skipping it would lose the second filter.
  const FactoryEntry rows[] = {
      table.rows[0],
      {u"Page", &CLSID_PageRow, nullptr, nullptr, nullptr},
      {u"Second", &CLSID_FirstRow, nullptr, nullptr, &secondFilter},
  };
  const FactoryTable three = {rows, 3, table.registerFilters};
  ASSERT_EQ(UpdateRegistration(three, module, TRUE), S_OK);
  // The text form of the page's class id: the last eight bytes are split two and six, so 1, 2
  // becomes 0102 and 3, 4, 5, 6, 7, 9 becomes 030405060709.
  const std::string pageKey = "CLSID\\{6A4E1F01-2222-4333-0102-030405060709}";
  EXPECT_EQ(StringValue(pageKey, nullptr), "Page") << "every row gets its class keys";
  EXPECT_EQ(StringValue(pageKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(MapperClasses(), (std::vector<CLSID>{CLSID_FirstRow, CLSID_TenvoraFilter}))
      << "the mapper lists the two filters (higher merit first), the page not";

  // The same table is used to undo the registration, so the row without a setup record has to be
  // passed over by the mapper step here as well while its class keys are removed.
  ASSERT_EQ(UpdateRegistration(three, module, FALSE), S_OK);
  EXPECT_FALSE(KeyExists(pageKey));
  EXPECT_FALSE(KeyExists(filterClassKey));
  EXPECT_EQ(MapperClasses(), std::vector<CLSID>{}) << "nothing is left behind";
}

TEST_F(RegistrationPathsTest, ClassKeyValuesUpToTheRegistrysLimit) {
  // The limit includes the terminating null: 259 characters and the null fill 260 bytes, and one
  // character more no longer fits. Plain letters are used so that one character is one byte.
  const struct {
    const char* name;
    size_t length;
    HRESULT expected;
  } cases[] = {
      {"259 characters: the longest that fits", 259, S_OK},
      {"260 characters", 260, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ClearRegistry();
    const std::u16string name(c.length, u'v');
    EXPECT_EQ(
        WriteClassKeys(CLSID_TenvoraFilter, name.c_str(), u"module.ax", u"Both", u"InprocServer32"),
        c.expected);
    if (c.expected == S_OK) {
      // The longest value must come back whole, which rules out silent truncation at the boundary.
      EXPECT_EQ(StringValue(filterClassKey, nullptr), std::string(c.length, 'v'));
    }
  }
}

TEST_F(RegistrationPathsTest, AModuleWhosePathDoesNotFitRegistersNothing) {
  // A copy of the module in a folder deep enough that its path passes the 260-byte buffer.
  const auto original = std::filesystem::path(testing_support::ModulePath());
  // The long path is built under one folder of its own, so removing that folder at the end takes
  // the whole nest with it.
  auto folder = std::filesystem::temp_directory_path() / "tenvora-long-path";
  while (folder.string().size() < 300) folder /= "a-rather-long-folder-name";
  std::filesystem::create_directories(folder);
  const auto copy = folder / "Tenvora.ax";
  // Overwriting lets the test run again after an earlier run that stopped before its cleanup.
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
  HMODULE deep = LoadLibraryA(copy.c_str());
  ASSERT_NE(deep, nullptr);
  // The function is fetched from the copy, so it registers the copy's long path and not that of
  // the module loaded by the fixture.
  auto registerServer = ProcAddress<DllRegisterServerFunction>(deep, "DllRegisterServer");
  EXPECT_EQ(registerServer(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  // The path has to be found too long before the first key is written, or a class key without a
  // server would be left behind.
  EXPECT_FALSE(KeyExists(filterClassKey));
  // Unloaded before its file is deleted, because a loaded module can keep its file in use.
  FreeLibrary(deep);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "tenvora-long-path");
}

TEST_F(RegistrationPathsTest, DeleteKeyTreeEndsEvenWhenASubkeyStays) {
  // An empty path would name the root itself, so it is refused rather than treated as a tree to
  // delete. A key that does not exist counts as already deleted.
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, ""), E_FAIL);
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "NoSuchKey"), S_OK);
  // Creating a nested path also creates the keys above it, so these three calls build Tree with
  // children A, B and C, two of which have a child of their own.
  for (const char* path : {"Tree\\A\\One", "Tree\\B", "Tree\\C\\Two"}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Makes the key refuse deletion. A loop that kept deleting the first subkey until none was left
  // would meet A again and again and not end.
  runtime::KeepRegistryKey("Tree\\A", true);
  // The answer is S_OK although a key stayed, so success does not prove that the tree is gone. The
  // child of the kept key is still removed.
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  EXPECT_TRUE(KeyExists("Tree\\A")) << "the key that could not go stays";
  EXPECT_FALSE(KeyExists("Tree\\A\\One"));
  runtime::KeepRegistryKey("Tree\\A", false);
  // With the hold lifted, a second call finishes what the first one left.
  EXPECT_EQ(DeleteKeyTree(HKEY_CLASSES_ROOT, "Tree"), S_OK);
  EXPECT_FALSE(KeyExists("Tree"));
}

// Mappers that record their calls and answer from a script.
class RecordingMapper : public IFilterMapper, public IFilterMapper2 {
 public:
  // Refuses every interface, so the code under test has to work with the mapper pointer it was
  // given.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers with no count behind them: the tests keep the mapper on the stack, so a release
  // must not destroy it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE RegisterFilter(CLSID, LPCWSTR name, DWORD merit) override {
    calls.push_back("RegisterFilter " + Narrow(name) + " " + std::to_string(merit));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterFilterInstance(CLSID, LPCWSTR, CLSID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RegisterPin(CLSID, LPCWSTR name, BOOL, BOOL output, BOOL, BOOL, CLSID,
                                        LPCWSTR to) override {
    // Logged before the scripted answer is returned, so a failing call still appears in the log.
    calls.push_back("RegisterPin " + Narrow(name) + (output ? " out " : " in ") + Narrow(to));
    return pinAnswer;
  }
  HRESULT STDMETHODCALLTYPE RegisterPinType(CLSID, LPCWSTR name, CLSID major, CLSID) override {
    calls.push_back("RegisterPinType " + Narrow(name) +
                    (major == MEDIATYPE_Audio ? " audio" : " ?"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterFilter(CLSID) override {
    calls.push_back("UnregisterFilter");
    return unregisterAnswer;
  }
  HRESULT STDMETHODCALLTYPE UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumRegFilters**, DWORD, BOOL, CLSID, CLSID, BOOL,
                                                BOOL, CLSID, CLSID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  // The newer interface's overload logs a different name, which lets a test tell which of the two
  // interfaces was used. Both overloads share one scripted answer.
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override {
    calls.push_back("UnregisterFilter2");
    return unregisterAnswer;
  }
  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID, LPCWSTR name, IMoniker**, const CLSID*,
                                           LPCOLESTR, const REGFILTER2* r) override {
    // Records the version, the merit and the number of pins, because here the pins travel inside
    // the record instead of in calls of their own.
    calls.push_back("RegisterFilter2 " + Narrow(name) + " v" + std::to_string(r->dwVersion) + " " +
                    std::to_string(r->dwMerit) + " pins " + std::to_string(r->cPins));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD,
                                                const GUID*, const REGPINMEDIUM*, const CLSID*,
                                                BOOL, BOOL, DWORD, const GUID*, const REGPINMEDIUM*,
                                                const CLSID*) override {
    return E_NOTIMPL;
  }

  // Cuts each 16-bit unit down to a char, which is right for the plain ASCII names used here. The
  // text must not be null, as its length is found by reading up to the terminator.
  static std::string Narrow(LPCWSTR text) { return std::string(text, text + WideLength(text)); }
  static size_t WideLength(LPCWSTR text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
  }

  std::vector<std::string> calls;
  // By default the mapper behaves as if the filter had not been registered, which is what a first
  // registration meets.
  HRESULT unregisterAnswer = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HRESULT pinAnswer = S_OK;
};

TEST_F(RegistrationPathsTest, TheOlderMapperIsToldPinByPin) {
  RecordingMapper mapper;
  EXPECT_EQ(RegisterWithMapper(&setup, &mapper, TRUE), S_OK);
  // An old entry is removed first, and the "not found" answer to that does not stop the
  // registration. The filter must come before its pins, and a pin before its types. The number is
  // the merit in decimal, 0x1FFFFF.
  const std::vector<std::string> expected = {
      "UnregisterFilter",
      "RegisterFilter Tenvora Filter 2097151",
      "RegisterPin Input in Output",
      "RegisterPinType Input audio",
      "RegisterPin Output out Input",
      "RegisterPinType Output audio",
  };
  EXPECT_EQ(mapper.calls, expected);
  mapper.calls.clear();
  // The first pin now fails, so the log ends after the unregistration, the filter and that pin: 3
  // calls, with no type and no second pin.
  mapper.pinAnswer = E_OUTOFMEMORY;
  EXPECT_EQ(RegisterWithMapper(&setup, &mapper, TRUE), E_OUTOFMEMORY);
  EXPECT_EQ(mapper.calls.size(), 3u) << "the first failure ends the routine";
  // Without a setup record there is nothing to register, and S_FALSE says so without being a
  // failure.
  EXPECT_EQ(RegisterWithMapper(nullptr, &mapper, TRUE), S_FALSE);
}

TEST_F(RegistrationPathsTest, UnregisteringWhatTheMapperDoesNotKnowSucceeds) {
  // Of the failures tried, only 0x80070002, the HRESULT form of ERROR_FILE_NOT_FOUND, is turned
  // into success. Access denied passes through unchanged, since the filter may then still be
  // registered.
  const struct {
    const char* name;
    bool newer;
    HRESULT unregisterAnswer;
    HRESULT expected;
  } cases[] = {
      {"newer mapper, not registered", true, static_cast<HRESULT>(0x80070002u), S_OK},
      {"newer mapper, registered", true, S_OK, S_OK},
      {"newer mapper, refused", true, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"older mapper, not registered", false, static_cast<HRESULT>(0x80070002u), S_OK},
      {"older mapper, registered", false, S_OK, S_OK},
      {"older mapper, refused", false, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
       HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingMapper mapper;
    mapper.unregisterAnswer = c.unregisterAnswer;
    // The recording class implements both interfaces, so the same object converts to whichever one
    // the chosen routine takes.
    EXPECT_EQ(c.newer ? RegisterWithMapper2(&setup, &mapper, FALSE)
                      : RegisterWithMapper(&setup, &mapper, FALSE),
              c.expected);
    EXPECT_EQ(mapper.calls.size(), 1u) << "only the unregistration";
  }
}

TEST_F(RegistrationPathsTest, TheNewerMapperGetsOneVersionOneRecord) {
  RecordingMapper mapper;
  EXPECT_EQ(RegisterWithMapper2(&setup, &mapper, TRUE), S_OK);
  // Two calls do what takes the older mapper six: the old entry is removed, then one version 1
  // record carries both pins.
  EXPECT_EQ(mapper.calls,
            (std::vector<std::string>{"UnregisterFilter2",
                                      "RegisterFilter2 Tenvora Filter v1 2097151 pins 2"}));
  mapper.calls.clear();
  EXPECT_EQ(RegisterWithMapper2(&setup, &mapper, FALSE), S_OK) << "0x80070002 counts as success";
  // Replaces the default "not found" answer, so the same call that just succeeded now has to hand
  // the mapper's error on.
  mapper.unregisterAnswer = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegisterWithMapper2(&setup, &mapper, FALSE), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(RegisterWithMapper2(nullptr, &mapper, TRUE), S_FALSE);
}

}  // namespace
}  // namespace tenvora
