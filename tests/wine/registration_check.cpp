// Checks run under Wine between regsvr32 calls: what `regsvr32 Tenvora.ax` left in the
// registry and the filter mapper, and that `regsvr32 /u` took all of it away again.
#include <gtest/gtest.h>

#include "tests/support/probe.h"
#include "tests/support/registration_checks.h"

namespace tenvora {
namespace {

using testing_support::filterClassKey;
using testing_support::FoundByAudioInput;
using testing_support::KeyExists;
using testing_support::StringValue;

class RegistryCheck : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

using Registered = RegistryCheck;
using Unregistered = RegistryCheck;

TEST_F(Registered, ClassKeysNameTheModule) {
  const std::string server = std::string(filterClassKey) + "\\InprocServer32";
  EXPECT_EQ(StringValue(filterClassKey, nullptr), "Tenvora Filter");
  const std::string path = StringValue(server, nullptr);
  ASSERT_GE(path.size(), 10u);
  EXPECT_EQ(path.substr(path.size() - 10), "Tenvora.ax");
  EXPECT_EQ(StringValue(server, "ThreadingModel"), "Both");
}

TEST_F(Registered, TheMapperFindsTheFilterByAnAudioInput) { EXPECT_EQ(FoundByAudioInput(), 1); }

TEST_F(Registered, ApplicationsCreateItPlainAndAggregated) {
  tenvora::ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             filter.put_void()),
            S_OK);
  filter.reset();
  testing_support::Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TenvoraFilter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            S_OK);
  ISilenceGateControl* control = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_ISilenceGateControl, reinterpret_cast<void**>(&control)),
            S_OK);
  EXPECT_EQ(outer.RefCount(), 1);
  control->Release();
  EXPECT_EQ(inner->Release(), 0u);
}

TEST_F(Unregistered, NothingIsLeft) {
  EXPECT_FALSE(KeyExists(filterClassKey));
  EXPECT_EQ(FoundByAudioInput(), 0);
  IBaseFilter* filter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TenvoraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace tenvora
