// tenvora-gate on recorded speech, as a user runs it over a folder: the prompts of Debian's
// asterisk-core-sounds-en-wav after lead-ins of the kinds rooms and recorders make (pink noise
// at three levels, hum, room tone, a fade-in, a click, a cough), each written as a WAV file and
// trimmed in one batch. The clean prompt gives the onset, its first sample at or above -55 dBFS;
// speech is lost where the output starts after it. A sample of the prompts by default, every
// prompt of the package with TENVORA_EVERY_PROMPT=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/prompt_mix.h"
#include "tests/support/riff_builder.h"
#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::Amplitude;
using tenvora::testing_support::Hum;
using tenvora::testing_support::PinkNoise;
using tenvora::testing_support::Put16;
using tenvora::testing_support::Random;
using tenvora::testing_support::ReadMono16;
using tenvora::testing_support::ToolFolderTest;
using tenvora::testing_support::Wav;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t rate = 8000;

Bytes WavFile(const std::vector<int16_t>& samples) {
  Wav wav;
  wav.channels = 1;
  wav.rate = rate;
  for (const int16_t s : samples) Put16(wav.audio, uint16_t(s));
  return wav.File();
}

// What a mix puts before and under the clean take.
struct Mix {
  const char* name;
  double pinkPeakDb;  // pink noise, its peak in dBFS (0: none)
  double roomRmsDb;   // room tone: white noise, RMS in dBFS (0: none)
  double humPeakDb;   // a 50 Hz hum with harmonics, peak in dBFS (0: none)
  bool fadeIn;        // the room fades in over the first second
  double clickMs;     // a burst in the lead-in at -20 dBFS: 1 ms is a click, 150 ms a cough
};
constexpr Mix mixes[] = {
    {"pink noise peaking at -38 dBFS", -38, 0, 0, false, 0},
    {"pink noise peaking at -44 dBFS", -44, 0, 0, false, 0},
    {"pink noise peaking at -50 dBFS", -50, 0, 0, false, 0},
    {"a 50 Hz hum at -46 dBFS", 0, -66, -46, false, 0},
    {"room tone at -60 dBFS", 0, -60, 0, false, 0},
    {"a fade-in of pink noise to -44 dBFS", -44, 0, 0, true, 0},
    {"a 1 ms click at -20 dBFS", -50, 0, 0, false, 1},
    {"a 150 ms cough at -20 dBFS", -50, 0, 0, false, 150},
};

// One mix of one prompt: the take, where its speech starts and where its burst is.
struct Take {
  std::string name;
  const Mix* mix;
  std::vector<int16_t> prompt;
  size_t lead = 0;                   // frames of lead-in before the prompt
  size_t onset = 0;                  // the first frame of speech at or above -55 dBFS
  size_t burstAt = 0, burstEnd = 0;  // the click or the cough (0, 0: none)
  std::vector<int16_t> samples;
};

void MakeTake(Take& take, uint64_t seed) {
  const Mix& mix = *take.mix;
  Random random{seed};
  take.lead = size_t((1.5 + 1.5 * random.Uniform()) * rate);
  const size_t tail = rate / 2;
  const size_t total = take.lead + take.prompt.size() + tail;
  size_t first = 0;
  while (std::abs(int32_t(take.prompt[first])) < Amplitude(-55)) ++first;
  take.onset = take.lead + first;
  std::vector<double> signal(total, 0.0);
  for (size_t i = 0; i < take.prompt.size(); ++i) signal[take.lead + i] = take.prompt[i];
  // Pink noise, scaled to its peak in the lead-in.
  const std::vector<double> pink = mix.pinkPeakDb != 0
                                       ? PinkNoise(random, total, take.lead, mix.pinkPeakDb)
                                       : std::vector<double>(total, 0.0);
  const double room = mix.roomRmsDb == 0 ? 0 : Amplitude(mix.roomRmsDb);
  const double hum = mix.humPeakDb == 0 ? 0 : Amplitude(mix.humPeakDb);
  for (size_t i = 0; i < total; ++i) {
    const double t = double(i) / rate;
    double under = pink[i] + room * random.Gaussian() + hum * Hum(t);
    if (mix.fadeIn && t < 1.0) under *= t;
    signal[i] += under;
  }
  if (mix.clickMs > 0) {
    // Somewhere in the lead-in, half a second or more before the prompt starts.
    const size_t length = std::max<size_t>(1, size_t(mix.clickMs * rate / 1000));
    const size_t latest = take.lead - rate / 2 - length;
    take.burstAt = rate / 5 + size_t(random.Uniform() * double(latest - rate / 5));
    take.burstEnd = take.burstAt + length;
    double smooth = 0;
    for (size_t k = 0; k < length; ++k) {
      // A click is one edge; a cough is shaped noise under a half sine.
      smooth = 0.6 * smooth + 0.4 * random.Gaussian();
      const double shape =
          length == 1 ? 1.0 : std::sin(3.141592653589793 * (double(k) + 0.5) / double(length));
      signal[take.burstAt + k] += length == 1 ? Amplitude(-20) : Amplitude(-20) * shape * smooth;
    }
    if (length > 1) {
      // The cough's loudest sample at -20 dBFS.
      double peak = 1e-9;
      for (size_t k = 0; k < length; ++k) {
        peak = std::max(peak, std::abs(signal[take.burstAt + k]));
      }
      for (size_t k = 0; k < length; ++k) signal[take.burstAt + k] *= Amplitude(-20) / peak;
    }
  }
  take.samples.resize(total);
  for (size_t i = 0; i < total; ++i) {
    take.samples[i] = int16_t(std::max(-32768.0, std::min(32767.0, std::round(signal[i]))));
  }
}

