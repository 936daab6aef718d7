#include "gate/gate_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tenvora {
namespace {

// A buffer of 16-bit stereo frames that counts what the gate asks of it.
class FakeBuffer : public GateBuffer {
 public:
  // The length is taken from this->samples because the parameter of the same name has already been
  // moved from. This relies on `samples` being declared before `length`, since members are
  // initialised in declaration order.
  explicit FakeBuffer(std::vector<int16_t> samples = {}, bool hasPointer = true)
      : samples(std::move(samples)),
        hasPointer(hasPointer),
        length(int32_t(this->samples.size() * 2)) {}

  static FakeBuffer Stereo(int16_t left, int16_t right) { return FakeBuffer({left, right}); }

  int32_t Length() override {
    ++lengthCalls;
    return length;
  }
  // The readable size comes from the vector and not from `length`, so a test can make the two
  // disagree.
  bool Data(const uint8_t** bytes, uint32_t* readable) override {
    ++dataCalls;
    // The outputs stay unwritten here, so a caller must not use them after false.
    if (!hasPointer) return false;
    *bytes = reinterpret_cast<const uint8_t*>(samples.data());
    *readable = uint32_t(samples.size() * 2);
    return true;
  }

  std::vector<int16_t> samples;
  bool hasPointer;
  // Tests overwrite this to claim a negative, huge or unbacked length without allocating any
  // samples.
  int32_t length;
  int lengthCalls = 0;
  int dataCalls = 0;
};

// An opening as the gate reports it.
struct Event {
  int32_t first;
  int32_t second;
};

class RecordingEvents : public GateEvents {
 public:
  void GateOpened(int32_t first, int32_t second) override { events.push_back({first, second}); }
  std::vector<Event> events;
};

PcmFormat Format(uint32_t bits, uint32_t channels, uint32_t rate) {
  PcmFormat format;
  format.bitsPerSample = bits;
  format.channels = channels;
  format.samplesPerSecond = rate;
  return format;
}

class GateStateTest : public testing::Test {
 protected:
  void SetUp() override { gate.CaptureFormat(Format(16, 2, 44100)); }
  void Arm(int32_t threshold) { gate.SetThreshold(threshold); }
  uint64_t Seconds() { return gate.ElapsedSeconds(); }

  GateState gate;
  RecordingEvents events;
};

TEST_F(GateStateTest, NewGatePassesAndCountsEverything) {
  FakeBuffer quiet({0, 0, 0, 0});
  EXPECT_EQ(gate.DecideBuffer(quiet, events), Decision::pass);
  EXPECT_EQ(quiet.dataCalls, 0) << "an open gate reads only the length";
  EXPECT_EQ(gate.PassedBytes(), 8u);
  EXPECT_TRUE(events.events.empty());
}

// The threshold is 500. A pair of 499 and 499 stays below it and is dropped, while 499 and 500
// opens the gate, and the event carries both channels' peaks, not just the one that reached the
// limit.
TEST_F(GateStateTest, ThresholdIsAnInclusiveLimitOnEitherChannel) {
  struct Step {
    int16_t left, right;
    Decision decision;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    int32_t first, second;
  } cases[] = {
      {"both below, then right reaches",
       {{499, 499, Decision::drop}, {499, 500, Decision::pass}},
       499,
       500},
      {"left reaches", {{500, 0, Decision::pass}}, 500, 0},
      {"negative samples count by magnitude",
       {{-499, 0, Decision::drop}, {0, -501, Decision::pass}},
       0,
       501},
      {"silence after opening passes",
       {{600, 600, Decision::pass}, {0, 0, Decision::pass}},
       600,
       600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own gate, because one that has opened would pass the next case's quiet
    // buffers.
    GateState fresh;
    fresh.CaptureFormat(Format(16, 2, 44100));
    fresh.SetThreshold(500);
    RecordingEvents sink;
    uint64_t passed = 0;
    for (const Step& step : c.steps) {
      FakeBuffer buffer = FakeBuffer::Stereo(step.left, step.right);
      EXPECT_EQ(fresh.DecideBuffer(buffer, sink), step.decision);
      // One stereo frame of 16-bit samples is 4 bytes.
      if (step.decision == Decision::pass) passed += 4;
      EXPECT_EQ(fresh.PassedBytes(), passed) << "dropped buffers are never counted";
    }
    // Exactly one event per case: neither a dropped buffer nor one passed after the opening sends
    // any.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, c.first);
    EXPECT_EQ(sink.events[0].second, c.second);
  }
}

// The magnitudes are 3, 12 and 5, so the peak is 12, which reaches the threshold of 10.
TEST_F(GateStateTest, MonoEventCarriesThePeakTwice) {
  gate.CaptureFormat(Format(16, 1, 8000));
  Arm(10);
  FakeBuffer buffer({3, -12, 5});
  EXPECT_EQ(gate.DecideBuffer(buffer, events), Decision::pass);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, 12);
  EXPECT_EQ(events.events[0].second, 12);
}

// Unlike threshold 0, a negative one closes the gate. Any measured peak is at least 0 and so
// reaches -5, but an empty buffer has no peak and is dropped.
TEST_F(GateStateTest, NegativeThresholdOpensOnTheFirstBufferWithData) {
  Arm(-5);
  EXPECT_FALSE(gate.IsOpen());
  FakeBuffer empty;
  EXPECT_EQ(gate.DecideBuffer(empty, events), Decision::drop);
  EXPECT_EQ(empty.dataCalls, 0) << "a zero-length buffer is not measured";
  FakeBuffer silent = FakeBuffer::Stereo(0, 0);
  EXPECT_EQ(gate.DecideBuffer(silent, events), Decision::pass);
  EXPECT_TRUE(gate.IsOpen());
}

TEST_F(GateStateTest, ThresholdChangesRearmOrOpenAndResetTheCount) {
  FakeBuffer loud = FakeBuffer::Stereo(1000, 1000);
  gate.DecideBuffer(loud, events);
  EXPECT_EQ(gate.PassedBytes(), 4u);
  // Closes the open gate and clears the count in one call. The peak of 1000 is then too low for
  // 2000.
  Arm(2000);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::drop);
  Arm(0);
  EXPECT_TRUE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::pass);
  EXPECT_TRUE(events.events.empty()) << "opening by threshold 0 sends no event";
  EXPECT_EQ(gate.PassedBytes(), 4u) << "the count restarts from 0 with the next buffer";
  gate.DecideBuffer(loud, events);
  EXPECT_EQ(gate.PassedBytes(), 8u) << "and goes on from there";

  // The buffer that opens a re-armed gate is the first one counted after the reset.
  Arm(500);
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::pass);
  EXPECT_EQ(gate.PassedBytes(), 4u);
  // The count is 4 here. Had the reset been lost during the dropped buffer, the last check would
  // read 8 instead of 4.
  gate.ResetByteCount();
  gate.SetDropAll(1);
  gate.DecideBuffer(loud, events);
  EXPECT_EQ(gate.PassedBytes(), 0u) << "a dropped buffer leaves the reset pending";
  gate.SetDropAll(0);
  gate.DecideBuffer(loud, events);
  EXPECT_EQ(gate.PassedBytes(), 4u);
}

