// The audio transform's contract over test doubles of the platform's objects: the types it
// takes and offers, in either order, the codes of ProcessInput and ProcessOutput, the gate's
// decisions on samples (passed as they came, dropped ones consumed, the opening and the gap
// marked), the messages, the control, settings and persistence faces, and references.
#include "gate/silence_gate_transform.h"

#include <gtest/gtest.h>

#include <vector>

#include "gate/silence_gate_filter.h"
#include "kit/com_ptr.h"
#include "tests/support/leak_check.h"
#include "tests/support/memory_stream.h"
#include "tests/support/mf_doubles.h"

namespace tenvora {
namespace {

using testing_support::liveMfDoubles;
using testing_support::MakePcmType;
using testing_support::TestAttributes;
using testing_support::TestMediaType;
using testing_support::TestSample;
using testing_support::testServices;

// 16-bit frames, little-endian, left and right.
std::vector<uint8_t> Stereo16(std::initializer_list<std::pair<int16_t, int16_t>> frames) {
  // Each value goes out low byte first. The cast to uint16_t comes before the mask and the shift,
  // so a negative value gives its two's complement bytes: -500 is 0xFE0C and is written as 0C FE.
  // One frame is four bytes, which the byte counts further down rely on.
  std::vector<uint8_t> bytes;
  for (auto [left, right] : frames) {
    for (int16_t value : {left, right}) {
      bytes.push_back(uint8_t(uint16_t(value) & 0xFF));
      bytes.push_back(uint8_t(uint16_t(value) >> 8));
    }
  }
  return bytes;
}

// Holds one transform made with the test services, through three of its interfaces. A new
// transform has no types set and a threshold of 0, so each test sets up only what it needs. The
// leak checks of the base class run around this fixture's own count of live doubles.
class TransformTest : public testing_support::LeakCheckedTest {
 protected:
  // The base class starts first, and the count of doubles is taken before the transform exists, so
  // anything made from here on must be gone again in TearDown.
  void SetUp() override {
    LeakCheckedTest::SetUp();
    doublesAtStart = liveMfDoubles.load();
    HRESULT hr = S_OK;
    // The test takes no reference on the raw object pointer. The one QueryInterface adds goes into
    // `transform`, and that and the two interfaces got from it are what keep the object alive.
    ComObject* object = SilenceGateTransform::CreateWith(nullptr, testServices, &hr);
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->QueryInterface(IID_IMFTransform, transform.put_void()), S_OK);
    ASSERT_EQ(transform.As(IID_ISilenceGateControl, &control), S_OK);
    ASSERT_EQ(transform.As(IID_ISilenceGateSettings, &settings), S_OK);
  }
  // The pointers are let go by hand because gtest destroys the fixture's members only after
  // TearDown. Left to that, the transform would still hold its types when the doubles are counted,
  // and the comparison would fail. The base class checks last, once everything here is released.
  void TearDown() override {
    settings.reset();
    control.reset();
    transform.reset();
    EXPECT_EQ(liveMfDoubles.load(), doublesAtStart) << "types or attributes left alive";
    LeakCheckedTest::TearDown();
  }
  // Both types set to 16-bit stereo at 44.1 kHz.
  void SetStereo16() {
    // One type object serves both streams. The transform keeps copies, so the local reference can
    // go when the helper returns.
    auto type = MakePcmType(16, 2);
    ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, type.get(), 0), S_OK);
  }
  // S_FALSE is a success code, and it is the answer expected for a setting that was changed, so a
  // test for S_OK alone would take it for a failure. The control takes the threshold by pointer. A
  // failed ASSERT leaves only this helper, not the test that called it.
  void SetThreshold(LONG threshold) { ASSERT_EQ(control->SetThreshold(&threshold), S_FALSE); }
  // The sample ProcessOutput hands out, or null with its code in `hr`.
  IMFSample* Output(HRESULT* hr) {
    // Stream 0 with no sample of the caller's: the transform provides its samples and puts the
    // pointer in pSample. A sample handed back carries a reference the caller must drop, either
    // with Release or by giving the pointer to ComPtr::Adopt.
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    // Starts at a value the call is not expected to give, so the check for 0 after a success shows
    // that the status was really written.
    DWORD status = 99;
    *hr = transform->ProcessOutput(0, 1, &buffer, &status);
    if (*hr == S_OK) {
      EXPECT_EQ(status, 0u);
    }
    return buffer.pSample;
  }

  ComPtr<IMFTransform> transform;
  ComPtr<ISilenceGateControl> control;
  ComPtr<ISilenceGateSettings> settings;
  int doublesAtStart = 0;
};

// One media type and the code both SetInputType and SetOutputType must answer for it. The block
// alignment is in bytes, except for the marker `whole`, and 0 stands for a type without one.
struct TypeCase {
  const char* name;
  GUID major;
  GUID subtype;
  UINT32 bits, channels, rate, blockAlignment;
  HRESULT expected;
};

constexpr UINT32 whole = ~0u;  // the block alignment of one frame

// The rows differ from an accepted type in one respect where they can. A 16-bit stereo frame is 2
// x 2 = 4 bytes, so an alignment of 8 is refused although it is a multiple of the frame, while a
// missing alignment is accepted. Float and 32-bit PCM are separate rows because the subtype and
// the depth are each a reason to refuse.
const TypeCase typeCases[] = {
    {"8-bit mono", MFMediaType_Audio, MFAudioFormat_PCM, 8, 1, 8000, whole, S_OK},
    {"16-bit stereo", MFMediaType_Audio, MFAudioFormat_PCM, 16, 2, 44100, whole, S_OK},
    {"24-bit stereo", MFMediaType_Audio, MFAudioFormat_PCM, 24, 2, 96000, whole, S_OK},
    {"24-bit mono, no block alignment", MFMediaType_Audio, MFAudioFormat_PCM, 24, 1, 48000, 0,
     S_OK},
    {"32-bit PCM", MFMediaType_Audio, MFAudioFormat_PCM, 32, 2, 44100, whole,
     MF_E_INVALIDMEDIATYPE},
    {"12-bit PCM", MFMediaType_Audio, MFAudioFormat_PCM, 12, 2, 44100, 4, MF_E_INVALIDMEDIATYPE},
    {"three channels", MFMediaType_Audio, MFAudioFormat_PCM, 16, 3, 44100, whole,
     MF_E_INVALIDMEDIATYPE},
    {"float", MFMediaType_Audio, MFAudioFormat_Float, 32, 2, 44100, whole, MF_E_INVALIDMEDIATYPE},
    {"video", MFMediaType_Video, MFAudioFormat_PCM, 16, 2, 44100, whole, MF_E_INVALIDMEDIATYPE},
    {"no rate", MFMediaType_Audio, MFAudioFormat_PCM, 16, 2, 0, whole, MF_E_INVALIDMEDIATYPE},
    {"no bits", MFMediaType_Audio, MFAudioFormat_PCM, 0, 2, 44100, 4, MF_E_INVALIDMEDIATYPE},
    {"no channels", MFMediaType_Audio, MFAudioFormat_PCM, 16, 0, 44100, 4, MF_E_INVALIDMEDIATYPE},
    {"block alignment of two frames", MFMediaType_Audio, MFAudioFormat_PCM, 16, 2, 44100, 8,
     MF_E_INVALIDMEDIATYPE},
};

