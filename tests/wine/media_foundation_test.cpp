// The audio transform as a Media Foundation application meets it, after regsvr32: found by
// MFTEnumEx among the audio effects by its type, made by its activation object and driven
// with the platform's own media types, samples and buffers through the contract's cases.
// And in the platform's own pipeline: the Source Reader reading a WAV file, the transform, the
// WAVE sink writing one. Run by media_foundation_check between regsvr32 and regsvr32 /u
// (Registered.*) and after (Unregistered.*).
#include "platform/media_foundation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/com_class.h"
#include "kit/com_ptr.h"
#include "platform/media_foundation_pipeline.h"
#include "platform/win32.h"
#include "tenvora/silence_gate.h"

namespace {

using tenvora::ComPtr;

// These two types are the input filters given to Listed: PCM, which must find the transform, and
// float, which must not.
const MFT_REGISTER_TYPE_INFO pcm = {MFMediaType_Audio, MFAudioFormat_PCM};
const MFT_REGISTER_TYPE_INFO floating = {MFMediaType_Audio, MFAudioFormat_Float};

// Gives each test its own COM and Media Foundation start. A test's local ComPtrs are destroyed
// when its body returns, so before TearDown shuts the platform down under them.
class MediaFoundation : public testing::Test {
 protected:
  void SetUp() override {
    // CoInitialize answers S_FALSE, a success, where COM is already initialized on this thread, so
    // any success code is taken.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  }
  void TearDown() override {
    // The reverse of SetUp: the platform goes down while COM is still initialized.
    MFShutdown();
    CoUninitialize();
  }
  // The activation objects MFTEnumEx lists for `input` that stand for the Tenvora transform.
  int Listed(const MFT_REGISTER_TYPE_INFO& input, ComPtr<IMFActivate>* found = nullptr) {
    // MFTEnumEx allocates this array and hands the caller one reference per entry. The loop
    // releases the entries and CoTaskMemFree the array, whether or not an entry is ours.
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    // The null output type asks for any output, so only the input type and the category narrow the
    // list.
    EXPECT_EQ(MFTEnumEx(MFT_CATEGORY_AUDIO_EFFECT, MFT_ENUM_FLAG_ALL, &input, nullptr, &activates,
                        &count),
              S_OK);
    int ours = 0;
    for (UINT32 i = 0; i < count; ++i) {
      GUID clsid = GUID_NULL;
      // Entries are told apart by class id, so other audio effects installed on the machine do not
      // disturb the count.
      if (SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) &&
          clsid == CLSID_TenvoraAudioTransform) {
        ++ours;
        // The loop releases this entry just below, so the pointer kept for the caller needs a
        // reference of its own. Where ProcessOutput hands a reference over, the tests use Adopt
        // instead.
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

// Checks the registration from both sides: the enumeration must match PCM and pass over float, and
// the registered record must hold one PCM type in each direction, which is why float finds
// nothing.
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
  // The platform's wide characters are char16_t here, so the name is compared as a u16string and
  // not as a wstring.
  EXPECT_EQ(std::u16string(name), u"Tenvora Audio Transform");
  ASSERT_EQ(inputCount, 1u);
  ASSERT_EQ(outputCount, 1u);
  EXPECT_EQ(inputs[0].guidSubtype, MFAudioFormat_PCM);
  EXPECT_EQ(outputs[0].guidSubtype, MFAudioFormat_PCM);
  // MFTGetInfo allocates the name and both type arrays for the caller to free.
  CoTaskMemFree(name);
  CoTaskMemFree(inputs);
  CoTaskMemFree(outputs);
}

// The subtype is the caller's, so this also makes the float type that the transform must refuse.
ComPtr<IMFMediaType> PcmType(UINT32 bits, UINT32 channels, UINT32 rate, GUID subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
  type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
  // Both sizes follow from the other fields: 16 bits and 2 channels give blocks of 4 bytes, and at
  // 44100 Hz 176400 bytes a second.
  type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
  type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * bits / 8);
  return type;
}

// A platform sample of one memory buffer holding `bytes`.
ComPtr<IMFSample> Sample(const std::vector<uint8_t>& bytes, LONGLONG time, LONGLONG duration) {
  // Times and durations are in the platform's units of 100 ns. The values pass through as they
  // are, so tests can use small round numbers.
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateSample(sample.put()), S_OK);
  // One byte more than the data, so that an empty vector still asks for a buffer of some size.
  EXPECT_EQ(MFCreateMemoryBuffer(DWORD(bytes.size() + 1), buffer.put()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  // A new buffer has a current length of 0 however much was copied into it. Without this call the
  // transform would see no audio.
  buffer->SetCurrentLength(DWORD(bytes.size()));
  sample->AddBuffer(buffer.get());
  sample->SetSampleTime(time);
  sample->SetSampleDuration(duration);
  return sample;
}

// A sample may hold several buffers, so they are joined into one first. The bytes are copied out
// before Unlock, as the pointer holds only while the buffer is locked.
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
  // Low byte first, as WAV and PCM samples have it. The cast to uint16_t keeps the bit pattern of
  // negative values: -500 is 0xFE0C and goes in as 0C FE for each channel.
  std::vector<uint8_t> bytes;
  for (int16_t value : frames) {
    for (int channel = 0; channel < 2; ++channel) {
      bytes.push_back(uint8_t(uint16_t(value) & 0xFF));
      bytes.push_back(uint8_t(uint16_t(value) >> 8));
    }
  }
  return bytes;
}

// Takes one transform through its states in order: no type, types set, gate closed, gate open,
// flushed. Each part relies on the state the part before it left, so the order of the sections
// matters.
TEST_F(Registered, ItsActivationObjectMakesATransformThatGatesThePlatformsSamples) {
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(Listed(pcm, &activate), 1);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.put_void()), S_OK);