TEST_F(GateStateTest, OpeningPeaksAreTheOpeningBuffersUntilTheThresholdIsSetAgain) {
  // Starting from -1 shows that a false answer still writes 0 to both outputs.
  int32_t first = -1, second = -1;
  EXPECT_FALSE(gate.OpeningPeaks(&first, &second)) << "a new gate was opened by no buffer";
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);

  Arm(500);
  // Peaks are magnitudes: 200 is below 500, so this one is dropped, and the next opens the gate
  // with 300 and 600.
  FakeBuffer quiet = FakeBuffer::Stereo(100, -200);
  FakeBuffer opening = FakeBuffer::Stereo(-300, 600);
  FakeBuffer later = FakeBuffer::Stereo(9000, 9000);
  gate.DecideBuffer(quiet, events);
  EXPECT_FALSE(gate.OpeningPeaks(&first, &second)) << "a dropped buffer opened nothing";
  gate.DecideBuffer(opening, events);
  gate.DecideBuffer(later, events);
  ASSERT_TRUE(gate.OpeningPeaks(&first, &second));
  EXPECT_EQ(first, 300);
  EXPECT_EQ(second, 600) << "the buffer that opened it, not a later one";

  Arm(0);
  EXPECT_FALSE(gate.OpeningPeaks(&first, &second)) << "threshold 0 opens the gate without one";
  // The peak of 9000 is below 20000, so the gate stays closed and the earlier opening is not
  // reported again.
  Arm(20000);
  gate.DecideBuffer(later, events);
  EXPECT_FALSE(gate.OpeningPeaks(&first, &second)) << "re-armed and still closed";
}