// Runs each row against each stream alone, with the other one unset, so that a refusal comes from
// the type itself and not from a disagreement between the streams.
TEST_F(TransformTest, TakesPcmOfThreeDepthsInOneOrTwoChannelsOnEitherStream) {
  for (const TypeCase& c : typeCases) {
    SCOPED_TRACE(c.name);
    auto type = MakePcmType(c.bits, c.channels, c.rate, c.major, c.subtype, c.blockAlignment);
    for (bool input : {true, false}) {
      SCOPED_TRACE(input ? "input" : "output");
      // `set` and `get` choose the stream by `input`, so the same checks serve both directions.
      // `get` writes into `current`, which the checks below read.
      auto set = [&](IMFMediaType* t, DWORD flags) {
        return input ? transform->SetInputType(0, t, flags) : transform->SetOutputType(0, t, flags);
      };
      ComPtr<IMFMediaType> current;
      auto get = [&] {
        return input ? transform->GetInputCurrentType(0, current.put())
                     : transform->GetOutputCurrentType(0, current.put());
      };
      // The test-only flag must give the same verdict as a real set and leave the stream without a
      // type, which the next line asks for even where the verdict was S_OK.
      EXPECT_EQ(set(type.get(), MFT_SET_TYPE_TEST_ONLY), c.expected);
      EXPECT_EQ(get(), MF_E_TRANSFORM_TYPE_NOT_SET) << "a test sets nothing";
      EXPECT_EQ(set(type.get(), 0), c.expected);
      if (c.expected == S_OK) {
        ASSERT_EQ(get(), S_OK);
        // The caller may change its own type object after the call, so the transform must hand out
        // another object with equal contents. The cast turns the double's pointer into the
        // interface pointer, so that the same kind of address is compared.
        EXPECT_NE(current.get(), static_cast<IMFMediaType*>(type.get())) << "a copy";
        UINT32 bits = 0;
        EXPECT_EQ(current->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits), S_OK);
        EXPECT_EQ(bits, c.bits);
        LONG rate = 0, channels = 0, depth = 0;
        // The format is reported as soon as one stream has its type, whichever stream that is.
        EXPECT_EQ(settings->GetFormat(&rate, &channels, &depth), S_OK);
        EXPECT_EQ(ULONG(rate), c.rate);
        EXPECT_EQ(ULONG(channels), c.channels);
        EXPECT_EQ(ULONG(depth), c.bits);
        // A null type clears the stream. Without this, the output round of a row and the rows
        // after it would be judged against the type left here, and the check that closes the round
        // would find a type still set.
        EXPECT_EQ(set(nullptr, 0), S_OK);
      }
      EXPECT_EQ(get(), MF_E_TRANSFORM_TYPE_NOT_SET);
    }
  }
}

