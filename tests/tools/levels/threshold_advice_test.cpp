// The threshold suggestion on signals with a known floor and sound: it lies between them with
// its margin, the gate opens with it where the sound starts, and a file without a quiet lead-in
// gets the plain statement instead.
#include "tools/levels/threshold_advice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/pcm_signal.h"
#include "tests/support/peak_oracle.h"
#include "tests/support/prompt_mix.h"
#include "tools/levels/level_plot.h"
#include "tools/levels/level_watch.h"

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
      {"a hum before the speech is room tone, part of the lead-in", 16, 1, 16000,
       signal(16, 1, 16000).Noise(1.0, 10).Noise(1.0, 100).Tone(1.0, 10000), 2.0, 10000, false},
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
    // No minimum sound is needed; the pre-roll spares 100 ms before the onset.
    EXPECT_EQ(s.code, "ok");
    EXPECT_EQ(s.minSoundMs, 0u);
    EXPECT_EQ(s.onsetFrame, soundStart);
    EXPECT_EQ(s.keepMs, 100u);
    EXPECT_NE(s.reason.find("--keep 100 brings back the onset"), std::string::npos) << s.reason;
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

// Where a gate that a burst re-arms opens on buffers of these levels (as the tool decides with
// --min-sound): at the first buffer that reaches `threshold` and is followed, within bursts
// and dips of fewer than `hold` quiet buffers, by one that reaches it `m - 1` buffers on; a
// burst that `hold` quiet buffers end is skipped. The buffer's index; levels.size() if none.
size_t OpensOnLevels(const std::vector<bool>& loud, size_t m, size_t hold) {
  size_t opened = loud.size(), last = 0;
  for (size_t i = 0; i < loud.size(); ++i) {
    if (opened == loud.size()) {
      if (loud[i]) opened = last = i;
    } else if (loud[i]) {
      last = i;
    } else if (i - last >= hold) {
      opened = loud.size();  // a click: the gate closes again
      continue;
    }
    if (opened != loud.size() && last + 1 - opened >= m) return opened;
  }
  return loud.size();
}
constexpr size_t holdBuffers = clickQuietMs / bufferMs;

// The frame at which the gate opens with this threshold and a minimum sound of `m` buffers.
uint64_t GateOpensAtHeld(const PcmSignal& signal, int32_t channels, int32_t threshold, size_t m) {
  const size_t frameBytes = size_t(2 * channels), bufferBytes = 160 * frameBytes;
  const std::vector<uint8_t>& bytes = signal.Bytes();
  std::vector<bool> loud;
  for (size_t at = 0; at < bytes.size(); at += bufferBytes) {
    const Peaks p = testing_support::StraightforwardPeaks(
        bytes.data() + at, std::min<size_t>(bufferBytes, bytes.size() - at), 16, channels);
    loud.push_back(p.first >= threshold || p.second >= threshold);
  }
  const size_t open = OpensOnLevels(loud, m, holdBuffers);
  return open == loud.size() ? signal.FrameCount() : open * 160;
}

TEST(ThresholdAdvisor, AShortPeakInTheLeadInIsSkippedWithAMinimumSound) {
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
    ASSERT_TRUE(s.found) << s.reason;
    EXPECT_EQ(s.minSoundMs, 60u) << "the shortest minimum sound that skips a click";
    EXPECT_LT(s.threshold, c.click);
    EXPECT_EQ(s.floorPeak, c.click) << "the lead-in's highest peak is the click";
    EXPECT_EQ(s.soundStartFrame, 24000u);
    // The gate, re-armed on bursts shorter than 60 ms (three buffers), opens on the sound.
    EXPECT_EQ(GateOpensAtHeld(signal, 2, s.threshold, 3), 24000u);
    EXPECT_NE(s.reason.find("--min-sound 60 skips its shorter peaks (up to " +
                            std::string(c.click == 25000 ? "-2.4" : "-16.3") + " dBFS)"),
              std::string::npos)
        << s.reason;
  }
  // Noise swelling between 700 and 1000 (3 dB), then a sound 14 dB above what it holds but
  // only 11 dB above its peaks: no click, and no room either.
  PcmSignal close(16, 2, 8000);
  for (int i = 0; i < 10; ++i) close.Noise(0.1, 1000).Noise(0.1, 700);
  close.Tone(2.0, 3500);
  const ThresholdSuggestion tight = Suggest(close, 16, 2, 8000);
  EXPECT_FALSE(tight.found);
  EXPECT_EQ(tight.code, "no_rise");
  EXPECT_NE(tight.reason.find("never rises 12 dB above the floor the lead-in holds (-30.4 "
                              "dBFS) and stays there for 200 ms (the loudest 200 ms hold -19.4 "
                              "dBFS, 11.0 dB above it)"),
            std::string::npos)
      << "the numbers agree with the words: " << tight.reason;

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
    EXPECT_GE(s.soundDbfs, s.thresholdDbfs + 6) << s.reason;
    EXPECT_LE(s.onsetFrame, s.soundStartFrame);
    EXPECT_GE(uint64_t(s.keepMs) * 8, s.soundStartFrame - s.onsetFrame + 800)
        << "the pre-roll reaches 100 ms before the onset";
    if (s.minSoundMs == 0) {
      EXPECT_GT(s.threshold, highest);
      EXPECT_EQ(GateOpensAt(signal, 16, channels, 8000, s.threshold), s.soundStartFrame)
          << s.reason;
    } else {
      const size_t m = (s.minSoundMs * 8 + 159) / 160;
      EXPECT_EQ(GateOpensAtHeld(signal, channels, s.threshold, m), s.soundStartFrame) << s.reason;
    }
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

