// The trim stage between the gate and the writer, driven as the graph drives it: a gate that
// passes every buffer once one reaches the threshold, until the stage closes it again. Takes
// are written as strings of buffers, '#' loud and '.' quiet, each buffer four 16-bit mono
// frames whose samples name the buffer, so the output shows which buffers it holds.
#include "tools/trim/trim_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/riff_builder.h"
#include "tools/io/byte_stream.h"
#include "tools/wav/wav_file.h"

namespace tenvora::tools {
namespace {

constexpr uint32_t frameBytes = 2, bufferFrames = 4, bufferBytes = frameBytes * bufferFrames;
constexpr int32_t threshold = 1000;

// Buffer i holds samples 2000 + i (loud) or i (quiet): at or above the threshold, or below it.
std::vector<uint8_t> Audio(const std::string& take) {
  std::vector<uint8_t> audio;
  for (size_t i = 0; i < take.size(); ++i) {
    const int16_t sample = int16_t(take[i] == '#' ? 2000 + i : i);
    for (uint32_t f = 0; f < bufferFrames; ++f) {
      audio.push_back(uint8_t(sample));
      audio.push_back(uint8_t(uint16_t(sample) >> 8));
    }
  }
  return audio;
}

// Which buffers the output holds, as their numbers.
std::vector<int> Buffers(const std::vector<uint8_t>& audio) {
  std::vector<int> buffers;
  for (size_t at = 0; at + bufferBytes <= audio.size(); at += bufferBytes) {
    const int sample = int16_t(audio[at] | audio[at + 1] << 8);
    buffers.push_back(sample >= 2000 ? sample - 2000 : sample);
  }
  return buffers;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> range;
  for (int i = from; i < to; ++i) range.push_back(i);
  return range;
}

WavFormat Mono16() { return testing_support::PcmWavFormat(1, 8000, 16); }

struct Outcome {
  std::vector<int> kept;
  uint64_t skipped = 0, reArms = 0, tailBytes = 0;
  uint64_t limitAt = unknownSize;
  bool found = false;
};

// Runs `take` through a gate and the stage; `file`: the audio can be read again by offset.
Outcome Trim(const std::string& take, TrimSettings settings, bool file) {
  const std::vector<uint8_t> audio = Audio(take);
  MemorySource input(audio.data(), audio.size(), /*sizeKnown=*/file);
  AudioRecall recall(&input, 0, size_t(TrimRingBytes(settings)));
  MemorySink sink;
  WavWriter writer(sink);
  writer.Prepare(Mono16(), {}, audio.size(), 0, false, &input);
  if (settings.end) writer.EndMayBeCut();
  Outcome outcome;
  bool open = false;
  TrimStage stage(writer, settings, &recall, [&] {
    open = false;
    ++outcome.reArms;
    return true;
  });
  for (size_t i = 0; i < take.size(); ++i) {
    const uint8_t* buffer = audio.data() + i * bufferBytes;
    if (recall.WantsFeeding() && !stage.Settled())
      recall.Feed(buffer, bufferBytes, i * bufferBytes);
    open = open || take[i] == '#';
    if (open) {
      EXPECT_TRUE(stage.Take(buffer, bufferBytes, i * bufferBytes));
    }
  }
  stage.Finish();
  std::vector<std::string> warnings;
  EXPECT_TRUE(writer.Finish({}, &warnings));
  // The audio of the data chunk, the last in the file.
  const std::string data = "data";
  const auto at = std::search(sink.bytes.begin(), sink.bytes.end(), data.begin(), data.end());
  EXPECT_TRUE(at != sink.bytes.end());
  if (at != sink.bytes.end())
    outcome.kept = Buffers(std::vector<uint8_t>(at + 8, sink.bytes.end()));
  outcome.skipped = stage.SkippedCount();
  outcome.tailBytes = stage.TailBytes();
  outcome.limitAt = stage.QuietLimitAt();
  outcome.found = stage.SoundFound();
  return outcome;
}

TEST(TrimStageTest, KeepsMinSoundAndEndOnFilesAndPipes) {
  const struct {
    const char* name;
    const char* take;
    uint32_t keepBuffers, minSoundBuffers;
    bool end;
    std::vector<int> kept;
    uint64_t skipped, tailBuffers;
  } cases[] = {
      {"plain", "...####..", 0, 0, false, Range(3, 9), 0, 0},
      {"a pre-roll", "...####..", 2, 0, false, Range(1, 9), 0, 0},
      {"a pre-roll longer than the lead-in", "...####..", 9, 0, false, Range(0, 9), 0, 0},
      {"a click skipped", "..#..####..", 0, 3, false, Range(5, 11), 1, 0},
      {"two clicks skipped", ".##.#..####.", 0, 3, false, Range(7, 12), 2, 0},
      {"a sound just long enough", "..###.", 0, 3, false, Range(2, 6), 0, 0},
      {"nothing lasts", "..##..##..", 0, 3, false, {}, 2, 0},
      {"a click in the pre-roll", "..#..####..", 4, 3, false, Range(1, 11), 1, 0},
      {"the tail", "..##..##....", 0, 0, true, Range(2, 8), 0, 4},
      {"the tail with --keep after it", "..##..##....", 1, 0, true, Range(1, 9), 0, 3},
      {"no tail", "..##..##", 0, 0, true, Range(2, 8), 0, 0},
      {"all together", ".#...###..#...", 1, 2, true, Range(4, 12), 1, 2},
  };
  for (bool file : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (file ? ", a file" : ", a pipe"));
      TrimSettings settings;
      settings.bitsPerSample = 16;
      settings.channels = 1;
      settings.blockAlign = frameBytes;
      settings.bufferBytes = bufferBytes;
      settings.threshold = threshold;
      settings.keepBytes = c.keepBuffers * bufferBytes;
      settings.minSoundBytes = c.minSoundBuffers * bufferBytes;
      settings.end = c.end;
      const Outcome outcome = Trim(c.take, settings, file);
      EXPECT_EQ(outcome.kept, c.kept);
      EXPECT_EQ(outcome.found, !c.kept.empty());
      EXPECT_EQ(outcome.skipped, c.skipped);
      EXPECT_EQ(outcome.reArms, c.skipped)
          << "the gate is closed again after every burst that fell back";
      EXPECT_EQ(outcome.tailBytes, c.tailBuffers * bufferBytes);
    }
  }
}