// Whichever stream is set first fixes the format, and the second must match it in channels and
// rate. Both are cleared in between, because one stream left set would still bind the other.
TEST_F(TransformTest, TheOutputTypeIsTheInputTypeInEitherOrder) {
  auto stereo = MakePcmType(16, 2);
  auto mono = MakePcmType(16, 1);
  auto otherRate = MakePcmType(16, 2, 48000);
  // Output first: the input must then agree with it.
  ASSERT_EQ(transform->SetOutputType(0, stereo.get(), 0), S_OK);
  // Mono at 16 bits is acceptable by itself, as the table above shows. It is refused here only
  // because the output already holds stereo at 44.1 kHz.
  EXPECT_EQ(transform->SetInputType(0, mono.get(), 0), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(transform->SetInputType(0, otherRate.get(), 0), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(transform->SetInputType(0, stereo.get(), 0), S_OK);
  // Input first, after both are cleared: the output must agree with it.
  EXPECT_EQ(transform->SetOutputType(0, nullptr, 0), S_OK);
  EXPECT_EQ(transform->SetInputType(0, nullptr, 0), S_OK);
  ASSERT_EQ(transform->SetInputType(0, mono.get(), 0), S_OK);
  EXPECT_EQ(transform->SetOutputType(0, stereo.get(), 0), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(transform->SetOutputType(0, mono.get(), 0), S_OK);
}

// Follows the offers as a host would in negotiating: with nothing set the input offers a bare PCM
// type, and once one stream is set the other is offered that stream's type at index 0 and nothing
// after it.
TEST_F(TransformTest, OffersThePartialPcmTypeThenTheOtherStreamsType) {
  ComPtr<IMFMediaType> offered;
  // The output has nothing to offer until the input type is known, unlike the input, which answers
  // with a partial type at once.
  EXPECT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), MF_E_TRANSFORM_TYPE_NOT_SET);
  ASSERT_EQ(transform->GetInputAvailableType(0, 0, offered.put()), S_OK);
  GUID major = GUID_NULL, subtype = GUID_NULL;
  EXPECT_EQ(offered->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
  EXPECT_EQ(offered->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(major, MFMediaType_Audio);
  EXPECT_EQ(subtype, MFAudioFormat_PCM);
  EXPECT_EQ(transform->GetInputAvailableType(0, 1, offered.put()), MF_E_NO_MORE_TYPES);

  auto type = MakePcmType(24, 1, 48000);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  ASSERT_EQ(transform->GetOutputAvailableType(0, 0, offered.put()), S_OK);
  UINT32 rate = 0;
  EXPECT_EQ(offered->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate), S_OK);
  EXPECT_EQ(rate, 48000u);
  // A pointer of its own, so that the failing call leaves alone the type in `offered`, which is
  // set as the output type below.
  ComPtr<IMFMediaType> none;
  EXPECT_EQ(transform->GetOutputAvailableType(0, 1, none.put()), MF_E_NO_MORE_TYPES);
  EXPECT_EQ(none.get(), nullptr);
  ASSERT_EQ(transform->SetOutputType(0, offered.get(), 0), S_OK) << "the offer is taken";
  // With the output set, the input offer is the output type.
  ASSERT_EQ(transform->GetInputAvailableType(0, 0, offered.put()), S_OK);
  UINT32 bits = 0;
  EXPECT_EQ(offered->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits), S_OK);
  EXPECT_EQ(bits, 24u);
}

// Walks one transform through its states: no type, one type, both types, a sample waiting, and
// empty again. The order matters, since each answer depends on the state the calls before it left.
TEST_F(TransformTest, AnswersThePlatformsCodesForCallsOutOfTurn) {
  // The sample lives on the stack and its count starts at 0, so RefCount() is the number of
  // references others hold. It must be back at 0 before the function returns and the sample is
  // destroyed.
  TestSample sample(Stereo16({{0, 0}}), 0, 10);
  HRESULT hr = S_OK;
  EXPECT_EQ(transform->ProcessInput(0, &sample, 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_TYPE_NOT_SET);
  DWORD flags = 0;
  EXPECT_EQ(transform->GetInputStatus(0, &flags), MF_E_TRANSFORM_TYPE_NOT_SET);
  auto type = MakePcmType(16, 2);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessInput(0, &sample, 0), MF_E_TRANSFORM_TYPE_NOT_SET)
      << "the output type is needed too";
  ASSERT_EQ(transform->SetOutputType(0, type.get(), 0), S_OK);

  // With both types set and no sample given, the lack of input is an ordinary answer that tells
  // the host to call ProcessInput.
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(transform->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, MFT_INPUT_STATUS_ACCEPT_DATA);
  EXPECT_EQ(transform->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, 0u);

  ASSERT_EQ(transform->ProcessInput(0, &sample, 0), S_OK);
  // The transform holds one sample at a time. The second call is refused and takes no reference,
  // which the count of 0 at the end confirms.
  EXPECT_EQ(transform->ProcessInput(0, &sample, 0), MF_E_NOTACCEPTING);
  EXPECT_EQ(transform->GetInputStatus(0, &flags), S_OK);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(transform->GetOutputStatus(&flags), S_OK);
  EXPECT_EQ(flags, MFT_OUTPUT_STATUS_SAMPLE_READY);
  // While it waits, its format stays.
  auto mono = MakePcmType(16, 1);
  EXPECT_EQ(transform->SetInputType(0, nullptr, 0),
            MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING);
  // This refusal differs in kind from the one before: mono disagrees with the input type, so it
  // gets the code for a bad type and not the one for a change during processing.
  EXPECT_EQ(transform->SetOutputType(0, mono.get(), 0), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(transform->SetInputType(0, type.get(), 0), S_OK) << "the same format";

  // The transform provides its samples: one of the caller's is refused, and nothing is lost.
  TestSample offered(Stereo16({{0, 0}}), 0, 10);
  MFT_OUTPUT_DATA_BUFFER buffer = {0, &offered, 0, nullptr};
  DWORD status = 0;
  EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), E_INVALIDARG);
  // The count of two buffers is the mistake here, as the transform has a single output stream. The
  // calls after it get the stream number and then the buffer pointer wrong.
  MFT_OUTPUT_DATA_BUFFER two[2] = {};
  EXPECT_EQ(transform->ProcessOutput(0, 2, two, &status), E_INVALIDARG);
  buffer = {1, nullptr, 0, nullptr};
  EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_INVALIDSTREAMNUMBER);
  EXPECT_EQ(transform->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
  // Four refused calls lie between the input and this one, and the same sample must still come
  // out, which shows that a bad call does not use up the waiting sample.
  IMFSample* out = Output(&hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(out, static_cast<IMFSample*>(&sample));
  if (out != nullptr) out->Release();
  EXPECT_EQ(sample.RefCount(), 0);
  EXPECT_EQ(offered.RefCount(), 0);
}

// No type is set in this test, so the codes also fix the order of the checks: the stream number
// and the pointers are judged before the missing types are.
TEST_F(TransformTest, RefusesOtherStreamsAndNullPointers) {
  auto type = MakePcmType(16, 2);
  TestSample sample(Stereo16({{0, 0}}), 0, 10);
  ComPtr<IMFMediaType> out;
  DWORD flags = 0;
  MFT_INPUT_STREAM_INFO inputInfo;
  MFT_OUTPUT_STREAM_INFO outputInfo;
  // The calls run as the array is filled, with usable pointers throughout, leaving the stream
  // number 1 as the only error. ProcessInput would answer that no type is set if it looked at its
  // types first.
  const HRESULT wrongStream[] = {
      transform->SetInputType(1, type.get(), 0),
      transform->SetOutputType(1, type.get(), 0),
      transform->GetInputCurrentType(1, out.put()),
      transform->GetOutputCurrentType(1, out.put()),
      transform->GetInputAvailableType(1, 0, out.put()),
      transform->GetOutputAvailableType(1, 0, out.put()),
      transform->GetInputStatus(1, &flags),
      transform->GetInputStreamInfo(1, &inputInfo),
      transform->GetOutputStreamInfo(1, &outputInfo),
      transform->ProcessInput(1, &sample, 0),
  };
  for (HRESULT hr : wrongStream) EXPECT_EQ(hr, MF_E_INVALIDSTREAMNUMBER);
  // The stream number is right in these calls and a required pointer is null. GetInputCurrentType
  // must answer E_POINTER although stream 0 has no type to give.
  const HRESULT nullPointer[] = {
      transform->GetInputCurrentType(0, nullptr), transform->GetInputAvailableType(0, 0, nullptr),
      transform->GetInputStatus(0, nullptr),      transform->GetOutputStatus(nullptr),
      transform->GetInputStreamInfo(0, nullptr),  transform->ProcessInput(0, nullptr, 0),
      transform->GetStreamCount(nullptr, &flags), transform->GetAttributes(nullptr),
  };
  for (HRESULT hr : nullPointer) EXPECT_EQ(hr, E_POINTER);
  // The one flag defined for setting a type is MFT_SET_TYPE_TEST_ONLY, with the value 1, so 2 is
  // an unknown flag and must be refused, not ignored.
  EXPECT_EQ(transform->SetInputType(0, type.get(), 2), E_INVALIDARG);
  EXPECT_EQ(sample.RefCount(), 0);
}

TEST_F(TransformTest, DescribesOneStreamEachWayThatProvidesItsSamples) {
  DWORD a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(transform->GetStreamLimits(&a, &b, &c, &d), S_OK);
  // One input and one output as both the least and the most allowed: 1 + 1 + 1 + 1 = 4.
  EXPECT_EQ(a + b + c + d, 4u);
  EXPECT_EQ(transform->GetStreamCount(&a, &b), S_OK);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 1u);
  MFT_OUTPUT_STREAM_INFO info = {};
  ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
  EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, 0u);
  EXPECT_NE(info.dwFlags & MFT_OUTPUT_STREAM_WHOLE_SAMPLES, 0u);
  MFT_INPUT_STREAM_INFO input = {};
  ASSERT_EQ(transform->GetInputStreamInfo(0, &input), S_OK);
  EXPECT_EQ(input.hnsMaxLatency, 0);
  EXPECT_EQ(input.cbSize, 0u) << "any length";
  // The attribute store is made once and kept.
  ComPtr<IMFAttributes> first, second;
  ASSERT_EQ(transform->GetAttributes(first.put()), S_OK);
  ASSERT_EQ(transform->GetAttributes(second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  UINT32 async = 0;
  // An absent attribute tells a host that the transform is synchronous, so it is driven by
  // ProcessInput and ProcessOutput calls and not by events.
  EXPECT_EQ(first->GetUINT32(MF_TRANSFORM_ASYNC, &async), MF_E_ATTRIBUTENOTFOUND);
}

// The settings in the transform's attribute store, read and written both ways.
class TransformAttributesTest : public TransformTest {
 protected:
  // The base fixture makes the transform, so it must run before the store can be asked for.
  void SetUp() override {
    TransformTest::SetUp();
    ASSERT_EQ(transform->GetAttributes(attributes.put()), S_OK);
  }
  // The store is a face of the transform and keeps it alive, so it goes first. Otherwise the base
  // class would count the doubles while the transform still held them.
  void TearDown() override {
    attributes.reset();
    TransformTest::TearDown();
  }
  UINT32 Item(REFGUID key) {
    // Preset to a value none of the tests stores, so a getter that answered S_OK without writing
    // would be noticed.
    UINT32 value = 0xDEADBEEF;
    EXPECT_EQ(attributes->GetUINT32(key, &value), S_OK);
    return value;
  }
  // This and the two helpers after it read through the settings interface while Item reads through
  // the store, so a test can show that both views hold the same value.
  LONG Threshold() {
    LONG value = 0;
    EXPECT_EQ(settings->GetThreshold(&value), S_OK);
    return value;
  }
  LONG DropAll() {
    LONG value = 0;
    EXPECT_EQ(settings->GetDropAll(&value), S_OK);
    return value;
  }
  LONG Open() {
    LONG value = 0;
    EXPECT_EQ(settings->GetGateOpen(&value), S_OK);
    return value;
  }
  ComPtr<IMFAttributes> attributes;
};

// Changes go in through one face and are read through the other, in both directions, and then
// through a loaded record. All of them must lead to the same settings.
TEST_F(TransformAttributesTest, CarryTheSettingsTheControlInterfaceSetsAndSetThem) {
  EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), 0u) << "a new transform's";
  EXPECT_EQ(Item(TENVORA_TRANSFORM_DROP_ALL), 0u);
  UINT32 count = 0;
  EXPECT_EQ(attributes->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u) << "the two settings and nothing else";

  // The interfaces' changes are read from the store.
  SetThreshold(700);
  ASSERT_EQ(control->SetDropAll(1), S_FALSE);
  EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), 700u);
  EXPECT_EQ(Item(TENVORA_TRANSFORM_DROP_ALL), 1u);
  SetThreshold(-5);
  EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), UINT32(-5)) << "the LONG's 32 bits";

  // The store's writes are the interfaces' settings, and to be saved.
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(transform.As(IID_IPersistStream, &persist), S_OK);
  testing_support::MemoryStream saved;
  // The TRUE clears the dirty mark, so the later IsDirty can only report the store's writes. The
  // record holds a threshold of -5 and drop-all 1, the values the final Load must bring back.
  ASSERT_EQ(persist->Save(&saved, TRUE), S_OK);
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 900), S_OK);
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 0), S_OK);
  EXPECT_EQ(Threshold(), 900);
  EXPECT_EQ(DropAll(), 0);
  EXPECT_EQ(Open(), 0) << "a threshold set closes the gate";
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // The store has only unsigned 32-bit items, so a negative threshold travels as its bit pattern:
  // UINT32(-2) is 4294967294 and must read as -2 through the interface.
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, UINT32(-2)), S_OK);
  EXPECT_EQ(Threshold(), -2);
  // A record loaded is what the store holds then.
  ASSERT_EQ(persist->Load(&saved), S_OK);
  // The store last held -2 and 0, so these two values can only have come from the record.
  EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), UINT32(-5));
  EXPECT_EQ(Item(TENVORA_TRANSFORM_DROP_ALL), 1u);
}