  // Types: the platform's own media types, refused and taken.
  auto floatType = PcmType(32, 2, 44100, MFAudioFormat_Float);
  auto type = PcmType(16, 2, 44100, MFAudioFormat_PCM);
  // The refused float type must leave the input unset, which the next two calls show: both a
  // sample and a question for the output type are still answered with "type not set".
  EXPECT_EQ(transform->SetInputType(0, floatType.get(), 0), MF_E_INVALIDMEDIATYPE);
  auto sample = Sample(Stereo16({0}), 0, 10);
  EXPECT_EQ(transform->ProcessInput(0, sample.get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  ComPtr<IMFMediaType> offered;
  EXPECT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), S_OK);
  // IsEqual answers S_OK only where the types match in full, and S_FALSE otherwise. The flags it
  // fills in are not needed here.
  DWORD equal = 0;
  EXPECT_EQ(offered->IsEqual(type.get(), &equal), S_OK) << "the output type is the input type";
  ASSERT_EQ(transform->SetOutputType(0, offered.get(), 0), S_OK);
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(transform->GetAttributes(attributes.put()), S_OK) << "made by mfplat.dll";

  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(transform.As(IID_ISilenceGateControl, &control), S_OK);
  LONG threshold = 500;
  // S_FALSE is the answer expected for an accepted threshold. It counts as success, so a check
  // with SUCCEEDED would pass as well, but one against S_OK would not.
  ASSERT_EQ(control->SetThreshold(&threshold), S_FALSE);