// A quiet stretch from an input that cannot be read again is held in memory only up to the
// bound; past it, it is kept, and the stage says where.
TEST(TrimStageTest, APipesQuietStretchIsHeldUpToTheBound) {
  TrimSettings settings;
  settings.bitsPerSample = 16;
  settings.channels = 1;
  settings.blockAlign = frameBytes;
  settings.bufferBytes = bufferBytes;
  settings.threshold = threshold;
  settings.end = true;
  settings.quietLimit = 3 * bufferBytes;
  for (bool file : {true, false}) {
    SCOPED_TRACE(file ? "a file" : "a pipe");
    const Outcome within = Trim("##...##...", settings, file);
    EXPECT_EQ(within.kept, Range(0, 7));
    EXPECT_EQ(within.tailBytes, 3 * bufferBytes);
    EXPECT_EQ(within.limitAt, unknownSize);
    const Outcome past = Trim("##....##....", settings, file);
    if (file) {
      EXPECT_EQ(past.kept, Range(0, 8)) << "a file's stretch is read again: no bound";
      EXPECT_EQ(past.limitAt, unknownSize);
      EXPECT_EQ(past.tailBytes, 4 * bufferBytes);
    } else {
      EXPECT_EQ(past.kept, Range(0, 12)) << "both stretches passed the bound";
      EXPECT_EQ(past.limitAt, 2 * bufferBytes);
      EXPECT_EQ(past.tailBytes, 0u);
    }
  }
}

}  // namespace
}  // namespace tenvora::tools
