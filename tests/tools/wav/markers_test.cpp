// The markers that move with the audio, in the test's own process: each kind of marker chunk
// (cue points, sampler loops, the labels and labelled texts of an "adtl" list, the broadcast
// extension's time reference) read, then rewritten for the frames kept, as the writer does:
// shifted by the cut, clipped to the audio kept, or dropped with the audio. The chunks are
// built with the kit's builders, so the expected chunk is the same builder on the moved frames.
#include "tools/wav/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/riff_builder.h"

namespace tenvora::tools {
namespace {

using testing_support::BextChunk;
using testing_support::Bytes;
using testing_support::CueChunk;
using testing_support::LabelledRegion;
using testing_support::PutChunk;
using testing_support::PutId;
using testing_support::SmplChunk;

constexpr uint64_t noEnd = UINT64_MAX;  // the output's end not known: nothing cut at the end

struct Moved {
  Bytes bytes;
  MarkerCounts counts;
};

// Moves the chunk `id` for `kept`, with the cue points of `cue` and the regions of `adtl`
// read first, as the writer reads them from the input before it rewrites any chunk.
Moved Move(const char* id, Bytes bytes, KeptFrames kept, const Bytes& cue, const Bytes& adtl) {
  CuePoints points;
  ReadCuePoints(cue, &points);
  ReadRegions(adtl, &points);
  Moved moved{std::move(bytes), {}};
  MoveMarkers(id, &moved.bytes, kept, points, &moved.counts);
  return moved;
}

// An "adtl" list with a label for each of `points` and nothing else.
Bytes Labels(const std::vector<uint32_t>& points) {
  Bytes adtl;
  PutId(adtl, "adtl");
  for (const uint32_t point : points) {
    PutChunk(adtl, "labl", {uint8_t(point), 0, 0, 0, 'p', 0});
  }
  return adtl;
}

TEST(MarkersTest, EachKindIsShiftedClippedOrDroppedWithTheAudio) {
  const Bytes region = LabelledRegion(1, 400);  // point 1's region: frames 100 to 500
  const struct {
    const char* name;
    const char* id;
    Bytes bytes;
    KeptFrames kept;
    Bytes cue, adtl;  // what the input holds besides
    Bytes expected;
    MarkerCounts counts;  // moved, dropped, clipped
  } cases[] = {
      {"cue: nothing cut",
       "cue ",
       CueChunk({{1, 0}, {2, 900}}),
       {0, noEnd},
       {},
       {},
       CueChunk({{1, 0}, {2, 900}}),
       {2, 0, 0}},
      {"cue: shifted by the cut",
       "cue ",
       CueChunk({{1, 400}, {2, 900}}),
       {320, noEnd},
       {},
       {},
       CueChunk({{1, 80}, {2, 580}}),
       {2, 0, 0}},
      {"cue: the first frame kept is frame 0",
       "cue ",
       CueChunk({{1, 320}}),
       {320, noEnd},
       {},
       {},
       CueChunk({{1, 0}}),
       {1, 0, 0}},
      {"cue: a point in the lead-in goes",
       "cue ",
       CueChunk({{1, 100}, {2, 400}, {3, 319}}),
       {320, noEnd},
       {},
       {},
       CueChunk({{2, 80}}),
       {1, 2, 0}},
      {"cue: a point at or past the end kept goes",
       "cue ",
       CueChunk({{1, 400}, {2, 1000}, {3, 1500}}),
       {320, 1000},
       {},
       {},
       CueChunk({{1, 80}}),
       {1, 2, 0}},
      {"cue: a region reaching into the audio keeps its point, on the first frame",
       "cue ",
       CueChunk({{1, 100}, {2, 200}}),
       {320, noEnd},
       CueChunk({{1, 100}, {2, 200}}),
       region,
       CueChunk({{1, 0}}),
       {1, 1, 0}},
      {"cue: a region wholly in the lead-in goes",
       "cue ",
       CueChunk({{1, 100}}),
       {600, noEnd},
       CueChunk({{1, 100}}),
       region,
       CueChunk({}),
       {0, 1, 0}},

      {"smpl: a loop in the audio kept is shifted",
       "smpl",
       SmplChunk({{400, 900}}),
       {320, noEnd},
       {},
       {},
       SmplChunk({{80, 580}}),
       {1, 0, 0}},
      {"smpl: a loop reaching into the lead-in is clipped",
       "smpl",
       SmplChunk({{300, 500}}),
       {320, noEnd},
       {},
       {},
       SmplChunk({{0, 180}}),
       {1, 0, 1}},
      {"smpl: a loop reaching past the end is clipped",
       "smpl",
       SmplChunk({{900, 1300}}),
       {320, 1000},
       {},
       {},
       SmplChunk({{580, 679}}),
       {1, 0, 1}},
      {"smpl: a loop wholly in the lead-in or past the end goes",
       "smpl",
       SmplChunk({{100, 200}, {400, 500}, {1000, 1100}}),
       {320, 1000},
       {},
       {},
       SmplChunk({{80, 180}}),
       {1, 2, 0}},
      {"smpl: a loop that ends before it starts goes",
       "smpl",
       SmplChunk({{900, 400}}),
       {320, noEnd},
       {},
       {},
       SmplChunk({}),
       {0, 1, 0}},

      {"adtl: the labels of a point kept stay",
       "LIST",
       Labels({1, 2}),
       {320, noEnd},
       CueChunk({{1, 400}, {2, 500}}),
       {},
       Labels({1, 2}),
       {0, 0, 0}},
      {"adtl: the label of a point that went goes with it",
       "LIST",
       Labels({1, 2}),
       {320, noEnd},
       CueChunk({{1, 100}, {2, 500}}),
       {},
       Labels({2}),
       {0, 1, 0}},
      {"adtl: a label of no cue point stays",
       "LIST",
       Labels({9}),
       {320, noEnd},
       CueChunk({{1, 100}}),
       {},
       Labels({9}),
       {0, 0, 0}},
      {"adtl: a region reaching into the audio is clipped to it",
       "LIST",
       region,
       {320, noEnd},
       CueChunk({{1, 100}}),
       region,
       LabelledRegion(1, 180),
       {0, 0, 1}},
      {"adtl: a region reaching past the end is clipped to it",
       "LIST",
       LabelledRegion(1, 300),
       {320, 1000},
       CueChunk({{1, 900}}),
       LabelledRegion(1, 300),
       LabelledRegion(1, 100),
       {0, 0, 1}},
      {"adtl: a region wholly in the lead-in goes, label and text",
       "LIST",
       region,
       {600, noEnd},
       CueChunk({{1, 100}}),
       region,
       Labels({}),
       {0, 2, 0}},
      {"adtl: a region inside the audio kept stays",
       "LIST",
       LabelledRegion(1, 100),
       {320, noEnd},
       CueChunk({{1, 400}}),
       LabelledRegion(1, 100),
       LabelledRegion(1, 100),
       {0, 0, 0}},
      {"LIST of another type stays as it is",
       "LIST",
       {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'},
       {320, noEnd},
       CueChunk({{1, 100}}),
       {},
       {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'},
       {0, 0, 0}},

      {"bext: the time reference moves on by the frames dropped",
       "bext",
       BextChunk(48000),
       {320, noEnd},
       {},
       {},
       BextChunk(48320),
       {1, 0, 0}},
      {"bext: past 32 bits",
       "bext",
       BextChunk(0xFFFFFF00u),
       {0x200, noEnd},
       {},
       {},
       BextChunk(0x100000100u),
       {1, 0, 0}},
      {"bext: too short to hold one stays",
       "bext",
       Bytes(300, 'b'),
       {320, noEnd},
       {},
       {},
       Bytes(300, 'b'),
       {0, 0, 0}},
      {"another chunk stays",
       "data",
       CueChunk({{1, 100}}),
       {320, noEnd},
       {},
       {},
       CueChunk({{1, 100}}),
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Moved moved = Move(c.id, c.bytes, c.kept, c.cue, c.adtl);
    EXPECT_EQ(moved.bytes, c.expected);
    EXPECT_EQ(moved.counts.moved, c.counts.moved);
    EXPECT_EQ(moved.counts.dropped, c.counts.dropped);
    EXPECT_EQ(moved.counts.clipped, c.counts.clipped);
  }
}

TEST(MarkersTest, CuePointsAndTheirRegionsAreReadAsTheInputHoldsThem) {
  CuePoints points;
  ReadCuePoints(CueChunk({{1, 100}, {7, 900}}), &points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].frame, 100u);
  EXPECT_EQ(points[1].regionEnd, 100u) << "a point, not a region";
  EXPECT_EQ(points[7].frame, 900u);
  ReadRegions(LabelledRegion(7, 50), &points);
  EXPECT_EQ(points[7].regionEnd, 950u);
  EXPECT_EQ(points[1].regionEnd, 100u);
  ReadRegions(LabelledRegion(3, 50), &points);
  EXPECT_EQ(points.count(3), 0u) << "a text of no cue point makes no point";

  // A count the chunk's bytes do not hold reads the points that are there.
  Bytes cue = CueChunk({{4, 10}});
  cue[0] = 200;
  CuePoints some;
  ReadCuePoints(cue, &some);
  EXPECT_EQ(some.size(), 1u);
  // A chunk cut short, and a list whose text claims more than it holds, read nothing wrong.
  CuePoints none;
  ReadCuePoints(Bytes{1, 0}, &none);
  EXPECT_TRUE(none.empty());
  Bytes torn = LabelledRegion(4, 50);
  torn.resize(torn.size() - 6);
  ReadRegions(torn, &some);
  EXPECT_EQ(some[4].regionEnd, 10u);
}

TEST(MarkersTest, OnlyTheMarkerChunksHoldMarkers) {
  for (const char* id : {"cue ", "smpl", "LIST", "bext"}) EXPECT_TRUE(HoldsMarkers(id)) << id;
  for (const char* id : {"data", "fmt ", "fact", "list", "JUNK", "cue!", "sMpl", "bexT"}) {
    EXPECT_FALSE(HoldsMarkers(id)) << id;
  }
}

TEST(MarkersTest, APointIsKeptInsideTheAudioOrAsARegionReachingIntoIt) {
  CuePoints points;
  ReadCuePoints(CueChunk({{1, 100}, {2, 400}, {3, 200}}), &points);
  ReadRegions(LabelledRegion(3, 200), &points);  // frames 200 to 400
  const struct {
    const char* name;
    uint32_t id;
    KeptFrames kept;
    bool expected;
  } cases[] = {
      {"a point inside", 2, {320, noEnd}, true},
      {"a point at the end kept", 2, {0, 400}, false},
      {"a point before the start", 1, {320, noEnd}, false},
      {"a region reaching into the audio", 3, {320, noEnd}, true},
      {"a region ending at the first frame kept", 3, {400, noEnd}, false},
      {"a region, nothing kept", 3, {320, 320}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PointKept(points, c.id, points[c.id].frame, c.kept), c.expected);
  }
}

}  // namespace
}  // namespace tenvora::tools