  struct Step {
    std::vector<uint8_t> bytes;
    bool passed;
  };
  // With the threshold at 500, the first block peaks at 499 and is dropped. The second holds -500,
  // whose magnitude just reaches the threshold, and opens the gate. The third is all zeros and
  // still passes, because the gate stays open.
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
      // A sample that passes is held until ProcessOutput fetches it, and a second input is refused
      // meanwhile.
      EXPECT_EQ(transform->ProcessInput(0, input.get(), 0), MF_E_NOTACCEPTING);
    }
    // The caller offers no sample of its own (pSample is null), so the transform puts one here:
    // the very input sample, not a copy.
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
    // A dropped block shows as a request for more input, never as an empty output sample.
    EXPECT_EQ(hr, step.passed ? S_OK : MF_E_TRANSFORM_NEED_MORE_INPUT);
    if (buffer.pSample != nullptr) {
      EXPECT_EQ(buffer.pSample, input.get()) << "the sample as it came";
      // ProcessOutput hands the caller a reference. Adopt takes it over without adding another, so
      // it is released exactly once.
      outputs.push_back(ComPtr<IMFSample>::Adopt(buffer.pSample));
    }
  }
  ASSERT_EQ(outputs.size(), 2u);
  // Step 0 was dropped, so output i belongs to step i + 1. Its time stays that of its input: the
  // first output is at 1000 and is not moved to 0 to close the gap.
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
  // The first sample after dropped audio is marked as a discontinuity, since the blocks before it
  // never came out.
  EXPECT_EQ(outputs[0]->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity), S_OK);
  EXPECT_EQ(discontinuity, 1u);
  UINT64 peaks = 0;
  EXPECT_EQ(outputs[0]->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks), S_OK);
  // Two 32-bit halves, each 500: the magnitude of the -500 that Stereo16 puts on both channels.
  EXPECT_EQ(peaks, (UINT64(500) << 32) | 500u);
  // Only the sample that opened the gate carries this attribute. The one after it must not.
  EXPECT_EQ(outputs[1]->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks), MF_E_ATTRIBUTENOTFOUND);

  // A flush lets a waiting sample go; the stream messages change nothing.
  auto waiting = Sample(Stereo16({1}), time, 1000);
  // The gate is open by now, so even a block peaking at 1 is kept for output. With a closed gate
  // it would be dropped, and the flush would have nothing to let go.
  ASSERT_EQ(transform->ProcessInput(0, waiting.get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
  DWORD status = 0;
  EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
  // AddRef returns the new count: 2 is the test's own reference and this one. A transform still
  // holding the sample would make it 3. The Release below undoes the extra reference.
  EXPECT_EQ(waiting->AddRef(), 2u) << "the flushed sample is no longer held";
  waiting->Release();

  control.reset();
  transform.reset();
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
}

// The transform's settings in its attribute store, as a Media Foundation tool reads and
// writes them: item by item, by index, and copied in from a store of the platform's own.
TEST_F(Registered, ItsAttributeStoreCarriesTheSettingsBothWays) {
  // Each setting is written through one interface and read through another (the control, the
  // settings or the attribute store), so a value kept in only one of them would show.
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(Listed(pcm, &activate), 1);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.put_void()), S_OK);
  ComPtr<ISilenceGateControl> control;
  ComPtr<ISilenceGateSettings> settings;
  ASSERT_EQ(transform.As(IID_ISilenceGateControl, &control), S_OK);
  ASSERT_EQ(transform.As(IID_ISilenceGateSettings, &settings), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(transform->GetAttributes(attributes.put()), S_OK);
  auto item = [&](REFGUID key) {
    // Filled with a value no setting has here, so that a call that writes nothing cannot pass for
    // a stored 0.
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
    return value;
  };
  // Reads through ISilenceGateSettings, not the store, to show that a write to the store reached
  // the gate itself.
  auto threshold = [&] {
    LONG value = 0;
    EXPECT_EQ(settings->GetThreshold(&value), S_OK);
    return value;
  };

  LONG set = 640;
  ASSERT_EQ(control->SetThreshold(&set), S_FALSE);
  EXPECT_EQ(item(TENVORA_TRANSFORM_THRESHOLD), 640u);
  EXPECT_EQ(item(TENVORA_TRANSFORM_DROP_ALL), 0u);
  // A tool listing the store finds both.
  UINT32 count = 0;
  // The store may list other items too, so the loop counts only the two known keys and does not
  // check the total.
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  int found = 0;
  for (UINT32 i = 0; i < count; ++i) {
    GUID key = GUID_NULL;
    alignas(8) unsigned char value[32] = {};  // a PROPVARIANT holding a number needs no clearing
    ASSERT_EQ(attributes->GetItemByIndex(i, &key, reinterpret_cast<PROPVARIANT*>(value)), S_OK);
    // The comparison adds 1 for either key and 0 for others. A key that is missing, or listed
    // twice, makes the sum differ from 2.
    found += key == TENVORA_TRANSFORM_THRESHOLD || key == TENVORA_TRANSFORM_DROP_ALL;
  }
  EXPECT_EQ(found, 2);

  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 720), S_OK);
  EXPECT_EQ(threshold(), 720);
  // Three writes that must be refused, each with its own error: a value other than 0 or 1, a
  // number of the wrong width, and a removal. The threshold read afterwards must still be the 720
  // set before them.
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 2), E_INVALIDARG);
  EXPECT_EQ(attributes->SetUINT64(TENVORA_TRANSFORM_THRESHOLD, 1), MF_E_INVALIDTYPE);
  EXPECT_EQ(attributes->DeleteItem(TENVORA_TRANSFORM_THRESHOLD), E_INVALIDARG);
  EXPECT_EQ(threshold(), 720);

  // A variant the platform's store hands out, set as it is: a number of the wrong kind is
  // refused, a UINT32 taken.
  ComPtr<IMFAttributes> saved;
  // The 2 is only the initial size of the store, not a limit on it.
  ASSERT_EQ(MFCreateAttributes(saved.put(), 2), S_OK);
  ASSERT_EQ(saved->SetUINT64(TENVORA_TRANSFORM_THRESHOLD, 5), S_OK);
  // Raw aligned storage for a PROPVARIANT. It is filled twice without clearing in between, which
  // is fine for variants that hold numbers, as they own no memory.
  alignas(8) unsigned char variant[32] = {};
  ASSERT_EQ(saved->GetItem(TENVORA_TRANSFORM_THRESHOLD, reinterpret_cast<PROPVARIANT*>(variant)),
            S_OK);
  EXPECT_EQ(
      attributes->SetItem(TENVORA_TRANSFORM_THRESHOLD, *reinterpret_cast<PROPVARIANT*>(variant)),
      MF_E_INVALIDTYPE);
  EXPECT_EQ(item(TENVORA_TRANSFORM_THRESHOLD), 720u) << "the refused variant does not show";
  // Storing under the same key replaces the 64-bit item with a 32-bit one, so the next GetItem
  // yields a variant of the kind the transform takes.
  ASSERT_EQ(saved->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 500), S_OK);
  ASSERT_EQ(saved->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 1), S_OK);
  ASSERT_EQ(saved->GetItem(TENVORA_TRANSFORM_THRESHOLD, reinterpret_cast<PROPVARIANT*>(variant)),
            S_OK);
  EXPECT_EQ(
      attributes->SetItem(TENVORA_TRANSFORM_THRESHOLD, *reinterpret_cast<PROPVARIANT*>(variant)),
      S_OK);
  EXPECT_EQ(threshold(), 500);

  // A store of saved settings copied in by the platform's own CopyAllItems, before streaming.
  ASSERT_EQ(saved->CopyAllItems(attributes.get()), S_OK);
  // Before the copy the saved store held 500 and 1, and drop-all was last seen as 0. Reading 1
  // here shows that the copy arrived.
  LONG dropAll = 0;
  EXPECT_EQ(settings->GetDropAll(&dropAll), S_OK);
  EXPECT_EQ(dropAll, 1);
  // Back to 0 before the streaming part below, which expects its loud sample to come out.
  ASSERT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 0), S_OK);
  // And out again into another.
  ComPtr<IMFAttributes> copy;
  ASSERT_EQ(MFCreateAttributes(copy.put(), 2), S_OK);
  ASSERT_EQ(attributes->CopyAllItems(copy.get()), S_OK);
  // Starts at 1, so the 0 expected below can only come from the copied item.
  UINT32 copied = 1;
  EXPECT_EQ(copy->GetUINT32(TENVORA_TRANSFORM_DROP_ALL, &copied), S_OK);
  EXPECT_EQ(copied, 0u);

  // The threshold of the store gates the platform's samples.
  auto type = PcmType(16, 2, 44100, MFAudioFormat_PCM);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, type.get(), 0), S_OK);
  // The peaks lie on either side of the 500 that came in through the store: 499 is dropped and 500
  // opens the gate.
  auto quiet = Sample(Stereo16({499, -499}), 0, 1000);
  auto loud = Sample(Stereo16({0, 500}), 1000, 1000);
  MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
  DWORD status = 0;
  ASSERT_EQ(transform->ProcessInput(0, quiet.get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(transform->ProcessInput(0, loud.get(), 0), S_OK);
  ASSERT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
  EXPECT_EQ(buffer.pSample, loud.get());
  // The reference that ProcessOutput handed over is released by hand here, as no ComPtr adopts it.
  if (buffer.pSample != nullptr) buffer.pSample->Release();

  // The store is the transform's own face.
  ComPtr<IMFTransform> same;
  ASSERT_EQ(attributes.As(IID_IMFTransform, &same), S_OK);
  EXPECT_EQ(same.get(), transform.get());
  // Each of these pointers keeps the transform alive, so all are let go before the activation
  // object is shut down.
  same.reset();
  attributes.reset();
  settings.reset();
  control.reset();
  transform.reset();
  EXPECT_EQ(activate->ShutdownObject(), S_OK);
}

// A RIFF WAVE file of 16-bit stereo PCM at 44.1 kHz holding `audio`.
std::vector<uint8_t> WaveFile(const std::vector<uint8_t>& audio) {
  // Builds the plain 44-byte header, 12 for RIFF/WAVE, 24 for "fmt " and 8 for the data header,
  // and then the audio. No pad byte is added, so the audio must have an even length, which whole
  // 4-byte frames always have.
  std::vector<uint8_t> file;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    file.push_back(uint8_t(v));
    file.push_back(uint8_t(v >> 8));
  };
  auto tag = [&](const char* t) { file.insert(file.end(), t, t + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. The 63504 bytes of LeadInAudio give 63540.
  put32(uint32_t(36 + audio.size()));
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(44100 * 4);
  put16(4);
  put16(16);
  tag("data");
  put32(uint32_t(audio.size()));
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

// The data chunk of a WAVE file, and whether its RIFF size is true.
std::vector<uint8_t> WaveAudio(const std::vector<uint8_t>& file, bool* trueSize) {
  // Walks the chunks from offset 12, after the RIFF header, since a writer may put others before
  // "data". Without a data chunk the result is empty. The size flag is set in either case.
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(file[at + i]) << (8 * i);
    return v;
  };
  *trueSize = file.size() >= 12 && get32(4) == file.size() - 8;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = get32(at + 4);
    if (std::memcmp(&file[at], "data", 4) == 0) {
      // A data size that runs past the end of the file is cut to what is there, so the copy never
      // reads beyond the vector.
      const size_t end = std::min(file.size(), at + 8 + size);
      return std::vector<uint8_t>(file.begin() + long(at + 8), file.begin() + long(end));
    }
    // Chunks start at even offsets: one of 5 bytes takes 8 + 5 + 1 = 14, its pad byte not being
    // counted in its size.
    at += 8 + size + (size & 1);
  }
  return {};
}

// A file that cannot be opened gives an empty vector, which the callers' size checks then report.
std::vector<uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    uint8_t block[4096];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
      bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

// Tells when the sink's finalization ends.
class Finalized final
    : public tenvora::ComClass<tenvora::Face<IMFAsyncCallback, IID_IMFAsyncCallback>> {
 public:
  // E_NOTIMPL tells the platform that the callback has no special wishes, and it then uses its
  // defaults.
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    // The caller's reference holds only for this call, so one is taken for the test, which
    // releases it after EndFinalize. It must be taken before the store: once the pointer is
    // visible, the other thread may use it.
    result->AddRef();
    this->result.store(result);
    return S_OK;
  }
  // Atomic because Invoke may run on a thread of the platform while the test polls for a non-null
  // value.
  std::atomic<IMFAsyncResult*> result{nullptr};

 protected:
  // The object lives on the test's stack, so the last release must not delete it.
  void LastReleased() override {}
};

