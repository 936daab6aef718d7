#include "gate/gate_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tenvora {
namespace {

// A buffer of 16-bit stereo frames that counts what the gate asks of it.
class FakeBuffer : public GateBuffer {
 public:
  explicit FakeBuffer(std::vector<int16_t> samples = {}, bool hasPointer = true)
      : samples(std::move(samples)),
        hasPointer(hasPointer),
        length(LONG(this->samples.size() * 2)) {}

  static FakeBuffer Stereo(int16_t left, int16_t right) { return FakeBuffer({left, right}); }

  LONG Length() override {
    ++lengthCalls;
    return length;
  }
  bool Data(const BYTE** bytes, uint32_t* readable) override {
    ++dataCalls;
    if (!hasPointer) return false;
    *bytes = reinterpret_cast<const BYTE*>(samples.data());
    *readable = uint32_t(samples.size() * 2);
    return true;
  }

  std::vector<int16_t> samples;
  bool hasPointer;
  LONG length;
  int lengthCalls = 0;
  int dataCalls = 0;
};

struct Event {
  LONG code;
  LONG_PTR first;
  LONG_PTR second;
};

class RecordingEvents : public GateEvents {
 public:
  explicit RecordingEvents(HRESULT answer = S_OK) : answer(answer) {}
  HRESULT SendEvent(LONG code, LONG_PTR first, LONG_PTR second) override {
    events.push_back({code, first, second});
    return answer;
  }
  HRESULT answer;
  std::vector<Event> events;
};

WAVEFORMATEX Format(WORD bits, WORD channels, DWORD rate) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.wBitsPerSample = bits;
  format.nChannels = channels;
  format.nSamplesPerSec = rate;
  return format;
}

class GateStateTest : public testing::Test {
 protected:
  void SetUp() override { gate.CaptureFormat(Format(16, 2, 44100)); }
  void Arm(LONG threshold) { ASSERT_EQ(gate.SetThreshold(&threshold), S_FALSE); }
  ULONGLONG Seconds() {
    ULONGLONG seconds = 12345;
    EXPECT_EQ(gate.GetElapsedSeconds(&seconds), S_FALSE);
    return seconds;
  }

  GateState gate;
  RecordingEvents events;
};

TEST_F(GateStateTest, NewGatePassesAndCountsEverything) {
  FakeBuffer quiet({0, 0, 0, 0});
  EXPECT_EQ(gate.DecideBuffer(quiet, events), S_OK);
  EXPECT_EQ(quiet.dataCalls, 0) << "an open gate reads only the length";
  EXPECT_EQ(gate.PassedBytes(), 8u);
  EXPECT_TRUE(events.events.empty());
}

TEST_F(GateStateTest, ThresholdIsAnInclusiveLimitOnEitherChannel) {
  struct Step {
    int16_t left, right;
    HRESULT decision;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    LONG first, second;
  } cases[] = {
      {"both below, then right reaches", {{499, 499, S_FALSE}, {499, 500, S_OK}}, 499, 500},
      {"left reaches", {{500, 0, S_OK}}, 500, 0},
      {"negative samples count by magnitude", {{-499, 0, S_FALSE}, {0, -501, S_OK}}, 0, 501},
      {"silence after opening passes", {{600, 600, S_OK}, {0, 0, S_OK}}, 600, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateState fresh;
    fresh.CaptureFormat(Format(16, 2, 44100));
    LONG threshold = 500;
    fresh.SetThreshold(&threshold);
    RecordingEvents sink;
    ULONGLONG passed = 0;
    for (const Step& step : c.steps) {
      FakeBuffer buffer = FakeBuffer::Stereo(step.left, step.right);
      EXPECT_EQ(fresh.DecideBuffer(buffer, sink), step.decision);
      if (step.decision == S_OK) passed += 4;
      EXPECT_EQ(fresh.PassedBytes(), passed) << "dropped buffers are never counted";
    }
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].code, EC_GATE_OPENED);
    EXPECT_EQ(sink.events[0].code, 0x8002);
    EXPECT_EQ(sink.events[0].first, c.first);
    EXPECT_EQ(sink.events[0].second, c.second);
  }
}

