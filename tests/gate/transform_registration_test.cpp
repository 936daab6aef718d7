// The transform's entry in the platform's transform registry, through fake registry
// functions: what MFTRegister is given, what MFTUnregister is asked, the answers passed on,
// and the module's registration order around the filter mapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/classes.h"
#include "tests/support/leak_check.h"
#include "tests/support/registration_checks.h"

namespace tenvora {
namespace {

using testing_support::FoundByAudioInput;

// Calls UpdateTransformRegistration directly, and UpdateModuleRegistration with the module's
// factory table, against two fake registry functions. Both fakes write their arguments into the
// one global record, calls, and answer with the codes a test has stored there. A test therefore
// sets the answers first, makes the call, then reads the record. The fixture clears the record
// before each test and unregisters the module after it, and FoundByAudioInput shows whether the
// filter itself is registered.
constexpr HRESULT accessDenied = static_cast<HRESULT>(0x80070005u);

// What the fake registry functions were called with, and what they answer.
struct Calls {
  // Both fakes append here, so one comparison checks which functions ran, how often and in what
  // sequence.
  std::vector<std::string> order;
  CLSID clsid = GUID_NULL;
  GUID category = GUID_NULL;
  std::u16string name;
  // Starts at a value no test expects, so a 0 seen later must have come from FakeRegister.
  UINT32 flags = 99;
  std::vector<MFT_REGISTER_TYPE_INFO> inputs, outputs;
  // Starts true for the same reason: only a call that passed no attributes turns it false.
  bool attributes = true;
  HRESULT registerAnswer = S_OK;
  HRESULT unregisterAnswer = S_OK;
};
// Global because the fakes are plain function pointers and get no context argument.
Calls calls;

HRESULT WINAPI FakeRegister(CLSID clsid, GUID category, LPWSTR name, UINT32 flags,
                            UINT32 inputCount, MFT_REGISTER_TYPE_INFO* inputs, UINT32 outputCount,
                            MFT_REGISTER_TYPE_INFO* outputs, IMFAttributes* attributes) {
  calls.order.push_back("register");
  calls.clsid = clsid;
  calls.category = category;
  calls.name = name;
  calls.flags = flags;
  // Copies the entries, so the tests can examine them after the caller's array is gone.
  calls.inputs.assign(inputs, inputs + inputCount);
  calls.outputs.assign(outputs, outputs + outputCount);
  calls.attributes = attributes != nullptr;
  return calls.registerAnswer;
}

HRESULT WINAPI FakeUnregister(CLSID clsid) {
  calls.order.push_back("unregister");
  calls.clsid = clsid;
  return calls.unregisterAnswer;
}

const MediaFoundationServices fakeRegistry = {nullptr, nullptr, FakeRegister, FakeUnregister};

class TransformRegistrationTest : public testing_support::LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    // Also puts both answers back to S_OK, so a failure set by one test does not reach the next.
    calls = Calls();
  }
  void TearDown() override {
    // Passes empty services rather than the fakes, so a failing unregisterAnswer left by the test
    // cannot stop the filter's removal.
    UpdateModuleRegistration(moduleFactoryTable, MediaFoundationServices{}, FALSE);
    LeakCheckedTest::TearDown();
  }
};

TEST_F(TransformRegistrationTest, ListsTheTransformAsAnAudioEffectForPcmInAndOut) {
  ASSERT_EQ(UpdateTransformRegistration(gateTransformSetup, fakeRegistry, TRUE), S_OK);
  EXPECT_EQ(calls.clsid, CLSID_TenvoraAudioTransform);
  EXPECT_EQ(calls.category, MFT_CATEGORY_AUDIO_EFFECT);
  EXPECT_EQ(calls.name, u"Tenvora Audio Transform");
  EXPECT_EQ(calls.flags, 0u) << "synchronous";
  EXPECT_FALSE(calls.attributes);
  for (const auto* types : {&calls.inputs, &calls.outputs}) {
    ASSERT_EQ(types->size(), 1u);
    EXPECT_EQ((*types)[0].guidMajorType, MFMediaType_Audio);
    EXPECT_EQ((*types)[0].guidSubtype, MFAudioFormat_PCM);
  }
  ASSERT_EQ(UpdateTransformRegistration(gateTransformSetup, fakeRegistry, FALSE), S_OK);
  EXPECT_EQ(calls.order, (std::vector<std::string>{"register", "unregister"}));
}

TEST_F(TransformRegistrationTest, PassesTheRegistrysFailuresOnButNotANothingToRemove) {
  struct Case {
    const char* name;
    BOOL registering;
    HRESULT answer;
    HRESULT expected;
  };
  const Case cases[] = {
      {"register refused", TRUE, accessDenied, accessDenied},
      {"unregister refused", FALSE, accessDenied, accessDenied},
      {"not registered", FALSE, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets both answers alike, so c.registering alone decides which fake supplies the code.
    calls.registerAnswer = calls.unregisterAnswer = c.answer;
    EXPECT_EQ(UpdateTransformRegistration(gateTransformSetup, fakeRegistry, c.registering),
              c.expected);
  }
}

TEST_F(TransformRegistrationTest, WithoutATransformRegistryTheFilterStillRegisters) {
  ASSERT_EQ(UpdateModuleRegistration(moduleFactoryTable, MediaFoundationServices{}, TRUE), S_OK);
  EXPECT_EQ(FoundByAudioInput(), 1);
  EXPECT_EQ(UpdateModuleRegistration(moduleFactoryTable, MediaFoundationServices{}, FALSE), S_OK);
  EXPECT_EQ(FoundByAudioInput(), 0);
}

TEST_F(TransformRegistrationTest, AFailedTransformRegistrationFailsTheModulesAndRemovalKeepsOrder) {
  calls.registerAnswer = E_FAIL;
  // The module reports the transform's failure, yet the filter is not rolled back: it is still
  // found below.
  EXPECT_EQ(UpdateModuleRegistration(moduleFactoryTable, fakeRegistry, TRUE), E_FAIL);
  // A transform that cannot be removed leaves the filter registered too, for another try.
  calls.unregisterAnswer = E_FAIL;
  EXPECT_EQ(UpdateModuleRegistration(moduleFactoryTable, fakeRegistry, FALSE), E_FAIL);
  EXPECT_EQ(FoundByAudioInput(), 1);
  calls.unregisterAnswer = S_OK;
  EXPECT_EQ(UpdateModuleRegistration(moduleFactoryTable, fakeRegistry, FALSE), S_OK);
  EXPECT_EQ(FoundByAudioInput(), 0);
  // The filter's own steps do not appear here. One failed registration, one refused removal and
  // one that succeeds give three entries.
  EXPECT_EQ(calls.order, (std::vector<std::string>{"register", "unregister", "unregister"}));
}

}  // namespace
}  // namespace tenvora