// The path's characters are wchar_t, which _wfopen takes as they are, while the platform's calls
// want their own 16-bit type. Only the pointer type changes, and the result is valid as long as
// the path is.
LPCWSTR Wide(const std::filesystem::path& path) { return reinterpret_cast<LPCWSTR>(path.c_str()); }

// The largest magnitude of 16-bit samples in `bytes`.
int Peak16(const uint8_t* bytes, size_t length) {
  // Worked in int, so that -32768 gives 32768 instead of overflowing. Channels are not told apart,
  // and an odd last byte is ignored.
  int peak = 0;
  for (size_t i = 0; i + 1 < length; i += 2) {
    const int value = int16_t(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
    peak = std::max(peak, value < 0 ? -value : value);
  }
  return peak;
}

// The pipelines' input: a lead-in of two 40 ms blocks below 500, then sound from a block's
// first frame, then quiet again (the gate trims only the lead-in).
std::vector<uint8_t> LeadInAudio() {
  // At 44.1 kHz 1764 frames are 40 ms, or 7056 bytes. The sign alternates from frame to frame, so
  // each part peaks at exactly its level. The whole is 9 blocks, 63504 bytes, of which the lead-in
  // is 14112.
  std::vector<uint8_t> audio;
  auto frames = [&](int count, int level) {
    for (int i = 0; i < count; ++i) {
      const int16_t value = int16_t(i % 2 == 0 ? level : -level);
      for (int channel = 0; channel < 2; ++channel) {
        audio.push_back(uint8_t(uint16_t(value) & 0xFF));
        audio.push_back(uint8_t(uint16_t(value) >> 8));
      }
    }
  };
  // 499 is the loudest level that the threshold of 500 still drops, so a gate that is off by one
  // would show.
  frames(2 * 1764, 499);
  frames(5 * 1764, 3000);
  frames(2 * 1764, 20);
  return audio;
}

// media_foundation_check names a folder to keep the files in, to trim the same input with the
// tool (the DirectShow filter) and compare; else a temporary one the test removes.
struct PipelineFolder {
  PipelineFolder()
      : kept(std::getenv("TENVORA_MF_FOLDER")),
        path(kept != nullptr ? std::filesystem::path(kept)
                             : std::filesystem::temp_directory_path() / "tenvora-mf-pipeline") {
    std::filesystem::create_directories(path);
  }
  ~PipelineFolder() {
    // The overload with an error code does not throw, as a destructor must not. A folder that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    if (kept == nullptr) std::filesystem::remove_all(path, ignored);
  }
  // Must stay declared before path: members are initialized in this order, and the initializer of
  // path reads it.
  const char* const kept;
  const std::filesystem::path path;
};

bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  // A short write is remembered while the file is still closed. The result of fclose counts too,
  // since buffered bytes may reach the disk only then.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

// Pulls samples from the reader, pushes them through the transform and hands what comes out to the
// sink, all on this thread. The expected cut is worked out from the samples the reader actually
// gave, since their size is the platform's choice.
TEST_F(Registered, TheSourceReaderTheTransformAndTheWaveSinkTrimAFile) {
  const auto audio = LeadInAudio();
  const PipelineFolder folder;
  const auto in = folder.path / "in.wav", out = folder.path / "out.wav";
  ASSERT_TRUE(WriteWhole(in, WaveFile(audio)));

  ComPtr<IMFSourceReader> reader;
  ASSERT_EQ(MFCreateSourceReaderFromURL(Wide(in), nullptr, reader.put()), S_OK);
  ComPtr<IMFMediaType> readerType;
  // The type the reader reports goes straight into the transform, so the two must agree without a
  // type built by the test. The sink then gets the type the transform offers.
  ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, readerType.put()),
            S_OK);
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(Listed(pcm, &activate), 1);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.put_void()), S_OK);
  ASSERT_EQ(transform->SetInputType(0, readerType.get(), 0), S_OK);
  ComPtr<IMFMediaType> outputType;
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, outputType.put()), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, outputType.get(), 0), S_OK);
  ComPtr<ISilenceGateControl> control;
  ASSERT_EQ(transform.As(IID_ISilenceGateControl, &control), S_OK);
  // Also used below to work out the expected cut, so the gate and the expectation share one value.
  LONG threshold = 500;
  control->SetThreshold(&threshold);

  // The sink's code lives in this library, so it may be freed only after every object made from it
  // is released, which is why FreeLibrary comes last.
  HMODULE sinks = LoadLibraryA("mfsrcsnk.dll");
  ASSERT_NE(sinks, nullptr);
  auto createWaveSink = ProcAddress<MFCreateWAVEMediaSinkFunction>(sinks, "MFCreateWAVEMediaSink");
  ASSERT_NE(createWaveSink, nullptr);
  ComPtr<IMFByteStream> outStream;
  ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                         Wide(out), outStream.put()),
            S_OK);
  ComPtr<IMFMediaSink> sink;
  ASSERT_EQ(createWaveSink(outStream.get(), outputType.get(), sink.put()), S_OK);
  ComPtr<IMFStreamSink> streamSink;
  ASSERT_EQ(sink->GetStreamSinkByIndex(0, streamSink.put()), S_OK);

  // The reader's samples, as the gate saw them, and what reached the sink.
  std::vector<size_t> readSizes;
  std::vector<int> readPeaks;
  size_t written = 0;
  // Fetches output until the transform has none, so that the next ProcessInput is not refused for
  // a sample still waiting. For a dropped sample it returns at once.
  auto drain = [&] {
    for (;;) {
      MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
      DWORD status = 0;
      if (transform->ProcessOutput(0, 1, &buffer, &status) != S_OK) return;
      ComPtr<IMFSample> passed = ComPtr<IMFSample>::Adopt(buffer.pSample);
      DWORD length = 0;
      passed->GetTotalLength(&length);
      written += length;
      EXPECT_EQ(streamSink->ProcessSample(passed.get()), S_OK);
    }
  };
  // The bound only keeps a reader that never reports its end from hanging the test.
  for (int reads = 0; reads < 10000; ++reads) {
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    ComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, &stream, &flags, &time,
                                 sample.put()),
              S_OK);
    // ReadSample may succeed without a sample, at the end of the stream for one. The flags are
    // looked at after the sample, so audio that comes together with the end flag is not lost.
    if (sample) {
      const auto bytes = Bytes(sample.get());
      readSizes.push_back(bytes.size());
      readPeaks.push_back(Peak16(bytes.data(), bytes.size()));
      ASSERT_EQ(transform->ProcessInput(0, sample.get(), 0), S_OK);
      drain();
    }
    if (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) break;
  }
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0), S_OK);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  drain();

  ComPtr<IMFFinalizableMediaSink> finalizable;
  ASSERT_EQ(sink.As(IID_IMFFinalizableMediaSink, &finalizable), S_OK);
  Finalized finalized;
  // Finalizing is asynchronous: the callback tells when it is done, and EndFinalize then gives its
  // result. The file is read back only after that, when its sizes should be final.
  ASSERT_EQ(finalizable->BeginFinalize(&finalized, nullptr), S_OK);
  // Waits at most 1000 times 10 ms, about ten seconds.
  for (int wait = 0; wait < 1000 && finalized.result.load() == nullptr; ++wait) Sleep(10);
  ASSERT_NE(finalized.result.load(), nullptr) << "the sink finalizes";
  EXPECT_EQ(finalizable->EndFinalize(finalized.result.load()), S_OK);
  // Gives back the reference that Invoke took.
  finalized.result.load()->Release();
  // The sink and the byte stream are let go here, not at the end of the test, so that the output
  // file is closed before it is read back.
  sink->Shutdown();
  streamSink.reset();
  finalizable.reset();
  sink.reset();
  outStream.reset();

  // What the gate does to these buffers: drop each until one reaches the threshold.
  size_t cut = 0;
  // Index of the first sample that reaches the threshold; the loop adds the sizes of those before
  // it to cut. With 40 ms samples the peaks are 499, 499, 3000, so opening ends at 2 and cut at
  // 14112. If all samples were quiet, it would end at the number of samples.
  size_t opening = 0;
  while (opening < readPeaks.size() && readPeaks[opening] < threshold) cut += readSizes[opening++];
  std::printf("the reader gave %zu samples, the first of %zu bytes; the gate opened at byte %zu\n",
              readSizes.size(), readSizes.empty() ? size_t(0) : readSizes[0], cut);
  ASSERT_LT(opening, readPeaks.size()) << "the gate opens";
  EXPECT_EQ(written, audio.size() - cut);
  // The exact cut is checked only for samples of 7056 bytes. Larger ones may hold the end of the
  // lead-in and the start of the sound together, and the gate then passes them whole. The
  // assertion above ensures there is a first sample.
  if (readSizes[0] == 7056) {
    EXPECT_EQ(cut, size_t(2 * 7056)) << "with 40 ms samples the cut is where the sound starts";
  }
  bool trueSize = false;
  const auto result = WaveAudio(ReadWhole(out), &trueSize);
  EXPECT_TRUE(trueSize);
  // Must stop the test on a mismatch: the comparison below reads as many bytes of the input as the
  // result has.
  ASSERT_EQ(result.size(), audio.size() - cut);
  EXPECT_TRUE(std::equal(result.begin(), result.end(), audio.begin() + long(cut)))
      << "the input's own bytes from the opening";

  control.reset();
  transform.reset();
  activate->ShutdownObject();
  reader.reset();
  FreeLibrary(sinks);
}

