// The phases of the threshold suggestion, each on buffer levels made for it: 16-bit audio at
// 8000 Hz in buffers of 20 ms, so the 200 ms a sound must hold are 10 buffers, the second
// before it 50, and -30 dBFS (the loudest a lead-in may hold) is 1036.
#include "tools/levels/threshold_phases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tenvora::tools::advice {
namespace {

using LevelRun = std::vector<int32_t>;

// `count` buffers at `level`.
LevelRun Flat(size_t count, int32_t level) { return LevelRun(count, level); }

// Runs are laid end to end in the order given, so a boundary's buffer index is the sum of the
// counts before it: Flat(50, 30) then Flat(40, 3000) steps up at buffer 50. The expected positions
// in the tests are such sums.
LevelRun Join(std::initializer_list<LevelRun> runs) {
  LevelRun all;
  for (const LevelRun& run : runs) all.insert(all.end(), run.begin(), run.end());
  return all;
}

// A fade from `from` rising by `factor` a buffer, `count` buffers long.
LevelRun Fade(size_t count, double from, double factor) {
  LevelRun fade;
  // The exponent starts at 0, so the first buffer is `from` itself, and the cast drops the
  // fraction: 20 rising by 1.08 gives 20, 21 (21.6), 23 (23.3).
  for (size_t i = 0; i < count; ++i) fade.push_back(int32_t(from * std::pow(factor, double(i))));
  return fade;
}

// 160 frames at 8000 Hz are the 20 ms buffer that the expected indices and times rest on; passing
// 8000 instead makes each buffer one second long.
Levels Stream(const LevelRun& levels, uint32_t bufferFrames = 160) {
  return Levels{levels, 16, 8000, bufferFrames};
}

// Entry i of the result is the minimum of the `width` levels from i on, so n levels give n - width
// + 1 entries. A width of 0, or one wider than the levels, gives an empty result.
TEST(ThresholdPhases, HeldIsTheLowestLevelOfEachWindow) {
  struct Case {
    const char* name;
    LevelRun levels;
    size_t width;
    LevelRun held;
  };
  // With width 2, the pairs of {3, 1, 4, 1, 5} are (3, 1), (1, 4), (4, 1) and (1, 5), and each has
  // 1 as its lowest level.
  const Case cases[] = {
      {"one buffer: the levels themselves", {3, 1, 4, 1, 5}, 1, {3, 1, 4, 1, 5}},
      {"two buffers", {3, 1, 4, 1, 5}, 2, {1, 1, 1, 1}},
      {"a rise", {1, 2, 3, 4, 5}, 3, {1, 2, 3}},
      {"a fall", {5, 4, 3, 2, 1}, 3, {3, 2, 1}},
      {"as wide as the levels", {4, 2, 6}, 3, {2}},
      {"wider than the levels", {4, 2, 6}, 4, {}},
      {"no width", {4, 2, 6}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Held(c.levels, c.width), c.held);
  }
}

// The result is the index where the sound begins, not the buffer at which it has lasted long
// enough. The length of the levels stands for "never opens".
TEST(ThresholdPhases, OpensAtSkipsABurstThatQuietFollows) {
  // A click of two buffers at 10 and then, after `gap` quiet buffers, the sound.
  const auto clickThenSound = [](size_t gap) {
    // The click takes buffers 20 and 21 at level 500, and the sound starts at 22 + gap: buffer 37
    // of 57 for a gap of 15, buffer 27 of 47 for a gap of 5.
    return Join({Flat(20, 1), Flat(2, 500), Flat(gap, 1), Flat(20, 500)});
  };
  struct Case {
    const char* name;
    LevelRun levels;
    int32_t threshold;
    // Both are counted in buffers: `m` is the least length of a sound, `hold` the run of quiet
    // after which a short burst is dropped.
    size_t m, hold;
    size_t opens;
  };
  // With m = 3 the click of two buffers is too short. 15 quiet buffers reach the hold of 10 and
  // drop it, so the answer is 37; 5 do not, so the sound still counts from the click at 20.
  const Case cases[] = {
      {"no minimum sound: on the click", clickThenSound(15), 100, 1, 10, 20},
      {"the click is too short and quiet follows it", clickThenSound(15), 100, 3, 10, 37},
      {"sound follows the click sooner than the quiet: one sound", clickThenSound(5), 100, 3, 10,
       20},
      {"above every level: never", clickThenSound(15), 501, 1, 10, 57},
      {"the stream ends before the sound has lasted", Join({Flat(5, 1), Flat(2, 500)}), 100, 3, 10,
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpensAt(c.levels, c.threshold, c.m, c.hold), c.opens);
  }
}

TEST(ThresholdPhases, GatherHoldsForTwoHundredMillisecondsAndThreeBuffers) {
  // The first 30 buffers are all at 20, so the lowest and the highest opening level agree. The run
  // at 8000 lasts 20 buffers, long enough to fill a window of 10.
  const LevelRun levels = Join({Flat(30, 20), Flat(10, 3000), Flat(20, 8000)});
  const Gathered g = Gather(Stream(levels));
  EXPECT_EQ(g.width, 10u);
  EXPECT_EQ(g.floorCeiling, 1036);
  EXPECT_EQ(g.openingLowest, 20);
  EXPECT_EQ(g.openingHighest, 20);
  EXPECT_EQ(g.held, Held(levels, 10));
  EXPECT_EQ(g.loudest, 8000);
  EXPECT_EQ(g.quietest, 20);
  // Buffers of one second: 200 ms is one of them, and the sound needs three.
  EXPECT_EQ(Gather(Stream(levels, 8000)).width, 3u);
}

TEST(ThresholdPhases, RefuseAtStartOnlyWhatCannotHaveALeadIn) {
  struct Case {
    const char* name;
    LevelRun levels;
    const char* code;  // nullptr: no refusal
  };
  // The first 10 buffers must all be above 1036 for "starts_loud", so a single one at 10 prevents
  // it. For "no_rise", 949 over 300 is 10 dB, short of the 12 dB a sound must rise. Nine buffers
  // are fewer than the width of 10, so no window fits and there is no held level to compare.
  const Case cases[] = {
      {"loud from the first buffer", Join({Flat(10, 2000), Flat(40, 3000)}), "starts_loud"},
      {"one quiet buffer among the first: no refusal yet",
       Join({Flat(9, 2000), Flat(1, 10), Flat(40, 3000)}), nullptr},
      {"noise and nothing else", Flat(100, 300), "no_rise"},
      {"a rise of 10 dB", Join({Flat(50, 300), Flat(50, 949)}), "no_rise"},
      {"shorter than 200 ms", Join({Flat(5, 10), Flat(4, 3000)}), "no_rise"},
      {"a quiet lead-in, then the sound", Join({Flat(50, 30), Flat(50, 3000)}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const auto refusal = RefuseAtStart(stream, Gather(stream));
    // This has to stop the test: an unexpected refusal would otherwise go on to compare its code
    // with a null pointer.
    ASSERT_EQ(refusal.has_value(), c.code != nullptr);
    if (refusal) {
      EXPECT_FALSE(refusal->found);
      EXPECT_EQ(refusal->code, c.code);
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the reason begins with this prefix.
      EXPECT_EQ(refusal->reason.rfind("no quiet lead-in to speak of: ", 0), 0u) << refusal->reason;
    }
  }
}

TEST(ThresholdPhases, FindSoundIsWhereTheLevelHoldsNearTheLoudest) {
  struct Case {
    const char* name;
    LevelRun levels;
    size_t sound;
  };
  // A sound must fill a window of 10 buffers, so the first 5 at 3000 are passed over and the
  // answer is 50 + 5 + 20 = 75. The run at 1200 is 16 dB under 8000 yet counts, being above 1036;
  // the one at 900 does not, which moves the answer to 70.
  const Case cases[] = {
      {"a step", Join({Flat(50, 30), Flat(40, 3000)}), 50},
      {"a short first sound is its onset, not the sound",
       Join({Flat(50, 30), Flat(5, 3000), Flat(20, 30), Flat(40, 3000)}), 75},
      {"a soft passage under the loudest but above -30 dBFS",
       Join({Flat(50, 30), Flat(20, 1200), Flat(40, 8000)}), 50},
      {"a soft passage under -30 dBFS is not the sound",
       Join({Flat(50, 30), Flat(20, 900), Flat(40, 8000)}), 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const Gathered gathered = Gather(stream);
    // FindSound is asked only about streams that the start check lets through, so a case refused
    // there ends the test here.
    ASSERT_FALSE(RefuseAtStart(stream, gathered));
    EXPECT_EQ(FindSound(gathered), c.sound);
  }
}

TEST(ThresholdPhases, FindFloorReachesBackOverTheOnsetAndOutOfAFadeIn) {
  struct Case {
    const char* name;
    LevelRun levels;
    // Where the search backwards begins. It is given by hand rather than taken from FindSound, so
    // a failure here points to FindFloor.
    size_t sound;
    LeadIn leadIn;
  };
  // Five quiet buffers are 100 ms and are bridged, so the onset moves back from 68 to 60; six are
  // 120 ms and leave it at 69. In the fade-in, the 50 buffers before 107 are three at 10 and 47 of
  // the fade, with a median of about 100, ten times the real floor. One look back would therefore
  // stop too early.
  const Case cases[] = {
      {"a step: the floor before it, the onset at it",
       Join({Flat(60, 30), Flat(40, 3000)}),
       60,
       {30, 60}},
      {"a soft start 4 dB above the floor belongs to the sound",
       Join({Flat(60, 30), Flat(8, 60), Flat(40, 3000)}),
       68,
       {30, 60}},
      {"across a gap of 100 ms",
       Join({Flat(60, 30), Flat(3, 200), Flat(5, 30), Flat(40, 3000)}),
       68,
       {30, 60}},
      {"not across a longer one",
       Join({Flat(60, 30), Flat(3, 200), Flat(6, 30), Flat(40, 3000)}),
       69,
       {30, 69}},
      // The second before the sound lies inside the fade: its median is far above the floor,
      // and each look from an earlier onset finds a quieter second, down to the floor.
      {"a fade-in", Join({Flat(60, 10), Fade(60, 20, 1.08), Flat(40, 3000)}), 60 + 47, {10, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const LeadIn leadIn = FindFloor(stream, c.sound);
    EXPECT_EQ(leadIn.floor, c.leadIn.floor);
    EXPECT_EQ(leadIn.onset, c.leadIn.onset);
  }
}

TEST(ThresholdPhases, RefuseLeadInWhereThereIsNoneToSpeakOf) {
  struct Case {
    const char* name;
    LevelRun levels;
    size_t sound;
    // Also given by hand, and it need not agree with the levels: a floor of 800 over buffers at 30
    // tests the rise rule alone, as 3000 over 800 is 11.5 dB, just under 12.
    LeadIn leadIn;
    const char* code;  // nullptr: no refusal
  };
  // An onset at buffer 9 is at 180 ms and refused, while one at buffer 10 is at exactly 200 ms and
  // accepted. A passage at 1100 counts once it fills 10 buffers, even when its window ends right
  // at the onset (buffers 50 to 59); 9 buffers never fill one.
  const Case cases[] = {
      {"a lead-in of 1.2 s", Join({Flat(60, 30), Flat(40, 3000)}), 60, {30, 60}, nullptr},
      {"the sound less than 12 dB above the floor",
       Join({Flat(60, 30), Flat(40, 3000)}),
       60,
       {800, 60},
       "no_rise"},
      {"an onset within 200 ms", Join({Flat(9, 30), Flat(40, 3000)}), 9, {30, 9}, "starts_loud"},
      {"an onset at 200 ms", Join({Flat(10, 30), Flat(40, 3000)}), 10, {30, 10}, nullptr},
      {"a passage above -30 dBFS before the onset",
       Join({Flat(20, 30), Flat(10, 1100), Flat(30, 30), Flat(40, 3000)}),
       60,
       {30, 60},
       "starts_loud"},
      {"a passage above -30 dBFS just before the onset",
       Join({Flat(50, 30), Flat(10, 1100), Flat(40, 3000)}),
       60,
       {30, 60},
       "starts_loud"},
      {"a burst above -30 dBFS too short to hold",
       Join({Flat(20, 30), Flat(9, 1100), Flat(31, 30), Flat(40, 3000)}),
       60,
       {30, 60},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const auto refusal = RefuseLeadIn(stream, Gather(stream), c.sound, c.leadIn);
    ASSERT_EQ(refusal.has_value(), c.code != nullptr);
    if (refusal) {
      EXPECT_EQ(refusal->code, c.code) << refusal->reason;
    }
  }
}

TEST(ThresholdPhases, ChooseTheFirstThresholdClearOfTheLeadInAndTheSound) {
  struct Case {
    const char* name;
    LevelRun levels;
    LeadIn leadIn;
    bool found;
    // 0 means no minimum sound, which the check at the end of the loop treats as one buffer.
    uint32_t minSoundMs;
    int32_t threshold;
    size_t open;
    uint32_t keepMs;
  };
  // Thresholds are rounded up: 79.8 becomes 80, and 30 * 1.995 = 59.9 becomes 60. `keepMs` is the
  // distance from the onset to the opening plus 100 ms to spare: the soft onset opens at 65 for an
  // onset at 60, so 5 buffers (100 ms) plus 100 make 200.
  const Case cases[] = {
      // The lead-in's peak plus 6 dB: 40 * 1.995 = 79.8.
      {"noise, then the sound",
       Join({Flat(30, 30), Flat(1, 40), Flat(29, 30), Flat(40, 3000)}),
       {30, 60},
       true,
       0,
       80,
       60,
       100},
      {"digital silence: the smallest nonzero peak",
       Join({Flat(60, 0), Flat(40, 3000)}),
       {0, 60},
       true,
       0,
       1,
       60,
       100},
      // A click of two buffers at 2000 would need a threshold of 3991: --min-sound 60 (three
      // buffers) skips it, over what the lead-in holds for three buffers (30).
      {"a click in the lead-in",
       Join({Flat(30, 30), Flat(2, 2000), Flat(28, 30), Flat(40, 3000)}),
       {30, 60},
       true,
       60,
       60,
       60,
       100},
      // A soft onset under the threshold: the gate opens on the sound, --keep reaches back.
      {"a soft onset",
       Join({Flat(60, 30), Flat(5, 50), Flat(40, 3000)}),
       {30, 60},
       true,
       0,
       60,
       65,
       200},
      // Bursts of 100 ms at 1000, 140 ms apart, are one sound for every minimum sound up to
      // 200 ms, which a threshold of 1001 keeps closed; the sound peaks under it plus 6 dB.
      {"bursts close to the sound",
       Join({Flat(30, 10), Flat(5, 1000), Flat(7, 10), Flat(5, 1000), Flat(7, 10), Flat(5, 1000),
             Flat(7, 10), Flat(40, 1800)}),
       {10, 66},
       false,
       0,
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const auto choice = Choose(stream, Gather(stream), c.leadIn);
    ASSERT_EQ(choice.has_value(), c.found);
    // Without a choice there is nothing to dereference below, and the zeros in that case are never
    // compared.
    if (!choice) continue;
    EXPECT_EQ(choice->minSoundMs, c.minSoundMs);
    EXPECT_EQ(choice->threshold, c.threshold);
    EXPECT_EQ(choice->open, c.open);
    // The start stays at the onset even where the gate opens later, as in the soft onset: start
    // 60, open 65.
    EXPECT_EQ(choice->start, c.leadIn.onset);
    EXPECT_EQ(choice->keepMs, c.keepMs);
    EXPECT_EQ(choice->soundPeak, 3000);
    // It keeps the lead-in closed with its minimum sound, and opens on the sound.
    const size_t m = c.minSoundMs == 0 ? 1 : stream.BuffersFor(c.minSoundMs);
    const LevelRun leadIn(c.levels.begin(), c.levels.begin() + long(c.leadIn.onset));
    // Only the buffers before the onset are passed in, so a result equal to their count means that
    // the gate never opens on the lead-in by itself.
    EXPECT_EQ(OpensAt(leadIn, choice->threshold, m, stream.BuffersFor(clickQuietMs)),
              leadIn.size());
  }
}

TEST(ThresholdPhases, ExplainSaysHowTheThresholdWasChosen) {
  struct Case {
    const char* name;
    LevelRun levels;
    LeadIn leadIn;
    // Fragments that must each occur somewhere in the reason; their order and the text between
    // them are not checked.
    std::vector<std::string> says;
  };
  // Levels are given relative to 32768: 40 is -58.3 dBFS, 30 is -60.8 and 2000 is -24.3. Buffer 60
  // at 20 ms each is 1.200 s.
  const Case cases[] = {
      {"noise",
       Join({Flat(30, 30), Flat(1, 40), Flat(29, 30), Flat(40, 3000)}),
       {30, 60},
       {"the lead-in's noise floor peaks at -58.3 dBFS (it holds -60.8 dBFS); the sound starts at "
        "1.200 s; the gate opens at 1.200 s, where the sound holds above the threshold and peaks "
        "at -20.8 dBFS within 0.20 s; the threshold is the floor plus 6 dB; --keep 100 brings "
        "back the onset with 100 ms to spare"}},
      {"digital silence",
       Join({Flat(60, 0), Flat(40, 3000)}),
       {0, 60},
       {"the lead-in is digital silence; ", "; the threshold is the smallest nonzero peak"}},
      {"a click",
       Join({Flat(30, 30), Flat(2, 2000), Flat(28, 30), Flat(40, 3000)}),
       {30, 60},
       {"the lead-in's noise floor holds -60.8 dBFS; ",
        "; the threshold is the highest level the lead-in holds for 60 ms (-60.8 dBFS) plus 6 dB, "
        "and --min-sound 60 skips its shorter peaks (up to -24.3 dBFS)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Levels stream = Stream(c.levels);
    const Gathered gathered = Gather(stream);
    const auto choice = Choose(stream, gathered, c.leadIn);
    ASSERT_TRUE(choice);
    const ThresholdSuggestion s = Explain(stream, gathered, c.leadIn, *choice);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.code, "ok");
    EXPECT_EQ(s.threshold, choice->threshold);
    EXPECT_EQ(s.keepMs, choice->keepMs);
    EXPECT_EQ(s.minSoundMs, choice->minSoundMs);
    EXPECT_EQ(s.floorLevel, c.leadIn.floor);
    // Buffer indices become frames at 160 a buffer, so buffer 60 is frame 9600.
    EXPECT_EQ(s.soundStartFrame, choice->open * 160);
    EXPECT_EQ(s.onsetFrame, choice->start * 160);
    for (const std::string& part : c.says)
      EXPECT_NE(s.reason.find(part), std::string::npos) << s.reason;
  }
}

TEST(ThresholdPhases, ExplainNoRoomSaysHowCloseTheLeadInComes) {
  // The bursts start at buffers 30, 42 and 54 and the sound at 66, which is 1.320 s.
  const LevelRun levels = Join({Flat(30, 10), Flat(5, 1000), Flat(7, 10), Flat(5, 1000),
                                Flat(7, 10), Flat(5, 1000), Flat(7, 10), Flat(40, 1800)});
  const Levels stream = Stream(levels);
  const Gathered gathered = Gather(stream);
  // ExplainNoRoom describes a lead-in for which Choose found nothing, so that has to hold first.
  ASSERT_FALSE(Choose(stream, gathered, LeadIn{10, 66}));
  const ThresholdSuggestion s = ExplainNoRoom(stream, gathered, 66, LeadIn{10, 66});
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.code, "no_room");
  // It peaks at the first burst (0.6 s); what it holds for 200 ms is the floor, at the start.
  EXPECT_EQ(s.reason,
            "no threshold trims this lead-in safely: it peaks at -30.3 dBFS at 0.600 s and holds "
            "-70.3 dBFS for 200 ms at 0.000 s, only 45.1 dB under the sound that starts at "
            "1.320 s (peaking at -25.2 dBFS), so no threshold stays 6 dB clear of both, even with "
            "--min-sound 200");
}

}  // namespace
}  // namespace tenvora::tools::advice