// The store is written before any type is set, and the threshold must still hold once the types
// are in place.
TEST_F(TransformAttributesTest, AThresholdSetInTheStoreBeforeStreamingGatesTheStream) {
  ASSERT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 500), S_OK);
  SetStereo16();
  // The two samples sit on either side of the limit. Peaks of 499 stay below a threshold of 500,
  // whatever their sign, and a single channel reaching exactly 500 opens the gate.
  TestSample quiet(Stereo16({{499, -499}}), 0, 10);
  TestSample loud(Stereo16({{0, 500}}), 10, 10);
  HRESULT hr = S_OK;
  // A sample that will be dropped is still accepted with S_OK. The drop shows only in
  // ProcessOutput, which asks for more input.
  ASSERT_EQ(transform->ProcessInput(0, &quiet, 0), S_OK);
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT) << "the lead-in dropped";
  ASSERT_EQ(transform->ProcessInput(0, &loud, 0), S_OK);
  ComPtr<IMFSample> out = ComPtr<IMFSample>::Adopt(Output(&hr));
  EXPECT_EQ(out.get(), static_cast<IMFSample*>(&loud));
  EXPECT_EQ(Open(), 1);
  // The value it holds, written again (a tool copying its store back), does not re-arm it.
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 500), S_OK);
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 501), S_OK);
  EXPECT_EQ(Open(), 0) << "another value re-arms it, as SetThreshold does";
}