#ifdef TENVORA_PROMPTS
// The suggestion on recorded speech: clean prompts mixed with what rooms and recorders add
// (noise, pink noise, hum, a DC offset, clicks, a cough, breaths, a fade-in at the start) at
// several levels. The clean prompt gives the true onset, its first frame above -50 dBFS. On
// every mix the suggestion, with its --keep, cuts no frame after the onset less 5 ms and keeps
// at most 300 ms of lead-in before it (500 ms after pink noise); the report below gives the
// figures, beside those of the bare cut at -40 dBFS (no --keep).
namespace corpus {

constexpr uint32_t rate = 8000;
constexpr size_t bufferFrames = rate * bufferMs / 1000;

using testing_support::Amplitude;
using testing_support::Hum;
using testing_support::PinkNoise;
using testing_support::Random;

// What a mix adds to the clean take.
struct Mix {
  const char* name;
  double noiseDb;      // white noise, RMS in dBFS
  double humDb;        // a 50 Hz hum with harmonics, peak in dBFS (0: none)
  double dc;           // a DC offset, in sample units
  double clickDb;      // two clicks in the lead-in, peak in dBFS (0: none)
  double breathDb;     // a breath 250 ms before the onset, peak in dBFS (0: none)
  bool fadeIn;         // the room fades in over the first second
  double pinkDb = 0;   // pink noise, its peak in dBFS over the lead-in (0: none)
  double burstMs = 0;  // a burst at -20 dBFS half a second or more before the onset: 1 ms
                       // is a click, 150 ms a cough (0: none)
};
constexpr Mix mixes[] = {
    {"quiet room, -66 dBFS", -66, 0, 0, 0, 0, false},
    {"room noise, -56 dBFS", -56, 0, 0, 0, 0, false},
    {"noisy room, -50 dBFS", -50, 0, 0, 0, 0, false},
    {"noise and hum at -50 dBFS", -60, -50, 0, 0, 0, false},
    {"noise and a strong hum at -40 dBFS", -62, -40, 0, 0, 0, false},
    {"a DC offset of 1%", -60, 0, 328, 0, 0, false},
    {"a DC offset of 3% and hum", -58, -48, 983, 0, 0, false},
    {"clicks at -20 dBFS", -58, 0, 0, -20, 0, false},
    {"clicks at -3 dBFS", -56, 0, 0, -3, 0, false},
    {"a soft breath, -45 dBFS", -62, 0, 0, 0, -45, false},
    {"a breath at -35 dBFS", -60, 0, 0, 0, -35, false},
    {"a fade-in at the start", -54, 0, 0, 0, 0, true},
    {"everything", -56, -48, 200, -12, -40, true},
    {"pink noise peaking at -38 dBFS", -90, 0, 0, 0, 0, false, -38},
    {"pink noise peaking at -44 dBFS", -90, 0, 0, 0, 0, false, -44},
    {"pink noise peaking at -50 dBFS", -90, 0, 0, 0, 0, false, -50},
    {"room tone at -60 dBFS and a hum at -46 dBFS", -60, -46, 0, 0, 0, false},
    {"a fade-in of pink noise to -44 dBFS", -90, 0, 0, 0, 0, true, -44},
    {"a 1 ms click at -20 dBFS", -90, 0, 0, 0, 0, false, -50, 1},
    {"a 150 ms cough at -20 dBFS", -90, 0, 0, 0, 0, false, -50, 150},
};

constexpr double leadSeconds = 1.5, tailSeconds = 0.5;

std::vector<int16_t> Make(const std::vector<int16_t>& prompt, const Mix& mix, uint64_t onset,
                          uint64_t seed) {
  const size_t lead = size_t(leadSeconds * rate), tail = size_t(tailSeconds * rate);
  const size_t total = lead + prompt.size() + tail;
  Random random{seed};
  std::vector<double> signal(total, 0.0);
  for (size_t i = 0; i < prompt.size(); ++i) signal[lead + i] = prompt[i];
  const double sigma = Amplitude(mix.noiseDb), hum = mix.humDb == 0 ? 0 : Amplitude(mix.humDb);
  // Pink noise, scaled to its peak over the lead-in.
  const std::vector<double> pink = mix.pinkDb != 0 ? PinkNoise(random, total, lead, mix.pinkDb)
                                                   : std::vector<double>(total, 0.0);
  for (size_t i = 0; i < total; ++i) {
    const double t = double(i) / rate;
    double room = sigma * random.Gaussian() + mix.dc + pink[i];
    room += hum * Hum(t);
    if (mix.fadeIn && t < 1.0) room *= t;
    signal[i] += room;
  }
  if (mix.clickDb != 0) {
    for (const double at : {0.3, 1.1}) {
      const size_t i = size_t(at * rate);
      signal[i] += Amplitude(mix.clickDb);
      signal[i + 1] -= 0.6 * Amplitude(mix.clickDb);
    }
  }
  if (mix.burstMs > 0 && onset > size_t(0.9 * rate)) {
    // A click is one sample; a cough noise under a half sine, its loudest sample at -20 dBFS.
    const size_t length = std::max<size_t>(1, size_t(mix.burstMs * rate / 1000));
    const size_t latest = size_t(onset) - rate / 2 - length, earliest = rate / 5;
    const size_t start = earliest + size_t(random.Uniform() * double(latest - earliest));
    std::vector<double> burst(length, 1.0);
    double smooth = 0, peak = 1e-9;
    for (size_t k = 0; length > 1 && k < length; ++k) {
      smooth = 0.6 * smooth + 0.4 * random.Gaussian();
      burst[k] = smooth * std::sin(3.141592653589793 * (double(k) + 0.5) / double(length));
      peak = std::max(peak, std::abs(burst[k]));
    }
    for (size_t k = 0; k < length; ++k) {
      signal[start + k] += Amplitude(-20) * burst[k] / (length > 1 ? peak : 1.0);
    }
  }
  if (mix.breathDb != 0 && onset > size_t(0.6 * rate)) {
    // Noise shaped by a half sine over 300 ms, ending 250 ms before the onset.
    const size_t length = size_t(0.3 * rate), start = size_t(onset) - size_t(0.55 * rate);
    const double level = Amplitude(mix.breathDb) / 3;
    double smooth = 0;
    for (size_t k = 0; k < length; ++k) {
      smooth = 0.7 * smooth + 0.3 * random.Gaussian();
      signal[start + k] += level * 3 * smooth * std::sin(3.141592653589793 * k / length);
    }
  }
  std::vector<int16_t> out(total);
  for (size_t i = 0; i < total; ++i) {
    out[i] = int16_t(std::max(-32768.0, std::min(32767.0, std::round(signal[i]))));
  }
  return out;
}

// Where the gate opens on `samples` with `threshold` and a minimum sound of `m` buffers.
uint64_t Opens(const std::vector<int16_t>& samples, int32_t threshold, size_t m) {
  std::vector<bool> loud;
  for (size_t at = 0; at < samples.size(); at += bufferFrames) {
    const Peaks p = testing_support::StraightforwardPeaks(
        reinterpret_cast<const uint8_t*>(samples.data() + at),
        std::min(bufferFrames, samples.size() - at) * 2, 16, 1);
    loud.push_back(p.first >= threshold);
  }
  const size_t open = OpensOnLevels(loud, m, holdBuffers);
  return open == loud.size() ? samples.size() : open * bufferFrames;
}

}  // namespace corpus