TEST_F(GateStateTest, MonoEventCarriesThePeakTwice) {
  gate.CaptureFormat(Format(16, 1, 8000));
  Arm(10);
  FakeBuffer buffer({3, -12, 5});
  EXPECT_EQ(gate.DecideBuffer(buffer, events), S_OK);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, 12);
  EXPECT_EQ(events.events[0].second, 12);
}

TEST_F(GateStateTest, NegativeThresholdOpensOnTheFirstBufferWithData) {
  Arm(-5);
  EXPECT_FALSE(gate.IsOpen());
  FakeBuffer empty;
  EXPECT_EQ(gate.DecideBuffer(empty, events), S_FALSE);
  EXPECT_EQ(empty.dataCalls, 0) << "a zero-length buffer is not measured";
  FakeBuffer silent = FakeBuffer::Stereo(0, 0);
  EXPECT_EQ(gate.DecideBuffer(silent, events), S_OK);
  EXPECT_TRUE(gate.IsOpen());
}

TEST_F(GateStateTest, ThresholdChangesRearmOrOpenAndResetTheCount) {
  FakeBuffer loud = FakeBuffer::Stereo(1000, 1000);
  gate.DecideBuffer(loud, events);
  EXPECT_EQ(gate.PassedBytes(), 4u);
  Arm(2000);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_EQ(gate.DecideBuffer(loud, events), S_FALSE);
  Arm(0);
  EXPECT_TRUE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_EQ(gate.DecideBuffer(loud, events), S_OK);
  EXPECT_TRUE(events.events.empty()) << "opening by threshold 0 sends no event";
}

TEST_F(GateStateTest, DropAllDropsEverythingWithoutLookingAtTheBuffer) {
  EXPECT_EQ(gate.SetDropAll(1), S_FALSE);
  FakeBuffer loud = FakeBuffer::Stereo(30000, 30000);
  EXPECT_EQ(gate.DecideBuffer(loud, events), S_FALSE) << "also while the gate is open";
  Arm(10);
  EXPECT_EQ(gate.DecideBuffer(loud, events), S_FALSE);
  EXPECT_EQ(loud.lengthCalls + loud.dataCalls, 0);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_TRUE(events.events.empty());

  for (LONG off : {2, -1, 0}) {
    gate.SetDropAll(1);
    EXPECT_EQ(gate.SetDropAll(off), S_FALSE);
    EXPECT_FALSE(gate.IsDroppingAll()) << off;
  }
  EXPECT_EQ(gate.DecideBuffer(loud, events), S_OK) << "the closed gate goes on where it was";
  EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(GateStateTest, ClosedGateDropsABufferWithoutData) {
  Arm(1);
  FakeBuffer noPointer({20000, 20000}, /*hasPointer=*/false);
  EXPECT_EQ(gate.DecideBuffer(noPointer, events), S_FALSE);
  EXPECT_EQ(noPointer.dataCalls, 1);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
}

TEST_F(GateStateTest, EventDeliveryFailureStillOpensTheGate) {
  RecordingEvents failing(E_NOTIMPL);
  Arm(1);
  FakeBuffer loud = FakeBuffer::Stereo(5, 5);
  EXPECT_EQ(gate.DecideBuffer(loud, failing), S_OK);
  EXPECT_TRUE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 4u);
}

TEST_F(GateStateTest, NegativeLengthIsNoData) {
  FakeBuffer bogus = FakeBuffer::Stereo(1, 1);
  bogus.length = -100;
  EXPECT_EQ(gate.DecideBuffer(bogus, events), S_OK);
  EXPECT_EQ(gate.PassedBytes(), 0u) << "an open gate must not count a negative length";
  Arm(1);
  EXPECT_EQ(gate.DecideBuffer(bogus, events), S_FALSE);
  EXPECT_EQ(bogus.dataCalls, 0) << "a closed gate must not measure it";
}