// A setting's item takes a UINT32 with an allowed value and nothing else. The wrong types are
// answered with the code for a type, while a bad value and a deletion get the code for an
// argument.
TEST_F(TransformAttributesTest, RefuseWhatNoSettingIsAndKeepEveryOtherItem) {
  SetThreshold(300);
  struct Write {
    const char* name;
    // A lambda without captures converts to a plain function pointer, so each row can hold its own
    // call on the store.
    HRESULT (*call)(IMFAttributes*);
    HRESULT expected;
  };
  // Null strings, blobs and objects are enough here, because the answer expected concerns the type
  // of the item and not what it holds.
  const Write writes[] = {
      {"a 64-bit threshold",
       [](IMFAttributes* a) { return a->SetUINT64(TENVORA_TRANSFORM_THRESHOLD, 7); },
       MF_E_INVALIDTYPE},
      {"a GUID drop-all",
       [](IMFAttributes* a) { return a->SetGUID(TENVORA_TRANSFORM_DROP_ALL, GUID_NULL); },
       MF_E_INVALIDTYPE},
      {"a double threshold",
       [](IMFAttributes* a) { return a->SetDouble(TENVORA_TRANSFORM_THRESHOLD, 1.0); },
       MF_E_INVALIDTYPE},
      {"a string drop-all",
       [](IMFAttributes* a) { return a->SetString(TENVORA_TRANSFORM_DROP_ALL, nullptr); },
       MF_E_INVALIDTYPE},
      {"a blob threshold",
       [](IMFAttributes* a) { return a->SetBlob(TENVORA_TRANSFORM_THRESHOLD, nullptr, 0); },
       MF_E_INVALIDTYPE},
      {"an object drop-all",
       [](IMFAttributes* a) { return a->SetUnknown(TENVORA_TRANSFORM_DROP_ALL, nullptr); },
       MF_E_INVALIDTYPE},
      {"a drop-all of 2",
       [](IMFAttributes* a) { return a->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 2); }, E_INVALIDARG},
      {"the threshold deleted",
       [](IMFAttributes* a) { return a->DeleteItem(TENVORA_TRANSFORM_THRESHOLD); }, E_INVALIDARG},
      {"the drop-all deleted",
       [](IMFAttributes* a) { return a->DeleteItem(TENVORA_TRANSFORM_DROP_ALL); }, E_INVALIDARG},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    EXPECT_EQ(write.call(attributes.get()), write.expected);
    // Both views are read after each row, so a write that was refused but had already changed one
    // of them would be caught at the row that did it.
    EXPECT_EQ(Threshold(), 300) << "nothing changed";
    EXPECT_EQ(DropAll(), 0);
    EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), 300u);
    EXPECT_EQ(Item(TENVORA_TRANSFORM_DROP_ALL), 0u);
  }

  // Other items are the store's, kept as written; deleting them all leaves the settings.
  const GUID other = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // SetUINT64 is refused for the two settings' keys only. Under another key it must work as in an
  // ordinary attribute store.
  EXPECT_EQ(attributes->SetUINT64(other, 42), S_OK);
  UINT64 value = 0;
  EXPECT_EQ(attributes->GetUINT64(other, &value), S_OK);
  EXPECT_EQ(value, 42u);
  // Deleting everything succeeds although deleting one setting by its key is refused. The foreign
  // item goes and the settings keep their values.
  EXPECT_EQ(attributes->DeleteAllItems(), S_OK);
  EXPECT_EQ(attributes->GetUINT64(other, &value), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(Item(TENVORA_TRANSFORM_THRESHOLD), 300u);
  EXPECT_EQ(Threshold(), 300);
}

// A bulk copy must carry the settings in both directions, since a host may save and restore a
// transform's store without knowing these keys.
TEST_F(TransformAttributesTest, AreCopiedOutAndInAsAToolCopiesAStore) {
  SetThreshold(250);
  ComPtr<TestAttributes> copy(new TestAttributes);
  ASSERT_EQ(attributes->CopyAllItems(copy.get()), S_OK);
  UINT32 value = 0;
  EXPECT_EQ(copy->GetUINT32(TENVORA_TRANSFORM_THRESHOLD, &value), S_OK);
  EXPECT_EQ(value, 250u);
  // A store of saved settings copied into the transform's sets them.
  copy->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 1200);
  copy->SetUINT32(TENVORA_TRANSFORM_DROP_ALL, 1);
  // The copy runs from the test's store into the transform's, and the interface must then report
  // 1200 and 1 in place of 250 and 0.
  ASSERT_EQ(copy->CopyAllItems(attributes.get()), S_OK);
  EXPECT_EQ(Threshold(), 1200);
  EXPECT_EQ(DropAll(), 1);
}