// Keeps the bytes and times of the samples the sample grabber sink is handed.
class Grabber final
    : public tenvora::ComClass<tenvora::Face<
          IMFSampleGrabberSinkCallback, IID_IMFSampleGrabberSinkCallback, IID_IMFClockStateSink>> {
 public:
  // The sink reports the clock's changes here. The test needs only the samples, so each is just
  // accepted.
  HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME, float) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID, DWORD, LONGLONG time, LONGLONG,
                                            const BYTE* data, DWORD size) override {
    // An empty list of times marks the first sample, so this must come before the push_back.
    if (times.empty()) firstSize = size;
    times.push_back(time);
    // The data belongs to the sink and is good only during the call, so it is copied.
    bytes.insert(bytes.end(), data, data + size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnShutdown() override { return S_OK; }

  // Written on the session's thread, read once the session has closed.
  std::vector<uint8_t> bytes;
  std::vector<LONGLONG> times;
  DWORD firstSize = 0;

 protected:
  // As with Finalized, the object is on the test's stack and must not be deleted by its last
  // release.
  void LastReleased() override {}
};

// The Media Session plays a topology the application builds: the file's media source, the
// transform (its threshold set through its attribute store, as a tool sets it) and the sample
// grabber sink, which hands over the bytes the session delivered.
TEST_F(Registered, AMediaSessionPlaysAFileThroughTheTransformAsTheFilterTrimsIt) {
  // Here the session moves the samples on its own threads, and the test only builds the topology
  // and answers events. It cannot see the blocks the gate was given, so it works out the cut from
  // what was delivered.
  const auto audio = LeadInAudio();
  const PipelineFolder folder;
  const auto in = folder.path / "in.wav";
  ASSERT_TRUE(WriteWhole(in, WaveFile(audio)));

  ComPtr<IMFSourceResolver> resolver;
  ASSERT_EQ(MFCreateSourceResolver(resolver.put()), S_OK);
  MF_OBJECT_TYPE kind = 0;
  ComPtr<IUnknown> object;
  ASSERT_EQ(resolver->CreateObjectFromURL(Wide(in), MF_RESOLUTION_MEDIASOURCE, nullptr, &kind,
                                          object.put()),
            S_OK);
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(object.As(IID_IMFMediaSource, &source), S_OK);
  ComPtr<IMFPresentationDescriptor> presentation;
  ASSERT_EQ(source->CreatePresentationDescriptor(presentation.put()), S_OK);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> stream;
  ASSERT_EQ(presentation->GetStreamDescriptorByIndex(0, &selected, stream.put()), S_OK);

  ComPtr<IMFActivate> activate;
  ASSERT_EQ(Listed(pcm, &activate), 1);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activate->ActivateObject(IID_IMFTransform, transform.put_void()), S_OK);
  ComPtr<IMFAttributes> settings;
  ASSERT_EQ(transform->GetAttributes(settings.put()), S_OK);
  const UINT32 threshold = 500;
  ASSERT_EQ(settings->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, threshold), S_OK);

  // Declared before the activation object and the session that refer to it, so it is destroyed
  // after their pointers.
  Grabber grabber;
  ComPtr<IMFActivate> grabberActivate;
  // The same format as WaveFile writes, so the delivered bytes can be compared with the input
  // directly.
  ASSERT_EQ(MFCreateSampleGrabberSinkActivate(PcmType(16, 2, 44100, MFAudioFormat_PCM).get(),
                                              &grabber, grabberActivate.put()),
            S_OK);
  // Without this the sink would hold each sample until its presentation time. With it the file
  // passes as fast as it can be read.
  ASSERT_EQ(grabberActivate->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE), S_OK);

  ComPtr<IMFTopology> topology;
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  ComPtr<IMFTopologyNode> sourceNode, transformNode, outputNode;
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.put()), S_OK);
  // A source node needs all three: the source, its presentation descriptor and the descriptor of
  // the stream it stands for.
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source.get()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation.get()), S_OK);
  ASSERT_EQ(sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.get()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, transformNode.put()), S_OK);
  // The node gets the transform itself and not its activation object, so the instance that plays
  // is the one whose threshold was set above.
  ASSERT_EQ(transformNode->SetObject(transform.get()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode.put()), S_OK);
  ASSERT_EQ(outputNode->SetObject(grabberActivate.get()), S_OK);
  for (IMFTopologyNode* node : {sourceNode.get(), transformNode.get(), outputNode.get()}) {
    ASSERT_EQ(topology->AddNode(node), S_OK);
  }
  ASSERT_EQ(sourceNode->ConnectOutput(0, transformNode.get(), 0), S_OK);
  ASSERT_EQ(transformNode->ConnectOutput(0, outputNode.get(), 0), S_OK);

  ComPtr<IMFMediaSession> session;
  ASSERT_EQ(MFCreateMediaSession(nullptr, session.put()), S_OK);
  // Only queues the topology. Whether it was taken comes as an event, so Start waits for that
  // event in the loop below.
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  // The session's events, to the end of its closing: the topology set, then started, ended.
  alignas(8) unsigned char fromTheStart[32] = {};  // an empty PROPVARIANT
  std::vector<MediaEventType> seen;
  bool closed = false;
  // Sleeps only when no event is waiting, so the limit is about 30 seconds. Reaching it leaves
  // closed false, which the check after the loop reports.
  for (int polls = 0; polls < 3000 && !closed; ++polls) {
    ComPtr<IMFMediaEvent> event;
    if (session->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put()) != S_OK) {
      Sleep(10);
      continue;
    }
    MediaEventType type = 0;
    HRESULT status = E_FAIL;
    ASSERT_EQ(event->GetType(&type), S_OK);
    ASSERT_EQ(event->GetStatus(&status), S_OK);
    // Each event carries the status of the operation it reports, so a failure inside the session
    // ends the test here, with the event's type, and not as a timeout.
    ASSERT_EQ(status, S_OK) << "the session's event " << type;
    seen.push_back(type);
    if (type == MESessionTopologySet) {
      // The null time format with an empty variant starts from the beginning, as nothing has
      // played yet.
      ASSERT_EQ(session->Start(&GUID_NULL, reinterpret_cast<PROPVARIANT*>(fromTheStart)), S_OK);
    }
    if (type == MESessionEnded) {
      // Close is asynchronous too. Only after MESessionClosed does the loop end and the test read
      // what the grabber collected.
      ASSERT_EQ(session->Close(), S_OK);
    }
    closed = type == MESessionClosed;
  }
  EXPECT_TRUE(closed) << "the session closes";
  for (MediaEventType expected : {MESessionTopologySet, MESessionStarted, MESessionEnded}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }
  EXPECT_EQ(session->Shutdown(), S_OK);
  EXPECT_EQ(source->Shutdown(), S_OK);

  std::printf("the session delivered %zu samples, the first of %lu bytes at %lld\n",
              grabber.times.size(), (unsigned long)grabber.firstSize,
              grabber.times.empty() ? 0LL : (long long)grabber.times[0]);
  ASSERT_FALSE(grabber.bytes.empty()) << "the gate opens";
  ASSERT_LE(grabber.bytes.size(), audio.size());
  // What is missing must be the start: 63504 bytes less the 49392 from the sound on gives 14112.
  // The comparison with the tail of the input then shows that nothing was lost elsewhere.
  const size_t cut = audio.size() - grabber.bytes.size();
  EXPECT_TRUE(std::equal(grabber.bytes.begin(), grabber.bytes.end(), audio.begin() + long(cut)))
      << "the input's own bytes from the opening";
  // The frames cut, turned into units of 100 ns: 14112 bytes are 3528 frames, and 3528 * 10000000
  // / 44100 is 800000, or 80 ms. The multiplication comes first to keep the precision.
  EXPECT_EQ(grabber.times[0], LONGLONG(cut / 4) * 10000000 / 44100) << "its time carried";
  if (grabber.firstSize == 7056) {
    EXPECT_EQ(cut, size_t(2 * 7056)) << "with 40 ms samples the cut is where the sound starts";
  }
  // For media_foundation_check to compare with the filter's cut.
  EXPECT_TRUE(WriteWhole(folder.path / "session.raw", grabber.bytes));

  settings.reset();
  transform.reset();
  activate->ShutdownObject();
  // Shuts down the sink that calls the grabber before the grabber leaves the stack.
  grabberActivate->ShutdownObject();
}