class SpeechCorpusTest : public ToolFolderTest {
 protected:
  // The prompts of the package: every one with TENVORA_EVERY_PROMPT=1, else every sixth.
  std::vector<std::string> Prompts() const {
    const char* every = std::getenv("TENVORA_EVERY_PROMPT");
    const bool all = every != nullptr && std::string(every) == "1";
    std::vector<std::string> prompts;
    for (const auto& entry : fs::recursive_directory_iterator(TENVORA_PROMPTS)) {
      if (entry.path().extension() == ".wav") prompts.push_back(entry.path().string());
    }
    std::sort(prompts.begin(), prompts.end());
    EXPECT_GE(prompts.size(), 500u) << "scripts/setup installs asterisk-core-sounds-en-wav";
    if (all) return prompts;
    std::vector<std::string> sample;
    for (size_t i = 0; i < prompts.size(); i += 6) sample.push_back(prompts[i]);
    return sample;
  }

  // Every mix of the prompts for which `wanted` holds, written into in/.
  std::vector<Take> MakeTakes(bool (*wanted)(const Mix&)) const {
    fs::create_directories(dir / "in");
    std::vector<Take> takes;
    const std::vector<std::string> prompts = Prompts();
    for (size_t p = 0; p < prompts.size(); ++p) {
      const std::vector<int16_t> prompt = ReadMono16(prompts[p], rate);
      // A prompt with speech in it (the package's silence/ files have none).
      const bool speech = std::any_of(prompt.begin(), prompt.end(), [](int16_t s) {
        return std::abs(int32_t(s)) >= Amplitude(-30);
      });
      if (prompt.size() < rate / 4 || !speech) continue;
      for (size_t k = 0; k < std::size(mixes); ++k) {
        if (!wanted(mixes[k])) continue;
        Take take;
        take.mix = &mixes[k];
        take.prompt = prompt;
        take.name = "in/" + std::to_string(p) + "-" + std::to_string(k) + ".wav";
        MakeTake(take, 1000 * p + k);
        Write(take.name, WavFile(take.samples));
        take.prompt.clear();
        takes.push_back(std::move(take));
      }
    }
    return takes;
  }

  // What a run cut of each take: the frames before its output (the input less the output).
  struct Cut {
    size_t frames = 0;
    bool written = false;
  };
  Cut CutOf(const Take& take, const std::string& folder) const {
    const std::string out = Path(folder + "/" + fs::path(take.name).filename().string());
    if (!fs::exists(out)) return {};
    const std::vector<int16_t> kept = ReadMono16(out, rate);
    return {take.samples.size() - kept.size(), true};
  }
};

// What a run did to a corpus: the speech it lost and the lead-in it kept.
struct Tally {
  size_t takes = 0, lost = 0, leadInGone = 0;
  double worstLostMs = 0, keptMs = 0, worstKeptMs = 0;
  std::string worst;
  void Add(const Take& take, size_t cut) {
    ++takes;
    const double ms = (double(cut) - double(take.onset)) * 1000 / rate;
    if (ms > 0) {
      ++lost;
      if (ms > worstLostMs) worstLostMs = ms, worst = take.name + " (" + take.mix->name + ")";
    } else {
      keptMs += -ms;
      worstKeptMs = std::max(worstKeptMs, -ms);
    }
    if (cut > 0) ++leadInGone;
  }
  std::string Text() const {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%zu takes: speech lost in %zu (at worst %.1f ms: %s); lead-in dropped in %zu, "
                  "%.0f ms of it kept on average before the onset (at most %.0f ms)",
                  takes, lost, worstLostMs, worst.c_str(), leadInGone,
                  takes > lost ? keptMs / double(takes - lost) : 0.0, worstKeptMs);
    return text;
  }
};