// The store is the transform itself seen through another interface, so QueryInterface must lead
// from either one to the other with the same pointers.
TEST_F(TransformAttributesTest, AreTheTransformsOwnFaceAndKeepItAlive) {
  ComPtr<IMFTransform> same;
  ASSERT_EQ(attributes.As(IID_IMFTransform, &same), S_OK);
  EXPECT_EQ(same.get(), transform.get());
  ComPtr<IMFAttributes> asked;
  ASSERT_EQ(transform.As(IID_IMFAttributes, &asked), S_OK);
  EXPECT_EQ(asked.get(), attributes.get());
  same.reset();
  asked.reset();
  // Held alone, the store still sets the gate.
  settings.reset();
  control.reset();
  transform.reset();
  // By now `attributes` holds the last reference. The write and the query after it would act on a
  // destroyed object if the store did not keep the transform alive.
  EXPECT_EQ(attributes->SetUINT32(TENVORA_TRANSFORM_THRESHOLD, 9), S_OK);
  ComPtr<ISilenceGateSettings> back;
  ASSERT_EQ(attributes.As(IID_ISilenceGateSettings, &back), S_OK);
  LONG threshold = 0;
  EXPECT_EQ(back->GetThreshold(&threshold), S_OK);
  EXPECT_EQ(threshold, 9);
}

// An empty services table leaves the transform unable to make attribute stores and media types. It
// can still be created, and only the calls that need such an object fail.
TEST_F(TransformTest, WithoutMediaFoundationItSaysWhatItCannotMake) {
  HRESULT hr = S_OK;
  const MediaFoundationServices none = {};
  ComObject* object = SilenceGateTransform::CreateWith(nullptr, none, &hr);
  ComPtr<IMFTransform> bare;
  ASSERT_EQ(object->QueryInterface(IID_IMFTransform, bare.put_void()), S_OK);
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(bare->GetAttributes(attributes.put()), E_NOTIMPL);
  // The store is reached by QueryInterface too, so without one the interface must be denied and
  // not handed out to fail later.
  EXPECT_EQ(bare.As(IID_IMFAttributes, &attributes), E_NOINTERFACE) << "no store to be";
  ComPtr<IMFMediaType> offered;
  EXPECT_EQ(bare->GetInputAvailableType(0, 0, offered.put()), E_NOTIMPL);
  EXPECT_EQ(offered.get(), nullptr);
}

// The gate's decisions on a stream: threshold 500 on 16-bit stereo.
TEST_F(TransformTest, DropsTheLeadInAndPassesTheRestAsItCame) {
  SetStereo16();
  SetThreshold(500);
  struct Step {
    std::vector<uint8_t> bytes;
    bool passed;
  };
  const Step steps[] = {
      {Stereo16({{0, 0}, {499, -499}}), false},
      {Stereo16({{-499, 499}}), false},
      {Stereo16({{12, 0}, {0, -500}}), true},  // opens: peaks 12 and 500
      {Stereo16({{0, 0}}), true},              // silence once open
      {{}, true},                              // an empty sample too
  };
  // The samples are held by pointer so that their addresses stay the same while the vector grows.
  // `outputs` keeps those addresses, and the transform must hand back the very object it was
  // given.
  std::vector<std::unique_ptr<TestSample>> samples;
  std::vector<IMFSample*> outputs;
  LONGLONG time = 0;
  for (const Step& step : steps) {
    samples.push_back(std::make_unique<TestSample>(step.bytes, time, 100));
    time += 100;
    TestSample& sample = *samples.back();
    ASSERT_EQ(transform->ProcessInput(0, &sample, 0), S_OK);
    HRESULT hr = S_OK;
    IMFSample* out = Output(&hr);
    EXPECT_EQ(hr, step.passed ? S_OK : MF_E_TRANSFORM_NEED_MORE_INPUT);
    // For a passed sample the one reference is the one ProcessOutput handed out, kept in `outputs`
    // until the end. The transform itself must hold none by then, whether the sample was passed or
    // dropped.
    EXPECT_EQ(sample.RefCount(), step.passed ? 1 : 0) << "a dropped sample is let go";
    EXPECT_EQ(sample.buffer.locks, 0) << "every lock undone";
    if (out != nullptr) outputs.push_back(out);
  }
  ASSERT_EQ(outputs.size(), 3u);
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    // The first two steps were dropped, so output i is step i + 2. The times follow from that: the
    // three outputs carry 200, 300 and 400, not times closed up over the gap.
    TestSample& expected = *samples[i + 2];
    EXPECT_EQ(outputs[i], static_cast<IMFSample*>(&expected));
    EXPECT_EQ(expected.buffer.bytes, steps[i + 2].bytes) << "byte for byte";
    LONGLONG value = 0;
    EXPECT_EQ(outputs[i]->GetSampleTime(&value), S_OK);
    EXPECT_EQ(value, LONGLONG(100 * (i + 2)));
    EXPECT_EQ(outputs[i]->GetSampleDuration(&value), S_OK);
    EXPECT_EQ(value, 100);
  }
  // The opening sample follows a gap and says where the gate opened.
  UINT32 discontinuity = 0;
  EXPECT_EQ(outputs[0]->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity), S_OK);
  EXPECT_EQ(discontinuity, 1u);
  UINT64 peaks = 0;
  EXPECT_EQ(outputs[0]->GetUINT64(TENVORA_SAMPLE_GATE_OPENED, &peaks), S_OK);
  // The left peak is in the high 32 bits and the right peak in the low ones. Peaks are magnitudes,
  // so the -500 counts as 500.
  EXPECT_EQ(peaks, (UINT64(12) << 32) | 500u);
  // Only the sample that opened the gate carries the marks. A mark on each passed sample would
  // tell the host of gaps that are not there.
  for (size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_FALSE(samples[i + 2]->Has(MFSampleExtension_Discontinuity));
    EXPECT_FALSE(samples[i + 2]->Has(TENVORA_SAMPLE_GATE_OPENED));
  }
  LONG first = 0, second = 0;
  EXPECT_EQ(settings->GetOpeningPeaks(&first, &second), S_OK);
  EXPECT_EQ(first, 12);
  EXPECT_EQ(second, 500);
  ULONGLONG bytes = 0;
  EXPECT_EQ(settings->GetPassedBytes(&bytes), S_OK);
  // Only passed samples count: two frames of the opening sample make 8 bytes, the single silent
  // frame 4 and the empty sample 0.
  EXPECT_EQ(bytes, 12u);
  // The status of one moment, as the filter gives it.
  ComPtr<ISilenceGateStatus> gateStatus;
  ASSERT_EQ(transform.As(IID_ISilenceGateStatus, &gateStatus), S_OK);
  TenvoraGateStatus status = {};
  EXPECT_EQ(gateStatus->GetStatus(&status), S_OK);
  EXPECT_EQ(status.threshold, 500);
  EXPECT_EQ(status.open, 1);
  EXPECT_EQ(status.peaksKnown, 1);
  EXPECT_EQ(status.firstPeak, 12);
  EXPECT_EQ(status.secondPeak, 500);
  EXPECT_EQ(status.passedBytes, 12u);
  for (IMFSample* out : outputs) out->Release();
}