TEST_F(GateStateTest, TheOpeningOffsetIsWhatTheClosedGateDroppedBeforeIt) {
  uint64_t at = 1;
  EXPECT_FALSE(gate.OpeningOffset(&at)) << "a new gate was opened by no buffer";
  EXPECT_EQ(at, 0u);
  FakeBuffer quiet = FakeBuffer::Stereo(100, -200);  // 4 bytes each
  FakeBuffer noData({0, 0, 0, 0}, false);            // 8 bytes, unreadable
  FakeBuffer opening = FakeBuffer::Stereo(-300, 600);
  struct Case {
    const char* name;
    bool restart;  // the stream starts again after the first quiet buffer
    uint64_t offset;
  } cases[] = {{"one run", false, 4 + 8 + 4 + 4}, {"restarted while closed", true, 8 + 4 + 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arm(500);
    gate.DecideBuffer(quiet, events);
    if (c.restart) gate.ResetByteCount();
    gate.DecideBuffer(noData, events);
    gate.DecideBuffer(quiet, events);
    gate.DecideBuffer(quiet, events);
    EXPECT_FALSE(gate.OpeningOffset(&at));
    gate.DecideBuffer(opening, events);
    gate.DecideBuffer(quiet, events);
    gate.ResetByteCount();  // a restart once open keeps where it opened
    ASSERT_TRUE(gate.OpeningOffset(&at));
    EXPECT_EQ(at, c.offset);
  }
  Arm(0);
  EXPECT_FALSE(gate.OpeningOffset(&at)) << "threshold 0 opens the gate without a buffer";
}

TEST_F(GateStateTest, FormatReadsBackWhatWasCaptured) {
  GateState fresh;
  EXPECT_EQ(fresh.Format().samplesPerSecond, 0u);
  EXPECT_EQ(fresh.Format().channels, 0u);
  EXPECT_EQ(fresh.Format().bitsPerSample, 0u);
  gate.CaptureFormat(Format(24, 1, 96000));
  EXPECT_EQ(gate.Format().bitsPerSample, 24u);
  EXPECT_EQ(gate.Format().channels, 1u);
  EXPECT_EQ(gate.Format().samplesPerSecond, 96000u);
}

TEST_F(GateStateTest, DropAllDropsEverythingWithoutLookingAtTheBuffer) {
  gate.SetDropAll(1);
  FakeBuffer loud = FakeBuffer::Stereo(30000, 30000);
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::drop) << "also while the gate is open";
  Arm(10);
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::drop);
  EXPECT_EQ(loud.lengthCalls + loud.dataCalls, 0);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
  EXPECT_TRUE(events.events.empty());

  // Only 1 turns dropping on among the values tried here. It is turned on again in each round, so
  // that each other value has to turn it off itself.
  for (int32_t off : {2, -1, 0}) {
    gate.SetDropAll(1);
    gate.SetDropAll(off);
    EXPECT_FALSE(gate.IsDroppingAll()) << off;
  }
  // The threshold of 10 set while dropping still holds, so this buffer opens the gate and sends
  // the event.
  EXPECT_EQ(gate.DecideBuffer(loud, events), Decision::pass)
      << "the closed gate goes on where it was";
  EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(GateStateTest, ClosedGateDropsABufferWithoutData) {
  Arm(1);
  FakeBuffer noPointer({20000, 20000}, /*hasPointer=*/false);
  EXPECT_EQ(gate.DecideBuffer(noPointer, events), Decision::drop);
  // The pointer was asked for once and refused, which counts as no data and not as silence.
  EXPECT_EQ(noPointer.dataCalls, 1);
  EXPECT_FALSE(gate.IsOpen());
  EXPECT_EQ(gate.PassedBytes(), 0u);
}

TEST_F(GateStateTest, NegativeLengthIsNoData) {
  FakeBuffer bogus = FakeBuffer::Stereo(1, 1);
  bogus.length = -100;
  // The open gate passes the buffer but adds nothing. Converted to unsigned 64 bits, -100 would
  // become a huge count.
  EXPECT_EQ(gate.DecideBuffer(bogus, events), Decision::pass);
  EXPECT_EQ(gate.PassedBytes(), 0u) << "an open gate must not count a negative length";
  Arm(1);
  EXPECT_EQ(gate.DecideBuffer(bogus, events), Decision::drop);
  EXPECT_EQ(bogus.dataCalls, 0) << "a closed gate must not measure it";
}

// The buffer claims 1048576 bytes but has 4 readable ones, and measuring must stop at the smaller
// size.
TEST_F(GateStateTest, LengthBeyondTheReadableBytesIsNotReadPastTheBuffer) {
  Arm(100);
  FakeBuffer lying({5, 5});
  lying.length = 1 << 20;
  EXPECT_EQ(gate.DecideBuffer(lying, events), Decision::drop);
  // The claimed length stays as it was. A sample of 500 within the readable bytes still opens the
  // gate at 100.
  lying.samples = {500, 5};
  EXPECT_EQ(gate.DecideBuffer(lying, events), Decision::pass);
}

TEST_F(GateStateTest, ZeroLengthBufferWhileOpenPassesAndAddsNothing) {
  FakeBuffer empty;
  EXPECT_EQ(gate.DecideBuffer(empty, events), Decision::pass);
  EXPECT_EQ(gate.PassedBytes(), 0u);
}

