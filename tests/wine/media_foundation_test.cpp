// The audio transform as a Media Foundation application meets it, after regsvr32: found by
// MFTEnumEx among the audio effects by its type, made by its activation object and driven
// with the platform's own media types, samples and buffers through the contract's cases.
// Run by media_foundation_check between regsvr32 and regsvr32 /u (Registered.*) and after
// (Unregistered.*).
#include "platform/media_foundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/com_ptr.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

namespace {

using tenvora::ComPtr;

const MFT_REGISTER_TYPE_INFO pcm = {MFMediaType_Audio, MFAudioFormat_PCM};
const MFT_REGISTER_TYPE_INFO floating = {MFMediaType_Audio, MFAudioFormat_Float};

class MediaFoundation : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  }
  void TearDown() override {
    MFShutdown();
    CoUninitialize();
  }
  // The activation objects MFTEnumEx lists for `input` that stand for the Tenvora transform.
  int Listed(const MFT_REGISTER_TYPE_INFO& input, ComPtr<IMFActivate>* found = nullptr) {
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_AUDIO_EFFECT, MFT_ENUM_FLAG_ALL, &input, nullptr, &activates,
                        &count),
              S_OK);
    int ours = 0;
    for (UINT32 i = 0; i < count; ++i) {
      GUID clsid = GUID_NULL;
      if (SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
          clsid == CLSID_TenvoraAudioTransform) {
        ++ours;
        if (found != nullptr) *found = ComPtr<IMFActivate>(activates[i]);
      }
      activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return ours;
  }
};

using Registered = MediaFoundation;
using Unregistered = MediaFoundation;

TEST_F(Registered, MFTEnumExListsItAmongAudioEffectsForPcmOnly) {
  EXPECT_EQ(Listed(pcm), 1);
  EXPECT_EQ(Listed(floating), 0);
  LPWSTR name = nullptr;
  MFT_REGISTER_TYPE_INFO* inputs = nullptr;
  MFT_REGISTER_TYPE_INFO* outputs = nullptr;
  UINT32 inputCount = 0, outputCount = 0;
  ASSERT_EQ(MFTGetInfo(CLSID_TenvoraAudioTransform, &name, &inputs, &inputCount, &outputs,
                       &outputCount, nullptr),
            S_OK);
  EXPECT_EQ(std::u16string(name), u"Tenvora Audio Transform");
  ASSERT_EQ(inputCount, 1u);
  ASSERT_EQ(outputCount, 1u);
  EXPECT_EQ(inputs[0].guidSubtype, MFAudioFormat_PCM);
  EXPECT_EQ(outputs[0].guidSubtype, MFAudioFormat_PCM);
  CoTaskMemFree(name);
  CoTaskMemFree(inputs);
  CoTaskMemFree(outputs);
}

ComPtr<IMFMediaType> PcmType(UINT32 bits, UINT32 channels, UINT32 rate, GUID subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
  type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * bits / 8);
  return type;
}

// A platform sample of one memory buffer holding `bytes`.
ComPtr<IMFSample> Sample(const std::vector<uint8_t>& bytes, LONGLONG time, LONGLONG duration) {
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateSample(sample.put()), S_OK);
  EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size() + 1), buffer.put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  buffer->SetCurrentLength(DWORD(bytes.size()));
  sample->AddBuffer(buffer.get());
  sample->SetSampleTime(time);
  sample->SetSampleDuration(duration);
  return sample;
}

std::vector<uint8_t> Bytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  std::vector<uint8_t> bytes(data, data + length);
  buffer->Unlock();
  return bytes;
}

// 16-bit stereo frames with the same value on both channels.
std::vector<uint8_t> Stereo16(std::initializer_list<int16_t> frames) {
  std::vector<uint8_t> bytes;
  for (int16_t value : frames) {
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(uint8_t(uint16_t(value) & 0xFF));
      bytes.push_back(uint8_t(uint16_t(value) >> 8));
    }
  }
  return bytes;
}