// No threshold is set here, so the gate starts at 0 and lets even silence through. With nothing
// dropped before it, the first sample must carry neither the gap nor the opening mark.
TEST_F(TransformTest, ANewGatePassesEverythingAndMarksNoGap) {
  SetStereo16();
  TestSample quiet(Stereo16({{0, 0}}), 0, 10);
  ASSERT_EQ(transform->ProcessInput(0, &quiet, 0), S_OK);
  HRESULT hr = S_OK;
  ComPtr<IMFSample> out = ComPtr<IMFSample>::Adopt(Output(&hr));
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(quiet.ItemCount(), 0u) << "nothing written on the sample";
}

// The threshold stays at 0, so the gate is open throughout and only drop-all can stop the loud
// sample. The gap mark thus depends on a sample having been dropped, while the opening mark
// depends on the gate.
TEST_F(TransformTest, DropAllDropsLoudSamplesAndTheNextPassedOneFollowsAGap) {
  SetStereo16();
  TestSample loud(Stereo16({{30000, 30000}}), 0, 10);
  TestSample after(Stereo16({{1, 1}}), 10, 10);
  ASSERT_EQ(control->SetDropAll(1), S_FALSE);
  ASSERT_EQ(transform->ProcessInput(0, &loud, 0), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  ASSERT_EQ(control->SetDropAll(0), S_FALSE);
  ASSERT_EQ(transform->ProcessInput(0, &after, 0), S_OK);
  ComPtr<IMFSample> out = ComPtr<IMFSample>::Adopt(Output(&hr));
  ASSERT_EQ(out.get(), static_cast<IMFSample*>(&after));
  UINT32 discontinuity = 0;
  EXPECT_EQ(out->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity), S_OK);
  EXPECT_EQ(discontinuity, 1u);
  EXPECT_FALSE(after.Has(TENVORA_SAMPLE_GATE_OPENED)) << "the gate did not open here";
}

// A threshold of 1 is the smallest that tells silence from sound, so a reading that took the bytes
// as signed or as 16-bit values would find the first sample loud and pass it.
TEST_F(TransformTest, MeasuresInTheFormatOfTheTypeSet) {
  // 8-bit audio is unsigned around 128: 0x80 is silence, 0x81 a peak of 1.
  auto type = MakePcmType(8, 1, 8000);
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, type.get(), 0), S_OK);
  SetThreshold(1);
  TestSample silent({0x80, 0x80}, 0, 10);
  TestSample sound({0x80, 0x81}, 10, 10);
  HRESULT hr = S_OK;
  ASSERT_EQ(transform->ProcessInput(0, &silent, 0), S_OK);
  EXPECT_EQ(Output(&hr), nullptr);
  ASSERT_EQ(transform->ProcessInput(0, &sound, 0), S_OK);
  ComPtr<IMFSample> out = ComPtr<IMFSample>::Adopt(Output(&hr));
  EXPECT_EQ(out.get(), static_cast<IMFSample*>(&sound));
  // The preset 99 shows that the call writes its 0 even though it answers S_FALSE. The two frames
  // passed are far less than a second at 8000 frames a second.
  ULONGLONG seconds = 99;
  EXPECT_EQ(control->GetElapsedSeconds(&seconds), S_FALSE);
  EXPECT_EQ(seconds, 0u);
}

// The peaks of 1000 would open a gate with a threshold of 1, so the failed lock alone is the
// reason for the drop. The failure is not reported to the host: the input is accepted and the
// output asks for more.
TEST_F(TransformTest, ASampleWhoseBufferCannotBeReadIsDroppedByAClosedGate) {
  SetStereo16();
  SetThreshold(1);
  TestSample sample(Stereo16({{1000, 1000}}), 0, 10);
  sample.buffer.lockAnswer = E_FAIL;
  ASSERT_EQ(transform->ProcessInput(0, &sample, 0), S_OK);
  HRESULT hr = S_OK;
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(sample.RefCount(), 0);
  // The buffer has a count of its own, apart from the sample's, and the path of a failed lock must
  // release it as well.
  EXPECT_EQ(sample.buffer.RefCount(), 0);
}

// A waiting sample makes the difference visible: the transform holds one reference on it, which
// stays through the notifications and the drain and goes with the flush.
TEST_F(TransformTest, FlushLetsTheWaitingSampleGoAndOtherMessagesChangeNothing) {
  SetStereo16();
  TestSample sample(Stereo16({{0, 0}}), 0, 10);
  const MFT_MESSAGE_TYPE harmless[] = {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                                       MFT_MESSAGE_NOTIFY_START_OF_STREAM,
                                       MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_COMMAND_DRAIN,
                                       MFT_MESSAGE_NOTIFY_END_STREAMING};
  ASSERT_EQ(transform->ProcessInput(0, &sample, 0), S_OK);
  for (MFT_MESSAGE_TYPE message : harmless) {
    EXPECT_EQ(transform->ProcessMessage(message, 0), S_OK);
    EXPECT_EQ(sample.RefCount(), 1) << "the sample still waits";
  }
  // The transform works on audio and takes no Direct3D manager, so this message is declined while
  // the others succeed.
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0), E_NOTIMPL);
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
  EXPECT_EQ(sample.RefCount(), 0);
  HRESULT hr = S_OK;
  EXPECT_EQ(Output(&hr), nullptr);
  EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
  EXPECT_EQ(transform->ProcessInput(0, &sample, 0), S_OK) << "accepting again";
  // The input just before left a reference to a sample on the stack. The flush drops it before the
  // sample is destroyed at the end of the test.
  EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
}