TEST_F(GateStateTest, LengthBeyondTheReadableBytesIsNotReadPastTheBuffer) {
  Arm(100);
  FakeBuffer lying({5, 5});
  lying.length = 1 << 20;
  EXPECT_EQ(gate.DecideBuffer(lying, events), S_FALSE);
  lying.samples = {500, 5};
  EXPECT_EQ(gate.DecideBuffer(lying, events), S_OK);
}

TEST_F(GateStateTest, ZeroLengthBufferWhileOpenPassesAndAddsNothing) {
  FakeBuffer empty;
  EXPECT_EQ(gate.DecideBuffer(empty, events), S_OK);
  EXPECT_EQ(gate.PassedBytes(), 0u);
}

TEST_F(GateStateTest, ElapsedSecondsTruncatePassedBytesOverBytesPerSecond) {
  const struct {
    WORD bits, channels;
    DWORD rate;
    LONG passed;
    ULONGLONG seconds;
  } cases[] = {
      {16, 2, 44100, 176399, 0},
      {16, 2, 44100, 176400, 1},
      {16, 2, 44100, 352799, 1},
      {8, 1, 8000, 16000, 2},
      {24, 1, 48000, 432000, 3},
      // No usable format: the byte rate is 0, and the time is reported as 0.
      {0, 0, 0, 1000, 0},
      {16, 2, 0, 1000, 0},
      {4, 1, 8000, 1000, 0},
      // A rate whose byte rate exceeds 32 bits is still divided exactly.
      {24, 2, 4000000000u, 2000000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << "/" << c.channels << "/" << c.rate);
    GateState fresh;
    fresh.CaptureFormat(Format(c.bits, c.channels, c.rate));
    FakeBuffer buffer;
    buffer.length = c.passed;
    fresh.DecideBuffer(buffer, events);
    ULONGLONG seconds = 99;
    EXPECT_EQ(fresh.GetElapsedSeconds(&seconds), S_FALSE);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST_F(GateStateTest, NullPointersAreRefusedAndChangeNothing) {
  Arm(7);
  EXPECT_EQ(gate.SetThreshold(nullptr), E_POINTER);
  EXPECT_EQ(gate.Threshold(), 7);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.GetElapsedSeconds(nullptr), E_POINTER);
}

TEST_F(GateStateTest, CaptureAndResetTouchOnlyTheirFields) {
  FakeBuffer buffer;
  buffer.length = 176400 * 3;
  gate.DecideBuffer(buffer, events);
  EXPECT_EQ(Seconds(), 3u);
  gate.CaptureFormat(Format(16, 1, 44100));
  EXPECT_EQ(Seconds(), 6u) << "a new format reinterprets the same count";
  EXPECT_TRUE(gate.IsOpen());
  gate.ResetByteCount();
  EXPECT_EQ(Seconds(), 0u);
}

// The streaming thread adds whole buffers of one size while another thread resets and reads
// the count: every value read must be a whole number of buffers. A read or add torn between
// the two halves of the 64-bit value would show up as a remainder.
TEST_F(GateStateTest, PassedByteCountIsNeverTornAcrossThreads) {
  constexpr LONG bufferLength = 0x7FFFFFF1;  // crosses the 32-bit boundary on every other add
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread streaming([&] {
    FakeBuffer buffer;
    buffer.length = bufferLength;
    RecordingEvents sink;
    for (int i = 0; i < 200000; ++i) gate.DecideBuffer(buffer, sink);
    done = true;
  });
  int reads = 0;
  while (!done || reads < 1000) {
    if (gate.PassedBytes() % ULONGLONG(bufferLength) != 0) ++torn;
    if (++reads % 64 == 0) gate.ResetByteCount();
  }
  streaming.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace tenvora