// What removing an unlisted transform answers, which DllUnregisterServer takes as nothing to do.
TEST_F(Unregistered, RemovingItAgainFindsNothingToRemove) {
  HMODULE mfplat = LoadLibraryA("mfplat.dll");
  ASSERT_NE(mfplat, nullptr);
  auto unregister = ProcAddress<MFTUnregisterFunction>(mfplat, "MFTUnregister");
  ASSERT_NE(unregister, nullptr);
  const HRESULT hr = unregister(CLSID_TenvoraAudioTransform);
  std::printf("MFTUnregister of a transform not listed: 0x%08lX\n", (unsigned long)hr);
  // Both answers mean that nothing is left to remove. The value is printed, so a run shows which
  // one the platform gave.
  EXPECT_TRUE(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  FreeLibrary(mfplat);
}

TEST_F(Unregistered, MFTEnumExNoLongerListsIt) {
  // Both ways to find the transform must fail: the enumeration by type and the direct question by
  // class id.
  EXPECT_EQ(Listed(pcm), 0);
  LPWSTR name = nullptr;
  EXPECT_NE(
      MFTGetInfo(CLSID_TenvoraAudioTransform, &name, nullptr, nullptr, nullptr, nullptr, nullptr),
      S_OK);
  // Name starts as null, and CoTaskMemFree accepts null, so this holds whether or not the call
  // above set it.
  CoTaskMemFree(name);
}

}  // namespace
