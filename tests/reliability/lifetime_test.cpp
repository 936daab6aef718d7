// Many whole lives of the filter, created through the loaded module's class factory each time:
// 1000 cycles natively, 100 under Wine. At the end nothing lives, the module may unload, and
// the process has not grown.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>

#include <fstream>
#endif

#include "tests/support/filter_lifetime.h"
#include "tests/support/leak_check.h"
#include "tests/support/module_path.h"

namespace tenvora {
namespace {

// AddressSanitizer keeps freed memory in quarantine, so only a plain build can watch it.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TENVORA_WATCH_MEMORY 1
#endif

#if defined(_WIN32)
constexpr int cycles = 100;
#else
constexpr int cycles = 1000;
#endif

#if defined(TENVORA_WATCH_MEMORY)
// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

class LifetimeTest : public testing_support::LeakCheckedTest {};

TEST_F(LifetimeTest, BuildRunStopAndTearDownAgainAndAgain) {
  HMODULE module = LoadLibraryA(testing_support::ModulePath().c_str());
  ASSERT_NE(module, nullptr);
  auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
  auto canUnloadNow = ProcAddress<DllCanUnloadNowFunction>(module, "DllCanUnloadNow");
  auto cycle = [&] {
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_TenvoraFilter, IID_IClassFactory, factory.put_void());
    if (SUCCEEDED(hr)) hr = testing_support::FilterLifetime(factory.get());
    return hr;
  };
#if defined(TENVORA_WATCH_MEMORY)
  for (int i = 0; i < 50; ++i) ASSERT_EQ(cycle(), S_OK);  // warm up the allocators
  const long before = ResidentKiB();
#endif
  for (int i = 0; i < cycles; ++i) {
    ASSERT_EQ(cycle(), S_OK) << "cycle " << i;
  }
  EXPECT_EQ(canUnloadNow(), S_OK) << "nothing of the module lives";
#if defined(TENVORA_WATCH_MEMORY)
  EXPECT_LT(ResidentKiB() - before, 2048) << "memory is flat across " << cycles << " cycles";
#endif
  RecordProperty("cycles", cycles);
  FreeLibrary(module);
}

}  // namespace
}  // namespace tenvora
