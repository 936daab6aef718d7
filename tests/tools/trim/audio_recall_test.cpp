// The audio read again for the pre-roll and the quiet stretches --end holds back: from a file
// by its offset, from a pipe out of a ring of the last bytes fed. Every byte of the audio is
// its position's pattern, so what comes back shows where it came from.
#include "tools/trim/audio_recall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tools/io/byte_stream.h"

namespace tenvora::tools {
namespace {

uint8_t PatternAt(uint64_t position) { return uint8_t(position * 7 + 3); }

std::vector<uint8_t> Pattern(uint64_t from, uint64_t to) {
  std::vector<uint8_t> bytes;
  for (uint64_t p = from; p < to; ++p) bytes.push_back(PatternAt(p));
  return bytes;
}

struct Feed {
  uint64_t from, to;
};

struct RingCase {
  const char* name;
  size_t ringBytes;
  std::vector<Feed> fed;
  uint64_t from, to;  // the stretch asked for
  bool recalled;      // whether the ring still has it
};

const RingCase ringCases[] = {
    {"the last bytes fed", 16, {{0, 10}}, 2, 10, true},
    {"across the ring's wrap", 16, {{0, 10}, {10, 20}, {20, 27}}, 12, 27, true},
    {"exactly the ring's length back", 16, {{0, 30}}, 14, 30, true},
    {"a byte older than the ring holds", 16, {{0, 30}}, 13, 30, false},
    {"past the last byte fed", 16, {{0, 10}}, 5, 11, false},
    {"a feed longer than the ring keeps its end", 8, {{0, 20}}, 12, 20, true},
    {"and not what came before its end", 8, {{0, 20}}, 11, 20, false},
    {"what follows a gap", 16, {{0, 10}, {20, 30}}, 20, 30, true},
    {"nothing from before a gap", 16, {{0, 10}, {20, 30}}, 5, 10, false},
    {"nothing across a gap", 16, {{0, 10}, {12, 14}}, 9, 13, false},
    {"an empty stretch at the end", 16, {{0, 10}}, 10, 10, true},
    {"a stretch that ends before it starts", 16, {{0, 10}}, 6, 4, false},
    {"nothing fed, nothing asked", 16, {}, 0, 0, true},
    {"nothing fed", 16, {}, 0, 1, false},
    {"no ring: nothing", 0, {{0, 10}}, 8, 10, false},
};

TEST(AudioRecall, RingHoldsTheLastBytesFedInOrder) {
  for (const RingCase& c : ringCases) {
    SCOPED_TRACE(c.name);
    AudioRecall recall(nullptr, 0, c.ringBytes);
    ASSERT_TRUE(recall.Usable());
    EXPECT_FALSE(recall.ReadsAgain());
    EXPECT_EQ(recall.WantsFeeding(), c.ringBytes > 0);
    for (const Feed& feed : c.fed) {
      const std::vector<uint8_t> bytes = Pattern(feed.from, feed.to);
      recall.Feed(bytes.data(), bytes.size(), feed.from);
    }
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(recall.Recall(c.from, c.to, &out), c.recalled);
    if (c.recalled) {
      EXPECT_EQ(out, Pattern(c.from, c.to));
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// Recalled again and again while the feeding goes on: each stretch as it was fed.
TEST(AudioRecall, RingRecallsAsOftenAsAsked) {
  AudioRecall recall(nullptr, 0, 10);
  std::vector<uint8_t> out;
  for (uint64_t at = 0; at < 100; at += 3) {
    const std::vector<uint8_t> bytes = Pattern(at, at + 3);
    recall.Feed(bytes.data(), bytes.size(), at);
    const uint64_t from = at + 3 > 10 ? at + 3 - 10 : 0;
    ASSERT_TRUE(recall.Recall(from, at + 3, &out)) << at;
    EXPECT_EQ(out, Pattern(from, at + 3)) << at;
  }
}

struct FileCase {
  const char* name;
  uint64_t from, to;
  bool recalled;
};

const FileCase fileCases[] = {
    {"the audio's start", 0, 5, true},      {"any stretch, however old", 3, 40, true},
    {"up to the file's end", 20, 50, true}, {"past the file's end", 20, 51, false},
    {"an empty stretch", 7, 7, true},       {"a stretch that ends before it starts", 7, 6, false},
};

// A file is read again at the audio's offset, whatever was fed; nothing is held.
TEST(AudioRecall, FileIsReadAgainAtTheAudiosOffset) {
  constexpr uint64_t audioOffset = 12;
  std::vector<uint8_t> file(size_t(audioOffset), 0xEE);
  const std::vector<uint8_t> audio = Pattern(0, 50);
  file.insert(file.end(), audio.begin(), audio.end());
  for (const FileCase& c : fileCases) {
    SCOPED_TRACE(c.name);
    MemorySource input(file.data(), file.size());
    AudioRecall recall(&input, audioOffset, 16);
    ASSERT_TRUE(recall.Usable());
    EXPECT_TRUE(recall.ReadsAgain());
    EXPECT_FALSE(recall.WantsFeeding());
    const std::vector<uint8_t> other(8, 0x55);
    recall.Feed(other.data(), other.size(), 0);  // not held: the file has it
    std::vector<uint8_t> out;
    EXPECT_EQ(recall.Recall(c.from, c.to, &out), c.recalled);
    if (c.recalled) {
      EXPECT_EQ(out, Pattern(c.from, c.to));
    }
  }
}

// A source that cannot be read again (a pipe) gets the ring.
TEST(AudioRecall, PipeGetsTheRing) {
  const std::vector<uint8_t> audio = Pattern(0, 50);
  MemorySource pipe(audio.data(), audio.size(), false);
  AudioRecall recall(&pipe, 0, 16);
  EXPECT_FALSE(recall.ReadsAgain());
  EXPECT_TRUE(recall.WantsFeeding());
  std::vector<uint8_t> out;
  EXPECT_FALSE(recall.Recall(0, 5, &out));
  recall.Feed(audio.data(), 20, 0);
  ASSERT_TRUE(recall.Recall(4, 20, &out));
  EXPECT_EQ(out, Pattern(4, 20));
}

// Fed on the source's thread, recalled on the writer's: what comes back is what was fed there.
TEST(AudioRecall, RecallWhileFeedingGetsTheBytesFed) {
  constexpr uint64_t total = 100000, step = 100, ring = 1000;
  AudioRecall recall(nullptr, 0, ring);
  std::atomic<uint64_t> fed{0};
  std::thread source([&] {
    for (uint64_t at = 0; at < total; at += step) {
      const std::vector<uint8_t> bytes = Pattern(at, at + step);
      recall.Feed(bytes.data(), bytes.size(), at);
      fed = at + step;
    }
  });
  std::vector<uint8_t> out;
  while (fed < total) {
    const uint64_t end = fed;
    if (end < step) continue;
    // The ring holds the last `ring` bytes at least until the next feed overwrites them.
    if (recall.Recall(end - step, end, &out)) {
      ASSERT_EQ(out, Pattern(end - step, end)) << end;
    }
  }
  source.join();
  ASSERT_TRUE(recall.Recall(total - ring, total, &out));
  EXPECT_EQ(out, Pattern(total - ring, total));
}

}  // namespace
}  // namespace tenvora::tools
