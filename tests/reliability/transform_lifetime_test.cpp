// Many whole lives of the audio transform, created through the loaded module's class factory
// each time and driven with test samples: types set, a lead-in dropped, samples passed and
// taken, one left waiting for a flush, one left waiting at the release; where the platform has
// an attribute store, the threshold set through it and the store let go last. 1000 cycles natively,
// 100 under Wine; at the end no sample or type is referenced and the module may unload.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/media_foundation.h"
#include "tenvora/silence_gate.h"
#include "tests/support/leak_check.h"
#include "tests/support/mf_doubles.h"
#include "tests/support/module_path.h"

namespace tenvora {
namespace {

using testing_support::liveMfDoubles;
using testing_support::MakePcmType;
using testing_support::TestSample;

#if defined(_WIN32)
constexpr int cycles = 100;
#else
constexpr int cycles = 1000;
#endif

class TransformLifetimeTest : public testing_support::LeakCheckedTest {};

// One life; S_OK when every step answered as it should.
HRESULT TransformLife(IClassFactory* factory) {
  ComPtr<IMFTransform> transform;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IMFTransform, transform.put_void());
  if (FAILED(hr)) return hr;
  ComPtr<ISilenceGateControl> control;
  if (FAILED(hr = transform.As(IID_ISilenceGateControl, &control))) return hr;
  auto type = MakePcmType(16, 1, 8000);
  if (FAILED(hr = transform->SetInputType(0, type.get(), 0))) return hr;
  if (FAILED(hr = transform->SetOutputType(0, type.get(), 0))) return hr;
  // The store is a face of the transform: held, it keeps the transform alive.
  ComPtr<IMFAttributes> store;
  if (transform->GetAttributes(store.put()) == S_OK) {
    if (FAILED(hr = store->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 100))) return hr;
  } else {
    LONG threshold = 100;
    control->SetThreshold(&threshold);
  }
  std::vector<std::unique_ptr<TestSample>> samples;
  int passed = 0;
  for (uint8_t level : {0, 50, 200, 0, 0}) {
    samples.push_back(std::make_unique<TestSample>(std::vector<uint8_t>{0, 0, level, 0}, 0, 1));
    if (FAILED(hr = transform->ProcessInput(0, samples.back().get(), 0))) return hr;
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    DWORD status = 0;
    if (transform->ProcessOutput(0, 1, &buffer, &status) == S_OK) {
      ++passed;
      buffer.pSample->Release();
    }
  }
  if (passed != 3) return E_FAIL;
  // One waits for a flush, one is still waiting when the transform goes.
  samples.push_back(std::make_unique<TestSample>(std::vector<uint8_t>{1, 0}, 0, 1));
  transform->ProcessInput(0, samples.back().get(), 0);
  transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  samples.push_back(std::make_unique<TestSample>(std::vector<uint8_t>{1, 0}, 0, 1));
  transform->ProcessInput(0, samples.back().get(), 0);
  control.reset();
  transform.reset();
  if (store && samples.back()->RefCount() == 0) return E_UNEXPECTED;
  store.reset();
  for (const auto& sample : samples) {
    if (sample->RefCount() != 0) return E_UNEXPECTED;
  }
  return S_OK;
}

TEST_F(TransformLifetimeTest, CreateDriveAndReleaseAgainAndAgain) {
  const int doublesAtStart = liveMfDoubles.load();
  HMODULE module = LoadLibraryA(testing_support::ModulePath().c_str());
  ASSERT_NE(module, nullptr);
  auto getClassObject = ProcAddress<DllGetClassObjectFunction>(module, "DllGetClassObject");
  auto canUnloadNow = ProcAddress<DllCanUnloadNowFunction>(module, "DllCanUnloadNow");
  for (int i = 0; i < cycles; ++i) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TenvoraAudioTransform, IID_IClassFactory, factory.put_void()),
              S_OK);
    ASSERT_EQ(TransformLife(factory.get()), S_OK) << "cycle " << i;
  }
  EXPECT_EQ(canUnloadNow(), S_OK) << "nothing of the module lives";
  EXPECT_EQ(liveMfDoubles.load(), doublesAtStart) << "no type left referenced";
  FreeLibrary(module);
}

}  // namespace
}  // namespace tenvora
