// The built module's self-registration, through its exports, against the platform's registry
// and filter mapper (the runtime's natively, Wine's on Windows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"
#include "tests/support/probe.h"
#include "tests/support/registration_checks.h"

namespace tenvora {
namespace {

using testing_support::filterClassKey;
using testing_support::FoundByAudioInput;
using testing_support::KeyExists;
using testing_support::StringValue;

// Loads the built module, takes its registration functions from its export table, and checks what
// they write by reading the registry, querying the filter mapper and creating the filter through
// COM. The fixture keeps the module loaded for the whole test and unregisters it afterwards, so
// each test starts from an unregistered class. Objects made from the module have to be released
// inside the test body, because TearDown unloads the code they run on. On Windows a further test
// reads the version resources of the files beside the module.
class RegistrationTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    module = LoadLibraryA(testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    registerServer = ProcAddress<DllRegisterServerFunction>(module, "DllRegisterServer");
    unregisterServer = ProcAddress<DllUnregisterServerFunction>(module, "DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    // The path as the system reports it, which is what InprocServer32 has to hold. The returned
    // length leaves out the terminating null.
    modulePath.assign(path, length);
  }
  void TearDown() override {
    // Runs after a failed test too, so keys and filter entries do not stay behind for the next
    // one.
    unregisterServer();
    // COM keeps its own hold on a module it loaded for CoCreateInstance. This lets it drop that
    // hold before the fixture gives up its own.
    CoFreeUnusedLibraries();
    FreeLibrary(module);
    LeakCheckedTest::TearDown();
  }

  HMODULE module = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllUnregisterServerFunction unregisterServer = nullptr;
  std::string modulePath;
};

TEST_F(RegistrationTest, RegistersTheClassKeysAndTheFilterAndRemovesThemAgain) {
  const std::string server = std::string(filterClassKey) + "\\InprocServer32";
  // The second round registers over the first: the values must be the same and the mapper must
  // still list one filter, not two.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first registration" : "registering again");
    ASSERT_EQ(registerServer(), S_OK);
    // A null value name reads the key's default value.
    EXPECT_EQ(StringValue(filterClassKey, nullptr), "Tenvora Filter");
    EXPECT_EQ(StringValue(server, nullptr), modulePath);
    EXPECT_EQ(StringValue(server, "ThreadingModel"), "Both");
    EXPECT_EQ(FoundByAudioInput(), 1) << "one filter registration";
  }

  // Keys others added below the class key go with it.
  HKEY extra = nullptr;
  // Creates both levels, Extra and Deeper, so the removal has to work through nested subkeys.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                          (std::string(filterClassKey) + "\\Extra\\Deeper").c_str(), &extra),
            ERROR_SUCCESS);
  RegCloseKey(extra);

  EXPECT_EQ(unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(filterClassKey));
  EXPECT_EQ(FoundByAudioInput(), 0);
  EXPECT_EQ(unregisterServer(), S_OK) << "unregistering what is not registered succeeds";
}

TEST_F(RegistrationTest, ApplicationsCreateTheFilterThroughTheRegistry) {
  ASSERT_EQ(registerServer(), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.put_void()),
            S_OK);
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(filter.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 10;
  // S_FALSE is a success code too, so the exact comparison is needed to tell it from S_OK.
  EXPECT_EQ(control->SetThreshold(&threshold), S_FALSE);
  control.reset();
  filter.reset();

  testing_support::Outer outer;
  // With an outer object COM allows only IID_IUnknown to be asked for. The pointer returned is the
  // inner object's own IUnknown, which keeps a count separate from the outer's.
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  IBaseFilter* face = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&face)), S_OK);
  EXPECT_EQ(outer.RefCount(), 1) << "the aggregated filter's faces count on the outer object";
  face->Release();
  // The last reference to the inner object, so its count drops to 0 here, while outer is still in
  // scope.
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(RegistrationTest, TheFiltersOwnSetupRegistersNothing) {
  HRESULT hr = S_OK;
  ComPtr<IClassFactory> factory;
  auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
  // Goes straight to the module's export, so the filter can be created although nothing is
  // registered.
  ASSERT_EQ(getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void()), S_OK);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAMovieSetup, setup.put_void()), S_OK);
  hr = setup->Register();
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  EXPECT_FALSE(KeyExists(filterClassKey));
  EXPECT_EQ(FoundByAudioInput(), 0);
}

#if defined(_WIN32)
// Each shipped file beside the module: its version resource names it and the project version.
TEST_F(RegistrationTest, VersionResourcesNameEachFileAndItsVersion) {
  // Keeps the separator: "C:\a\b.ax" gives "C:\a\". Without a separator, npos + 1 wraps to 0 and
  // the folder is empty.
  const std::string folder = modulePath.substr(0, modulePath.find_last_of("\\/") + 1);
  for (const char* name : {"Tenvora.ax", "tenvora-gate.exe"}) {
    SCOPED_TRACE(name);
    const std::string path = folder + name;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << path << " has no version resource";
    std::vector<BYTE> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    // Will point into data rather than to memory of its own, so it is not freed and is valid only
    // while data lives.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The project's version, given to this test by the build as it is to the resource.
    EXPECT_EQ(fixed->dwFileVersionMS, (TENVORA_VERSION_MAJOR << 16) | TENVORA_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, (TENVORA_VERSION_PATCH << 16) | TENVORA_VERSION_TWEAK);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    // Reads one string from the 040904b0 table. A field that is absent comes back as "<missing>",
    // so the comparison fails with a readable message instead of reading through a null pointer.
    const auto text = [&](const char* field) {
      char* value = nullptr;
      const std::string key = std::string("\\StringFileInfo\\040904b0\\") + field;
      if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) {
        return std::string("<missing>");
      }
      return std::string(value);
    };
    EXPECT_EQ(text("OriginalFilename"), name);
    EXPECT_EQ(text("FileVersion"), TENVORA_VERSION);
    EXPECT_EQ(text("ProductVersion"), TENVORA_VERSION);
  }
}
#endif

}  // namespace
}  // namespace tenvora