TEST_F(SpeechCorpusTest, TheDefaultsKeepEveryWordAndDropTheLeadIn) {
  const std::vector<Take> takes = MakeTakes([](const Mix&) { return true; });
  ASSERT_GE(takes.size(), 500u);
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "bare");
  ASSERT_EQ(Tool("-q -o plain in/*.wav").status, 0);
  // The filter's bare cut, one option away.
  ASSERT_EQ(Tool("-q --keep 0 -o bare in/*.wav").status, 0);
  Tally plain, bare;
  for (const Take& take : takes) {
    SCOPED_TRACE(take.name + ", " + take.mix->name);
    const Cut cut = CutOf(take, "plain"), bareCut = CutOf(take, "bare");
    ASSERT_TRUE(cut.written && bareCut.written);
    plain.Add(take, cut.frames);
    bare.Add(take, bareCut.frames);
    EXPECT_LE(cut.frames, take.onset) << "the defaults cut into the speech";
    // Never more kept than the bare cut plus the default pre-roll.
    EXPECT_LE(bareCut.frames - cut.frames, size_t(rate) * 200 / 1000);
  }
  std::printf("the defaults: %s\n--keep 0 (the filter's bare cut): %s\n", plain.Text().c_str(),
              bare.Text().c_str());
  // The lead-in still goes: in every take whose lead-in stays under the default threshold.
  EXPECT_GE(plain.leadInGone * 10, plain.takes * 7) << plain.Text();
}

TEST_F(SpeechCorpusTest, MinSoundSkipsEveryClickAndKeepsEveryWord) {
  const std::vector<Take> takes = MakeTakes([](const Mix& mix) { return mix.clickMs > 0; });
  ASSERT_GE(takes.size(), 100u);
  fs::create_directories(dir / "out");
  ASSERT_EQ(Tool("-q --min-sound 100 -o out in/*.wav").status, 0);
  Tally tally;
  size_t clicks = 0, clicksSkipped = 0;
  for (const Take& take : takes) {
    SCOPED_TRACE(take.name + ", " + take.mix->name);
    const Cut cut = CutOf(take, "out");
    ASSERT_TRUE(cut.written);
    tally.Add(take, cut.frames);
    EXPECT_LE(cut.frames, take.onset) << "--min-sound 100 cuts into the speech";
    if (take.mix->clickMs < 100) {
      ++clicks;
      if (cut.frames >= take.burstEnd) ++clicksSkipped;
      EXPECT_GE(cut.frames, take.burstEnd) << "the click at frame " << take.burstAt << " is kept";
    } else {
      // A cough lasts: it opens the gate.
      EXPECT_LE(cut.frames, take.burstAt);
    }
  }
  std::printf("--min-sound 100: %s; %zu of %zu clicks skipped\n", tally.Text().c_str(),
              clicksSkipped, clicks);
}

TEST_F(SpeechCorpusTest, AutoInABatchTrimsEveryTakeItCanAndNamesOnlyFilesThatAreThere) {
  const std::vector<Take> takes = MakeTakes([](const Mix&) { return true; });
  fs::create_directories(dir / "auto");
  const tenvora::testing_support::ToolRun run = Tool("-t auto --json -o auto in/*.wav");
  EXPECT_TRUE(run.status == 0 || run.status == 5) << run.err;
  Tally tally;
  size_t refused = 0;
  std::map<std::string, size_t> reasons;
  for (const Take& take : takes) {
    SCOPED_TRACE(take.name + ", " + take.mix->name);
    const size_t line = run.out.find("{\"input\": \"" + take.name + "\"");
    ASSERT_NE(line, std::string::npos) << "no line for it";
    const std::string text = run.out.substr(line, run.out.find('\n', line) - line);
    const Cut cut = CutOf(take, "auto");
    if (text.find("\"status\": 0") != std::string::npos) {
      ASSERT_TRUE(cut.written) << text;
      tally.Add(take, cut.frames);
    } else {
      EXPECT_NE(text.find("\"status\": 5"), std::string::npos) << text;
      EXPECT_FALSE(cut.written) << text;
      ++refused;
      ++reasons[take.mix->name];
      // Refused only for want of room, and saying so truly: what the lead-in holds lies less
      // than the two margins of 6 dB under the sound.
      EXPECT_NE(text.find("\"code\": \"no_room\""), std::string::npos) << text;
      const size_t only = text.find("only ");
      ASSERT_NE(only, std::string::npos) << text;
      EXPECT_LT(std::atof(text.c_str() + only + 5), 12.0) << text;
    }
  }
  std::string refusals;
  for (const auto& reason : reasons) {
    refusals += " " + reason.first + " " + std::to_string(reason.second) + ";";
  }
  std::printf("-t auto in a batch: %s; %zu refused:%s\n", tally.Text().c_str(), refused,
              refusals.c_str());
}

}  // namespace