// Two resets with different reach: setting a type starts the byte count again and leaves this gate
// open, since its threshold is 0, while a new threshold closes it.
TEST_F(TransformTest, ATypeSetRestartsTheCountAndAThresholdClosesTheGate) {
  SetStereo16();
  TestSample sample(Stereo16({{0, 0}, {0, 0}}), 0, 10);
  ASSERT_EQ(transform->ProcessInput(0, &sample, 0), S_OK);
  HRESULT hr = S_OK;
  ComPtr<IMFSample> out = ComPtr<IMFSample>::Adopt(Output(&hr));
  ULONGLONG bytes = 0;
  EXPECT_EQ(settings->GetPassedBytes(&bytes), S_OK);
  EXPECT_EQ(bytes, 8u);
  auto type = MakePcmType(16, 2);
  // The type is the same format as before, so it is the act of setting it that restarts the count,
  // not a change of format. The 8 bytes counted until then were two frames of four.
  ASSERT_EQ(transform->SetInputType(0, type.get(), 0), S_OK);
  EXPECT_EQ(settings->GetPassedBytes(&bytes), S_OK);
  EXPECT_EQ(bytes, 0u);
  LONG open = 0;
  EXPECT_EQ(settings->GetGateOpen(&open), S_OK);
  EXPECT_EQ(open, 1);
  SetThreshold(5);
  EXPECT_EQ(settings->GetGateOpen(&open), S_OK);
  EXPECT_EQ(open, 0);
  LONG threshold = 0;
  EXPECT_EQ(settings->GetThreshold(&threshold), S_OK);
  EXPECT_EQ(threshold, 5);
}

// The transform and the filter share one record layout, so settings saved by either can be loaded
// by the other. The test takes a threshold one way and drop-all the other.
TEST_F(TransformTest, SavesTheFiltersRecordAndLoadsOneTheFilterSaved) {
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(transform.As(IID_IPersistStream, &persist), S_OK);
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TenvoraAudioTransform);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  SetThreshold(1234);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  // Into a filter: the same record means the same settings.
  testing_support::MemoryStream stream;
  ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
  EXPECT_EQ(stream.bytes.size(), size_t(SilenceGateFilter::settingsRecordSize));
  // Saving with TRUE clears the dirty mark, so the same query that answered S_OK after the
  // threshold was set now answers S_FALSE.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  HRESULT hr = S_OK;
  ComObject* filterObject = SilenceGateFilter::Create(nullptr, &hr);
  ComPtr<IPersistStream> filter;
  ASSERT_EQ(filterObject->QueryInterface(IID_IPersistStream, filter.put_void()), S_OK);
  ASSERT_EQ(filter->Load(&stream), S_OK);
  ComPtr<ISilenceGateSettings> filterSettings;
  ASSERT_EQ(filter.As(IID_ISilenceGateSettings, &filterSettings), S_OK);
  LONG threshold = 0;
  EXPECT_EQ(filterSettings->GetThreshold(&threshold), S_OK);
  EXPECT_EQ(threshold, 1234);

  // And back from the filter, drop-all with it.
  ComPtr<ISilenceGateControl> filterControl;
  ASSERT_EQ(filter.As(IID_ISilenceGateControl, &filterControl), S_OK);
  filterControl->SetDropAll(1);
  testing_support::MemoryStream fromFilter;
  ASSERT_EQ(filter->Save(&fromFilter, TRUE), S_OK);
  // The transform's own drop-all was not touched in this test, so the 1 read below must come from
  // the filter's record.
  ASSERT_EQ(persist->Load(&fromFilter), S_OK);
  LONG dropAll = 0;
  EXPECT_EQ(settings->GetDropAll(&dropAll), S_OK);
  EXPECT_EQ(dropAll, 1);
  // A record of another version changes nothing.
  testing_support::MemoryStream unknown;
  unknown.bytes = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The header is refused before any setting is taken, so drop-all keeps the 1 loaded from the
  // filter.
  EXPECT_EQ(persist->Load(&unknown), STG_E_INVALIDHEADER);
  EXPECT_EQ(settings->GetDropAll(&dropAll), S_OK);
  EXPECT_EQ(dropAll, 1);
  ULARGE_INTEGER size = {};
  EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, ULONGLONG(SilenceGateFilter::settingsRecordSize));
}

// COM's identity rule asks for one IUnknown pointer whichever interface it is asked through. In an
// aggregate the references taken on the inner object's faces must count on the outer one instead,
// since the outer object decides how long both live.
TEST_F(TransformTest, EveryFaceCountsOnTheOneObjectAndAnAggregateOnItsOuter) {
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(transform.As(IID_IPersistStream, &persist), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(control.As(IID_IUnknown, &a), S_OK);
  ASSERT_EQ(persist.As(IID_IUnknown, &b), S_OK);
  EXPECT_EQ(a.get(), b.get());

  testing_support::CountingUnknown outer;
  HRESULT hr = S_OK;
  ComObject* inner = SilenceGateTransform::CreateWith(&outer, testServices, &hr);
  // This reference counts on the inner object itself, not on the outer, and keeps it alive while
  // the face counts go up and down. The NonDelegatingRelease at the end of the test gives it back.
  inner->NonDelegatingAddRef();
  IMFTransform* face = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IMFTransform, reinterpret_cast<void**>(&face)),
            S_OK);
  // The query was non-delegating, but the interface it returned counts on the outer object, which
  // is why its reference shows here.
  EXPECT_EQ(outer.RefCount(), 1);
  face->Release();
  EXPECT_EQ(outer.RefCount(), 0);
  // The attribute store too, however it is reached.
  IMFAttributes* store = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&store)),
            S_OK);
  EXPECT_EQ(outer.RefCount(), 1);
  store->Release();
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IMFTransform, reinterpret_cast<void**>(&face)),
            S_OK);
  ASSERT_EQ(face->GetAttributes(&store), S_OK);
  // One reference is for `face` and one for the store GetAttributes handed out, so that path
  // counts on the outer just as the query did.
  EXPECT_EQ(outer.RefCount(), 2);
  store->Release();
  face->Release();
  EXPECT_EQ(outer.RefCount(), 0);
  inner->NonDelegatingRelease();
}

}  // namespace
}  // namespace tenvora