// 16-bit stereo at 44100 is 2 * 2 * 44100 = 176400 bytes per second, so 176399 bytes give 0
// seconds and 176400 give 1. Four bits make 0 whole bytes per sample, hence a byte rate of 0.
TEST_F(GateStateTest, ElapsedSecondsTruncatePassedBytesOverBytesPerSecond) {
  const struct {
    uint32_t bits, channels;
    uint32_t rate;
    int32_t passed;
    uint64_t seconds;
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
    // No samples are needed, because an open gate uses only the length.
    FakeBuffer buffer;
    buffer.length = c.passed;
    fresh.DecideBuffer(buffer, events);
    const uint64_t seconds = fresh.ElapsedSeconds();
    EXPECT_EQ(seconds, c.seconds);
  }
}

// The 529200 bytes are 3 seconds at 176400 per second and 6 at mono's 88200. The format is applied
// when the time is read, not when bytes are counted.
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
  // Twice this length is 4294967266, which is 30 short of 2^32. A value whose upper half is off by
  // one therefore leaves a remainder, which a length dividing 2^32 would hide.
  constexpr int32_t bufferLength = 0x7FFFFFF1;  // crosses the 32-bit boundary on every other add
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread streaming([&] {
    FakeBuffer buffer;
    buffer.length = bufferLength;
    // The sink belongs to the streaming thread, so the gate is the only object under test that
    // both threads use.
    RecordingEvents sink;
    for (int i = 0; i < 200000; ++i) gate.DecideBuffer(buffer, sink);
    done = true;
  });
  int reads = 0;
  // At least 1000 reads are made even if the streaming thread finishes early, and reading goes on
  // for as long as it runs.
  while (!done || reads < 1000) {
    if (gate.PassedBytes() % uint64_t(bufferLength) != 0) ++torn;
    if (++reads % 64 == 0) gate.ResetByteCount();
  }
  streaming.join();
  EXPECT_EQ(torn.load(), 0);
}

// The streaming thread counts buffer after buffer while another thread resets the count and
// reads it at once: what it reads can only be the buffers decided since just before the reset
// (and the one in flight at the read). A reset lost to a count made at the same
// moment, or a read that pairs the count before a reset with the one after it, reads more.
TEST_F(GateStateTest, AResetIsNeverLostToACountMadeAtTheSameMoment) {
  constexpr int32_t bufferLength = 4096;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> decided{0};
  std::thread streaming([&] {
    FakeBuffer buffer;
    buffer.length = bufferLength;
    RecordingEvents sink;
    while (!stop) {
      gate.DecideBuffer(buffer, sink);
      decided.store(decided.load(std::memory_order_relaxed) + 1);
    }
  });
  // Every reading is made while the streaming thread counts.
  while (decided.load() == 0) std::this_thread::yield();
  int tooMany = 0;
  uint64_t worst = 0;
  constexpr int readings = 200000;
  for (int i = 0; i < readings; ++i) {
    // A lost reset leaves at least this many buffers counted.
    const uint64_t before = decided.load() + 16;
    while (decided.load() < before) {
    }
    gate.ResetByteCount();
    const uint64_t passed = gate.PassedBytes();
    const uint64_t limit = (decided.load() - before + 2) * uint64_t(bufferLength);
    if (passed > limit) ++tooMany, worst = std::max(worst, passed / bufferLength);
  }
  stop = true;
  streaming.join();
  EXPECT_EQ(tooMany, 0) << "of " << readings << " readings; at worst " << worst << " buffers";
}

// While the streaming thread re-arms the gate and opens it again, over and over, another thread
// reads the status: each reading is of one moment, never the gate open with its opening buffer
// uncounted or a closed gate with peaks or bytes. The streaming thread also re-arms it, as a
// control thread would; a torn reading shows as a state that never was.
TEST_F(GateStateTest, TheStatusIsReadAtOneMoment) {
  class NoEvents : public GateEvents {
   public:
    void GateOpened(int32_t, int32_t) override {}
  };
  gate.SetThreshold(500);
  std::atomic<bool> done{false};
  std::thread streaming([&] {
    FakeBuffer loud = FakeBuffer::Stereo(800, 600);
    NoEvents sink;
    for (int i = 0; i < 100000; ++i) {
      gate.SetThreshold(500);
      gate.DecideBuffer(loud, sink);
      gate.DecideBuffer(loud, sink);
    }
    done = true;
  });
  int reads = 0, mixed = 0;
  while (!done || reads < 1000) {
    const GateStatus status = gate.Status();
    ++reads;
    const bool closed = !status.open && !status.peaksKnown && status.passedBytes == 0;
    const bool opened = status.open && status.peaksKnown && status.firstPeak == 800 &&
                        status.secondPeak == 600 &&
                        (status.passedBytes == 4 || status.passedBytes == 8);
    if (status.threshold != 500 || !(closed || opened)) ++mixed;
  }
  streaming.join();
  EXPECT_EQ(mixed, 0) << "of " << reads << " readings";
}

}  // namespace
}  // namespace tenvora