TEST_F(Registered, ItsActivationObjectMakesATransformThatGatesThePlatformsSamples) {
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(Listed(pcm, &activate), 1);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.put_void()), S_OK);

  // Types: the platform's own media types, refused and taken.
  auto floatType = PcmType(32, 2, 44100, MFAudioFormat_Float);
  auto type = PcmType(16, 2, 44100, MFAudioFormat_PCM);
  EXPECT_EQ(transform->SetInputType(0, floatType.get(), 0), MF_E_INVALIDMEDIATYPE);
  auto sample = Sample(Stereo16({0}), 0, 10);
  EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  ComPtr<IMFMediaType> offered;
  EXPECT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), S_OK);
  DWORD equal = 0;
  EXPECT_EQ(offered->IsEqual(type.get(), &equal), S_OK) << "the output type is the input type";
  ASSERT_EQ(transform->SetOutputType(0, offered.get(), 0), S_OK);
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(transform->GetAttributes(attributes.put()), S_OK) << "made by mfplat.dll";

  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(transform.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 500;
  ASSERT_EQ(control->SetThreshold(&threshold), S_FALSE);

  struct Step {
    std::vector<uint8_t> bytes;
    bool passed;
  };
  const Step steps[] = {
      {Stereo16({0, 499, -499}), false},
      {Stereo16({-500, 3}), true},
      {Stereo16({0, 0}), true},
  };
  std::vector<ComPtr<IMFSample>> outputs;
  LONGLONG time = 0;
  for (const Step& step : steps) {
    auto input = Sample(step.bytes, time, 1000);
    time += 1000;
    ASSERT_EQ(transform->ProcessInput(0, input.get(), 0), S_OK);
    if (step.passed) {
      EXPECT_EQ(transform->ProcessInput(0, input.get(), 0), MF_E_NOTACCEPTING);
    }
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    EXPECT_EQ(hr, step.passed ? S_OK : MF_E_TRANSFORM_NEED_MORE_INPUT);
    if (buffer.pSample != nullptr) {
      EXPECT_EQ(buffer.pSample, input.get()) << "the sample as it came";
      outputs.push_back(ComPtr<IMFSample>::Adopt(buffer.pSample));
    }
  }
  ASSERT_EQ(outputs.size(), 2u);
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Bytes(outputs[i].get()), steps[i + 1].bytes);
    LONGLONG value = 0;
    EXPECT_EQ(outputs[i]->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, LONGLONG(1000 * (i + 1)));
    EXPECT_EQ(outputs[i]->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, 1000);
  }
  UINT32 discontinuity = 0;
  EXPECT_EQ(outputs[0]->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity), S_OK);
  EXPECT_EQ(discontinuity, 1u);
  UINT64 peaks = 0;
  EXPECT_EQ(outputs[0]->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks), S_OK);
  EXPECT_EQ(peaks, (UINT64(500) << 32) | 500u);
  EXPECT_EQ(outputs[1]->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks), MF_E_ATTRIBUTENOTFOUND);

  // A flush lets a waiting sample go; the stream messages change nothing.
  auto waiting = Sample(Stereo16({1}), time, 1000);
  ASSERT_EQ(transform->ProcessInput(0, waiting.get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
  DWORD status = 0;
  EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(waiting->AddRef(), 2u) << "the flushed sample is no longer held";
  waiting->Release();

  control.reset();
  transform.reset();
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
}

TEST_F(Unregistered, MFTEnumExNoLongerListsIt) {
  EXPECT_EQ(Listed(pcm), 0);
  LPWSTR name = nullptr;
  EXPECT_NE(
      MFTGetInfo(CLSID_TenvoraAudioTransform, &name, nullptr, nullptr, nullptr, nullptr, nullptr),
      S_OK);
  CoTaskMemFree(name);
}

}  // namespace