TEST(ThresholdAdvisor, OnRecordedSpeechTheSuggestionKeepsEveryOnset) {
  namespace fs = std::filesystem;
  std::vector<std::string> prompts;
  for (const auto& entry : fs::directory_iterator(TENVORA_PROMPTS)) {
    if (entry.path().extension() == ".wav") prompts.push_back(entry.path().string());
  }
  std::sort(prompts.begin(), prompts.end());
  ASSERT_GE(prompts.size(), 100u) << "scripts/setup installs asterisk-core-sounds-en-wav";
  // A sample of the prompts, every mix on each.
  constexpr size_t every = 6;
  size_t mixesMade = 0, suggested = 0, refused = 0, defaultCuts = 0, defaultEarly = 0;
  std::map<std::string, size_t> reasons;
  double worstCutMs = -1e9, worstLeadInMs = 0, defaultWorstCutMs = -1e9;
  std::string worstCut, worstLeadIn;
  for (size_t p = 0; p < prompts.size(); p += every) {
    const std::vector<int16_t> prompt = testing_support::ReadMono16(prompts[p], corpus::rate);
    if (prompt.size() < corpus::rate / 4) continue;
    size_t first = 0;
    while (first < prompt.size() && std::abs(int32_t(prompt[first])) < 104) ++first;  // -50 dBFS
    if (first == prompt.size()) continue;
    const uint64_t onset = uint64_t(corpus::leadSeconds * corpus::rate) + first;
    for (size_t k = 0; k < std::size(corpus::mixes); ++k) {
      const corpus::Mix& mix = corpus::mixes[k];
      const std::string name = fs::path(prompts[p]).filename().string() + ", " + mix.name;
      SCOPED_TRACE(name);
      const std::vector<int16_t> take = corpus::Make(prompt, mix, onset, 1000 * p + k);
      ++mixesMade;
      ThresholdAdvisor advisor(16, corpus::rate);
      for (size_t at = 0; at < take.size(); at += corpus::bufferFrames) {
        const size_t frames = std::min(corpus::bufferFrames, take.size() - at);
        advisor.Add(MeasurePeaks(reinterpret_cast<const uint8_t*>(take.data() + at),
                                 uint32_t(frames * 2), 16, 1),
                    uint32_t(frames));
      }
      // The bare cut, for comparison: -40 dBFS, no pre-roll.
      const uint64_t plain = corpus::Opens(take, 328, 1);
      const double plainCutMs = (double(plain) - double(onset)) * 1000 / corpus::rate;
      defaultWorstCutMs = std::max(defaultWorstCutMs, plainCutMs);
      if (plainCutMs > -5) ++defaultCuts;
      if (plainCutMs < -300) ++defaultEarly;

      const ThresholdSuggestion s = advisor.Suggest();
      if (!s.found) {
        ++refused;
        ++reasons[s.code + " (" + mix.name + ")"];
        EXPECT_NE(s.code, "ok");
        continue;
      }
      ++suggested;
      // As the tool trims with it: the gate, re-armed on shorter sounds, opens where the
      // suggestion says, and the pre-roll reaches back from there.
      const size_t m = s.minSoundMs == 0
                           ? 1
                           : (corpus::rate * s.minSoundMs / 1000 + corpus::bufferFrames - 1) /
                                 corpus::bufferFrames;
      const uint64_t open = corpus::Opens(take, s.threshold, m);
      EXPECT_EQ(open, s.soundStartFrame) << s.reason;
      const uint64_t keep = uint64_t(corpus::rate) * s.keepMs / 1000;
      const uint64_t cut = open - std::min(open, keep);
      const double cutMs = (double(cut) - double(onset)) * 1000 / corpus::rate;
      EXPECT_LE(cutMs, -5) << "cuts speech: " << s.reason;
      // Pink noise swells for a few hundred ms at a time: a swell just before the speech rises
      // above the floor as a soft onset does, and is kept with it.
      EXPECT_GE(cutMs, mix.pinkDb != 0 ? -500 : -300) << "keeps too much lead-in: " << s.reason;
      if (cutMs > worstCutMs) worstCutMs = cutMs, worstCut = name;
      if (-cutMs > worstLeadInMs) worstLeadInMs = -cutMs, worstLeadIn = name;
    }
  }
  std::string refusals;
  for (const auto& reason : reasons) {
    refusals += " " + reason.first + " " + std::to_string(reason.second);
  }
  std::printf(
      "suggestion corpus: %zu mixes (%zu prompts of %zu, %zu mixes each)\n"
      "  suggested %zu, refused %zu:%s\n"
      "  with the suggestion and its --keep: the cut is at worst %.1f ms before the onset (%s);"
      " the lead-in kept is at most %.1f ms (%s)\n"
      "  the bare cut at -40 dBFS (--keep 0): cuts speech in %zu mixes (at worst %.1f ms after "
      "the onset), keeps over 300 ms of lead-in in %zu\n",
      mixesMade, (prompts.size() + every - 1) / every, prompts.size(), std::size(corpus::mixes),
      suggested, refused, refusals.c_str(), -worstCutMs, worstCut.c_str(), worstLeadInMs,
      worstLeadIn.c_str(), defaultCuts, defaultWorstCutMs, defaultEarly);
}
#endif

}  // namespace
}  // namespace tenvora::tools
