// The threshold suggestion on signals with a known floor and sound: it lies between them with
// its margin, the gate opens with it where the sound starts, and a file without a quiet lead-in
// gets the plain statement instead.
#include "tools/threshold_advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pcm_signal.h"
#include "tests/support/peak_oracle.h"
#include "tools/level_plot.h"
#include "tools/level_watch.h"

namespace tenvora::tools {
namespace {

using testing_support::PcmSignal;

constexpr uint32_t bufferMs = 20;

// Runs the signal through a watch in the gate's buffers.
ThresholdSuggestion Suggest(const PcmSignal& signal, int32_t bits, int32_t channels, uint32_t rate,
                            uint32_t ms = bufferMs) {
  const uint32_t frameBytes = uint32_t(bits / 8 * channels);
  const uint32_t bufferBytes = rate * ms / 1000 * frameBytes;
  LevelWatch watch(bits, channels, rate, frameBytes);
  const std::vector<uint8_t>& bytes = signal.Bytes();
  for (size_t at = 0; at < bytes.size(); at += bufferBytes) {
    watch.Measure(bytes.data() + at, uint32_t(std::min<size_t>(bufferBytes, bytes.size() - at)));
  }
  return watch.Suggest();
}

// The frame at which the gate, with this threshold, opens: the start of the first buffer with
// a peak at or above it on either channel (measured by the independent oracle).
uint64_t GateOpensAt(const PcmSignal& signal, int32_t bits, int32_t channels, uint32_t rate,
                     int32_t threshold) {
  const uint32_t frameBytes = uint32_t(bits / 8 * channels);
  const uint32_t bufferBytes = rate * bufferMs / 1000 * frameBytes;
  const std::vector<uint8_t>& bytes = signal.Bytes();
  for (size_t at = 0; at < bytes.size(); at += bufferBytes) {
    const Peaks p = testing_support::StraightforwardPeaks(
        bytes.data() + at, std::min<size_t>(bufferBytes, bytes.size() - at), bits, channels);
    if (p.first >= threshold || p.second >= threshold) return at / frameBytes;
  }
  return signal.FrameCount();
}

// The highest peak of either channel over the frames before `end`.
int32_t HighestBefore(const PcmSignal& signal, int32_t bits, int32_t channels, uint64_t end) {
  const Peaks p = testing_support::StraightforwardPeaks(
      signal.Bytes().data(), size_t(end) * (bits / 8) * channels, bits, channels);
  return std::max(p.first, p.second);
}

TEST(ThresholdAdvisor, SuggestsAThresholdBetweenTheFloorAndTheSound) {
  struct Case {
    const char* name;
    int32_t bits, channels;
    uint32_t rate;
    PcmSignal signal;
    double soundStart;  // seconds; the sound starts on a buffer boundary
    int32_t tone;       // the sound's amplitude
    bool digitalSilence;
  };
  auto signal = [](int32_t bits, int32_t channels, uint32_t rate) {
    return PcmSignal(bits, channels, rate);
  };
  Case cases[] = {
      {"16-bit stereo: noise at -61 dBFS, then a tone at -10 dBFS", 16, 2, 44100,
       signal(16, 2, 44100).Noise(2.0, 30).Tone(2.0, 10000), 2.0, 10000, false},
      {"8-bit mono: noise of 2 units, then a tone", 8, 1, 8000,
       signal(8, 1, 8000).Noise(1.0, 2).Tone(1.0, 100), 1.0, 100, false},
      {"24-bit stereo: noise at -84 dBFS, then a tone at -12 dBFS", 24, 2, 48000,
       signal(24, 2, 48000).Noise(1.5, 500).Tone(1.0, 2000000), 1.5, 2000000, false},
      {"digital silence, then a tone", 16, 2, 22050,
       signal(16, 2, 22050).Silence(1.0).Tone(1.0, 5000), 1.0, 5000, true},
      {"a click in the lead-in stays below the threshold", 16, 2, 8000,
       signal(16, 2, 8000)
           .Noise(0.5, 30)
           .Constant(5, 3000)
           .Noise(1.5 - 5 / 8000.0, 30)
           .Tone(1.0, 20000),
       2.0, 20000, false},
      {"a hum before the speech is the first sustained sound", 16, 1, 16000,
       signal(16, 1, 16000).Noise(1.0, 10).Noise(1.0, 100).Tone(1.0, 10000), 1.0, 100, false},
      {"sound on the right channel only", 16, 2, 8000,
       signal(16, 2, 8000).Noise(1.0, 40).Tone(1.0, 8000, PcmSignal::secondOnly), 1.0, 8000, false},
      {"the tone stops after 300 ms: 200 ms of it is enough", 16, 2, 8000,
       signal(16, 2, 8000).Noise(1.0, 25).Tone(0.3, 6000).Noise(1.0, 25), 1.0, 6000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThresholdSuggestion s = Suggest(c.signal, c.bits, c.channels, c.rate);
    ASSERT_TRUE(s.found) << s.reason;
    const uint64_t soundStart = c.signal.Frames(c.soundStart);
    EXPECT_EQ(s.soundStartFrame, soundStart);
    EXPECT_DOUBLE_EQ(s.soundStartSeconds, c.soundStart);
    EXPECT_EQ(s.floorPeak, HighestBefore(c.signal, c.bits, c.channels, soundStart));

    // Between the floor and the sound, 6 dB from the floor and at least 6 dB under the sound.
    const double toneDb = PeakDbfs(c.tone, c.bits);
    EXPECT_GT(s.threshold, s.floorPeak);
    EXPECT_LT(s.thresholdDbfs, toneDb);
    EXPECT_DOUBLE_EQ(s.thresholdDbfs, PeakDbfs(s.threshold, c.bits));
    EXPECT_DOUBLE_EQ(s.floorDbfs, PeakDbfs(s.floorPeak, c.bits));
    EXPECT_DOUBLE_EQ(s.soundDbfs, PeakDbfs(s.soundPeak, c.bits));
    EXPECT_GE(s.soundDbfs, s.thresholdDbfs + 6);
    EXPECT_LE(s.soundPeak, c.tone);
    if (c.digitalSilence) {
      EXPECT_EQ(s.floorPeak, 0);
      EXPECT_EQ(s.threshold, 1);
      EXPECT_NE(s.reason.find("digital silence"), std::string::npos) << s.reason;
    } else {
      EXPECT_GE(s.thresholdDbfs, s.floorDbfs + 6);
      EXPECT_LT(s.thresholdDbfs, s.floorDbfs + 6 + 20 * std::log10(1 + 1.0 / s.floorPeak) + 1e-9);
      EXPECT_NE(s.reason.find("floor plus 6 dB"), std::string::npos) << s.reason;
    }
    // The gate given this threshold opens exactly where the sound starts.
    EXPECT_EQ(GateOpensAt(c.signal, c.bits, c.channels, c.rate, s.threshold), soundStart);
    char from[32];
    std::snprintf(from, sizeof from, "starts at %.3f s", c.soundStart);
    EXPECT_NE(s.reason.find(from), std::string::npos) << s.reason;
  }
}

TEST(ThresholdAdvisor, AFadeInOpensWhereItRisesAboveTheFloor) {
  struct Case {
    const char* name;
    double fadeSeconds;
  };
  constexpr Case cases[] = {{"a fade of 0.5 s", 0.5}, {"a fade of 3 s", 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Noise at -70 dBFS for a second, then a tone fading in from -110 dBFS to -10 dBFS.
    PcmSignal signal(16, 2, 8000);
    signal.Noise(1.0, 10).Fade(c.fadeSeconds, 0.1, 10000).Tone(1.0, 10000);
    const ThresholdSuggestion s = Suggest(signal, 16, 2, 8000);
    ASSERT_TRUE(s.found) << s.reason;
    EXPECT_EQ(GateOpensAt(signal, 16, 2, 8000, s.threshold), s.soundStartFrame);
    EXPECT_GE(s.floorPeak, HighestBefore(signal, 16, 2, signal.Frames(1.0)));
    // Just above the noise: within 12 dB of it, and the gate opens early in the fade.
    EXPECT_LE(s.thresholdDbfs, PeakDbfs(10, 16) + 12) << s.reason;
    EXPECT_GE(s.soundStartSeconds, 1.0);
    EXPECT_LE(s.soundStartSeconds, 1.0 + c.fadeSeconds * 0.55) << s.reason;
  }
}

TEST(ThresholdAdvisor, SaysSoWhenThereIsNoQuietLeadIn) {
  struct Case {
    const char* name;
    PcmSignal signal;
    const char* statement;
  };
  auto signal = [] { return PcmSignal(16, 2, 8000); };
  Case cases[] = {
      {"starts loud", signal().Tone(3.0, 20000), "the audio starts loud"},
      {"a soft passage first is part of the recording", signal().Tone(2.0, 1800).Tone(2.0, 25000),
       "the audio starts loud"},
      {"a pause in the middle is no lead-in",
       signal().Tone(1.0, 20000).Silence(1.0).Tone(1.0, 20000), "the audio starts loud"},
      {"quiet throughout", signal().Noise(3.0, 30), "never rises 12 dB"},
      {"the sound is too close to the floor", signal().Noise(1.0, 1000).Tone(2.0, 3000),
       "never rises 12 dB"},
      {"a beep of 100 ms is not sustained", signal().Noise(1.0, 30).Tone(0.1, 10000).Noise(2.0, 30),
       "never rises 12 dB"},
      {"the sound starts in the first buffer", signal().Noise(0.01, 30).Tone(2.0, 20000),
       "the audio starts loud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThresholdSuggestion s = Suggest(c.signal, 16, 2, 8000);
    EXPECT_FALSE(s.found);
    EXPECT_EQ(s.threshold, 0);
    EXPECT_EQ(s.reason.rfind("no quiet lead-in to speak of: ", 0), 0u) << s.reason;
    EXPECT_NE(s.reason.find(c.statement), std::string::npos) << s.reason;
  }
  EXPECT_EQ(ThresholdAdvisor(16, 8000).Suggest().reason, "no audio");
}

TEST(ThresholdAdvisor, NamesAShortPeakInTheLeadInThatNoThresholdCanSkip) {
  struct Case {
    const char* name;
    int32_t click, tone;
  };
  constexpr Case cases[] = {
      {"a click louder than the sound", 25000, 10000},
      {"a click 6 dB under the sound", 5000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcmSignal signal(16, 2, 8000);
    signal.Noise(1.0, 30).Constant(5, c.click).Noise(2.0 - 5 / 8000.0, 30).Tone(2.0, c.tone);
    const ThresholdSuggestion s = Suggest(signal, 16, 2, 8000);
    EXPECT_FALSE(s.found);
    EXPECT_EQ(s.reason.rfind("no threshold trims this lead-in safely: a short peak in the "
                             "lead-in of ",
                             0),
              0u)
        << s.reason;
    char where[96];
    std::snprintf(where, sizeof where, "of %.1f dBFS at 1.000 s", PeakDbfs(c.click, 16));
    EXPECT_NE(s.reason.find(where), std::string::npos) << s.reason;
    EXPECT_NE(s.reason.find("the sound that starts at 3.000 s"), std::string::npos) << s.reason;
  }
  // Noise swelling between 700 and 1000 (3 dB), then a sound 14 dB above what it holds but
  // only 11 dB above its peaks: no click, and no room either.
  PcmSignal close(16, 2, 8000);
  for (int i = 0; i < 10; ++i) close.Noise(0.1, 1000).Noise(0.1, 700);
  close.Tone(2.0, 3500);
  const ThresholdSuggestion tight = Suggest(close, 16, 2, 8000);
  EXPECT_FALSE(tight.found);
  EXPECT_EQ(tight.reason.rfind("no threshold trims this lead-in safely: the lead-in's highest "
                               "peak, -30.3 dBFS at ",
                               0),
            0u)
      << tight.reason;

  // 12 dB under the sound, the click is only part of the floor.
  PcmSignal quieter(16, 2, 8000);
  quieter.Noise(1.0, 30).Constant(5, 2000).Noise(2.0 - 5 / 8000.0, 30).Tone(2.0, 10000);
  const ThresholdSuggestion s = Suggest(quieter, 16, 2, 8000);
  ASSERT_TRUE(s.found) << s.reason;
  EXPECT_EQ(s.floorPeak, 2000);
  EXPECT_EQ(s.soundStartFrame, 24000u);
}

// Whatever the signal, a suggestion keeps its promises: the gate opens with it exactly where
// the sound is said to start, above every peak of the lead-in, with the sound 6 dB above it.
TEST(ThresholdAdvisor, AnySuggestionOpensTheGateWhereItSaysTheSoundStarts) {
  uint64_t seed = 2026;
  auto next = [&](uint32_t range) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t((seed >> 33) % range);
  };
  int found = 0;
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int32_t channels = 1 + int32_t(next(2));
    PcmSignal signal(16, channels, 8000);
    for (int segment = 0, segments = 1 + int(next(5)); segment < segments; ++segment) {
      const double seconds = 0.01 * (1 + next(150));
      const int32_t level = int32_t(1) << next(15);  // 1 to 16384: -90 to -6 dBFS
      const auto which = PcmSignal::Channels(1 + next(3));
      switch (next(4)) {
        case 0: signal.Silence(seconds); break;
        case 1: signal.Noise(seconds, level, which); break;
        case 2: signal.Tone(seconds, level, which); break;
        default: signal.Constant(1 + next(20), level, which).Noise(seconds, level / 64, which);
      }
    }
    const ThresholdSuggestion s = Suggest(signal, 16, channels, 8000);
    ASSERT_FALSE(s.reason.empty());
    if (!s.found) continue;
    ++found;
    ASSERT_GT(s.soundStartFrame, 0u) << s.reason;
    ASSERT_EQ(s.soundStartFrame % 160, 0u) << "on a buffer boundary";
    // The lead-in's highest peak is the floor, or above it when the onset rose slowly.
    const int32_t highest = HighestBefore(signal, 16, channels, s.soundStartFrame);
    EXPECT_LE(s.floorPeak, highest);
    EXPECT_GT(s.threshold, highest);
    EXPECT_GE(s.soundDbfs, s.thresholdDbfs + 6) << s.reason;
    EXPECT_EQ(GateOpensAt(signal, 16, channels, 8000, s.threshold), s.soundStartFrame) << s.reason;
  }
  // The random signals hold both kinds.
  EXPECT_GT(found, 10);
  EXPECT_LT(found, 140);
}

TEST(ThresholdAdvisor, NeedsThreeBuffersOfSoundWhenBuffersAreLong) {
  // Buffers of 500 ms: 200 ms of sound would be less than one; three are needed.
  PcmSignal shortSound(16, 2, 8000);
  shortSound.Noise(2.0, 30).Tone(1.0, 10000).Noise(2.0, 30);
  EXPECT_FALSE(Suggest(shortSound, 16, 2, 8000, 500).found);
  PcmSignal longSound(16, 2, 8000);
  longSound.Noise(2.0, 30).Tone(1.5, 10000).Noise(2.0, 30);
  const ThresholdSuggestion s = Suggest(longSound, 16, 2, 8000, 500);
  ASSERT_TRUE(s.found) << s.reason;
  EXPECT_EQ(s.soundStartFrame, 16000u);
}

}  // namespace
}  // namespace tenvora::tools
