// The built module, loaded the way the platform loads an in-process server.
#include <gtest/gtest.h>

#include "platform/media.h"
#include "platform/win32.h"
#include "tests/support/module_path.h"

namespace {

// An id the module has no class for, used to provoke refusals.
constexpr CLSID CLSID_NotServed = {0x0badc1a5, 0x0000, 0x4000, {0, 1, 2, 3, 4, 5, 6, 7}};

class ModuleExports : public testing::Test {
 protected:
  void SetUp() override {
    // The module is loaded at run time and its functions are looked up by name, so the tests meet
    // what it really exports.
    module = LoadLibraryA(tenvora::testing_support::ModulePath().c_str());
    ASSERT_NE(module, nullptr) << tenvora::testing_support::ModulePath();
    getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
    canUnloadNow = ProcAddress<DllCanUnloadNowFunction>(module, "DllCanUnloadNow");
    // Fatal, because the tests call through these pointers.
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
  }
  void TearDown() override {
    // Null when loading failed, in which case there is nothing to free. The function pointers must
    // not be used after this.
    if (module) {
      EXPECT_TRUE(FreeLibrary(module));
    }
  }

  HMODULE module = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
};

TEST_F(ModuleExports, ExportsItsEntryPointsByPlainName) {
  EXPECT_NE(GetProcAddress(module, "DllMain"), nullptr);
  // The decorated stdcall form of the name must be absent.
  EXPECT_EQ(GetProcAddress(module, "DllGetClassObject@12"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "_ZN7tenvora15liveObjectCountE"), nullptr)
      << "internal names stay hidden";
}

TEST_F(ModuleExports, GetClassObjectRefusesWhatItDoesNotServe) {
  // Its own address serves as a non-null start, so a refusal has to clear it.
  void* out = &out;
  EXPECT_EQ(getClassObject(CLSID_NotServed, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  // The class is unknown here too, yet the interface is what gets refused, so the interface is
  // checked first.
  EXPECT_EQ(getClassObject(CLSID_NotServed, IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject(CLSID_NotServed, IID_IClassFactory, nullptr), E_POINTER);
}

// This test makes no object, so nothing keeps the module loaded.
TEST_F(ModuleExports, CanUnloadWhenNothingLives) { EXPECT_EQ(canUnloadNow(), S_OK); }

}  // namespace
