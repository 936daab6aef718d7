// The audio transform under an arbitrary sequence of calls: types of any major type, subtype,
// depth, channels, rate and block alignment set, tested and cleared on either stream (and on
// streams that do not exist); samples of any bytes in and out, with and without a sample of
// the caller's; every message; threshold and drop-all, through the control interface and
// through the attribute store, whose two items must agree with the settings. After each step what
// came out is a sample that went in, in order, with its bytes unchanged, and an open gate that is
// not dropping passes what it takes; at the end no sample, type or store is left referenced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "gate/silence_gate_transform.h"
#include "tests/support/mf_doubles.h"

namespace {

using namespace tenvora;
using testing_support::liveMfDoubles;
using testing_support::MakePcmType;
using testing_support::TestMediaType;
using testing_support::TestSample;
using testing_support::testServices;

// Aborts instead of returning a failure, so the fuzzer stops at the first broken rule and keeps
// the input that caused it; the message on stderr tells which rule it was.
void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Both tables are indexed with a number from 0 to 2, so a new entry is reached only when that
// range grows with it.
const GUID majors[] = {MFMediaType_Audio, MFMediaType_Video, GUID_NULL};
const GUID subtypes[] = {MFAudioFormat_PCM, MFAudioFormat_Float, GUID_NULL};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  // The count is compared with this starting value at the end, so doubles that were alive before
  // the run are not taken for leaks.
  const int doublesAtStart = liveMfDoubles.load();
  {
    HRESULT hr = S_OK;
    ComObject* object = SilenceGateTransform::CreateWith(nullptr, testServices, &hr);
    Check(object != nullptr, "created");
    ComPtr<IMFTransform> transform;
    object->QueryInterface(IID_IMFTransform, transform.put_void());
    ComPtr<ISilenceGateControl> control;
    ComPtr<ISilenceGateSettings> settings;
    // All three pointers keep the same object alive, so each must be reset before the object can
    // go.
    transform.As(IID_ISilenceGateControl, &control);
    transform.As(IID_ISilenceGateSettings, &settings);

    // Every sample lives until the end; those taken and not yet seen coming out, in order.
    std::vector<std::unique_ptr<TestSample>> samples;
    // Each entry pairs the sample with a copy of the bytes it went in with, so a change made in
    // place shows when it comes out.
    std::deque<std::pair<TestSample*, std::vector<uint8_t>>> pending;
    // The step limit bounds one run. A step that starts on the last bytes still completes, because
    // the provider answers with the lowest value of a range once it is empty.
    for (int step = 0; step < 64 && data.remaining_bytes() > 0; ++step) {
      switch (data.ConsumeIntegralInRange(0, 7)) {
        case 0:
        case 1: {
          ComPtr<TestMediaType> type;
          // One value in eight leaves the pointer null, which is how a caller clears a stream's
          // type.
          if (data.ConsumeIntegralInRange(0, 7) != 0) {
            const UINT32 bits = data.ConsumeBool() ? 8u * data.ConsumeIntegralInRange(1, 3)
                                                   : data.ConsumeIntegral<uint8_t>();
            const UINT32 channels = data.ConsumeIntegralInRange(0, 3);
            const UINT32 rate = data.ConsumeBool() ? 44100 : data.ConsumeIntegral<UINT32>();
            const GUID major = majors[data.ConsumeIntegralInRange(0, 2)];
            const GUID subtype = subtypes[data.ConsumeIntegralInRange(0, 2)];
            const UINT32 align = data.ConsumeBool() ? ~0u : data.ConsumeIntegral<uint8_t>();
            type = MakePcmType(bits, channels, rate, major, subtype, align);
          }
          const DWORD stream = data.ConsumeIntegralInRange(0, 8) == 0 ? 1 : 0;
          // Flag 1 is MFT_SET_TYPE_TEST_ONLY; 2 is a flag the call does not define.
          const DWORD flags = data.ConsumeIntegralInRange<DWORD>(0, 2);
          if (data.ConsumeBool()) {
            transform->SetInputType(stream, type.get(), flags);
          } else {
            transform->SetOutputType(stream, type.get(), flags);
          }
          ComPtr<IMFMediaType> read;
          transform->GetInputCurrentType(0, read.put());
          transform->GetOutputAvailableType(0, data.ConsumeIntegralInRange(0, 1), read.put());
          transform->GetInputAvailableType(0, data.ConsumeIntegralInRange(0, 1), read.put());
          break;
        }
        case 2: {
          // Read before the sample goes in, because the sample itself may open the gate; the check
          // below holds only for a gate that was open already.
          LONG open = 0, dropAll = 0;
          settings->GetGateOpen(&open);
          settings->GetDropAll(&dropAll);
          auto bytesIn = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange(0, 512));
          // Held by pointer, so the addresses kept in the queue stay valid when the vector grows.
          samples.push_back(std::make_unique<TestSample>(bytesIn, step, 1));
          TestSample* sample = samples.back().get();
          if (data.ConsumeIntegralInRange(0, 15) == 0) sample->buffer.lockAnswer = E_FAIL;
          const HRESULT taken = transform->ProcessInput(0, sample, 0);
          // A count above 0 means the transform kept the sample to hand out later; one it took and
          // dropped is back at 0 and is not expected out.
          if (taken == S_OK && sample->RefCount() > 0) pending.emplace_back(sample, bytesIn);
          if (taken == S_OK && open == 1 && dropAll == 0) {
            Check(sample->RefCount() == 1, "an open gate passes what it takes");
          }
          // Holds for refused samples and for those whose lock was made to fail as well.
          Check(sample->buffer.locks == 0, "every lock undone");
          break;
        }
        case 3: {
          // This sample lives on the stack for one step only, so a reference kept past the call
          // would dangle.
          TestSample offered({}, 0, 0);
          MFT_OUTPUT_DATA_BUFFER buffer = {
              0, data.ConsumeIntegralInRange(0, 7) == 0 ? &offered : nullptr, 0, nullptr};
          DWORD status = 0;
          const HRESULT out = transform->ProcessOutput(0, 1, &buffer, &status);
          if (out == S_OK) {
            // The very sample that went in must come out, even when the caller offered one of its
            // own.
            Check(!pending.empty() && buffer.pSample == pending.front().first, "out in order");
            Check(pending.front().first->buffer.bytes == pending.front().second, "bytes unchanged");
            pending.pop_front();
            // Gives back the reference that came with the output; without it the count would not
            // be 0 at the end.
            buffer.pSample->Release();
          } else {
            Check(buffer.pSample == &offered || buffer.pSample == nullptr, "no sample on failure");
          }
          Check(offered.RefCount() == 0, "the caller's sample is not kept");
          break;
        }
        case 4: {
          const MFT_MESSAGE_TYPE messages[] = {
              MFT_MESSAGE_COMMAND_FLUSH,          MFT_MESSAGE_COMMAND_DRAIN,
              MFT_MESSAGE_SET_D3D_MANAGER,        MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
              MFT_MESSAGE_NOTIFY_END_STREAMING,   MFT_MESSAGE_NOTIFY_END_OF_STREAM,
              MFT_MESSAGE_NOTIFY_START_OF_STREAM, MFT_MESSAGE_COMMAND_MARKER};
          const MFT_MESSAGE_TYPE message = messages[data.ConsumeIntegralInRange(0, 7)];
          transform->ProcessMessage(message, 0);
          if (message == MFT_MESSAGE_COMMAND_FLUSH) {
            // The counts are checked before the queue is emptied, since afterwards nothing would
            // tell which samples had been waiting.
            for (const auto& waiting : pending) Check(waiting.first->RefCount() == 0, "flushed");
            pending.clear();
          }
          break;
        }
        case 5: {
          // From -32768 to 32767. In GateState a threshold of 0 opens the gate at once and any
          // other value closes it again, so one run can pass through both states many times.
          LONG threshold = data.ConsumeIntegral<int16_t>();
          control->SetThreshold(&threshold);
          break;
        }
        // GateState turns dropping on for 1 alone, so 2 must read back as 0.
        case 6: control->SetDropAll(data.ConsumeIntegralInRange(0, 2)); break;
        default: {
          ComPtr<IMFAttributes> store;
          if (transform->GetAttributes(store.put()) != S_OK) break;
          const GUID& key =
              data.ConsumeBool() ? TENVORA_TRANSFORM_THRESHOLD : TENVORA_TRANSFORM_DROP_ALL;
          if (data.ConsumeBool()) {
            store->SetUINT32(key, data.ConsumeIntegral<UINT32>());
          } else {
            // A deleted item must still be found by the reads below, with the value the gate then
            // has.
            store->DeleteItem(key);
          }
          // Both items are compared whichever one was touched, and whether or not the store
          // accepted the change. The cast lets a negative threshold match: 0xFFFFFFFF in the store
          // is -1 in the gate.
          UINT32 threshold = 0, dropAll = 0;
          LONG wantThreshold = 0, wantDropAll = 0;
          settings->GetThreshold(&wantThreshold);
          settings->GetDropAll(&wantDropAll);
          Check(store->GetUINT32(TENVORA_TRANSFORM_THRESHOLD, &threshold) == S_OK &&
                    static_cast<LONG>(threshold) == wantThreshold,
                "the store's threshold is the gate's");
          Check(store->GetUINT32(TENVORA_TRANSFORM_DROP_ALL, &dropAll) == S_OK &&
                    static_cast<LONG>(dropAll) == wantDropAll,
                "the store's drop-all is the gate's");
          break;
        }
      }
      // Only output and flush shorten the queue, so a sample let go in some other way stays in it
      // and breaks this check when the next one is kept.
      Check(pending.size() <= 1, "at most one sample waits");
    }
    // The transform may still hold a waiting sample, so it has to go before the counts are read,
    // while the vector still owns the samples.
    settings.reset();
    control.reset();
    transform.reset();
    for (const auto& sample : samples) Check(sample->RefCount() == 0, "every sample let go");
  }
  Check(liveMfDoubles.load() == doublesAtStart, "no type or store left alive");
  Check(liveObjectCount.load() == 0, "the transform is gone");
  return 0;
}
