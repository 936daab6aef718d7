// The level recorder and its picture: bounded columns that keep every highest peak, and an SVG
// document that parses and puts the threshold, the cut and the peaks where their values say.
#include "tools/levels/level_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pcm_signal.h"
#include "tests/support/peak_oracle.h"
#include "tests/support/xml_reader.h"
#include "tools/levels/level_watch.h"

namespace tenvora::tools {
namespace {

using testing_support::ParseXml;
using testing_support::PcmSignal;
using testing_support::XmlDocument;
using testing_support::XmlElement;

// An axis as the picture labels it: (value, position) of each tick, from its grid line and label.
struct Axis {
  // Document order, so front() and back() are the two outermost labels; the conversions below use
  // just these two and take the scale between them as linear.
  std::vector<std::pair<double, double>> ticks;

  // Inverts PositionOf along the straight line through the first and last tick. With ticks (0, 60)
  // and (10, 860), position 460 gives 0 + 400 * 10 / 800 = 5. Positions outside the ticks
  // extrapolate. The two ticks must differ in position, and an empty list must not get here, since
  // front() and back() would be undefined.
  double ValueAt(double position) const {
    const auto& a = ticks.front();
    const auto& b = ticks.back();
    return a.first + (position - a.second) * (b.first - a.first) / (b.second - a.second);
  }
  double PositionOf(double value) const {
    const auto& a = ticks.front();
    const auto& b = ticks.back();
    return a.second + (value - a.first) * (b.second - a.second) / (b.first - a.first);
  }
};

// `along` names the attribute that carries a grid line's position: "x1" on a time axis, "y1" on a
// level axis. A label takes the position of the last grid line before it among the group's
// children, so the line has to precede its label. A null group gives an axis without ticks.
Axis ReadAxis(const XmlElement* group, const char* along) {
  Axis axis;
  if (group == nullptr) return axis;
  // A label with no grid line before it keeps NaN as its position, and a NaN that reaches a later
  // comparison makes that comparison fail.
  double position = NAN;
  for (const XmlElement& child : group->children) {
    const std::string* cls = child.Attribute("class");
    if (cls == nullptr) continue;
    if (*cls == "grid" && child.Attribute(along) != nullptr) {
      position = std::stod(*child.Attribute(along));
    } else if (*cls == "tick") {
      // std::stod reads the leading number and ignores what follows it; a label that starts with
      // no number throws and so fails the test.
      axis.ticks.emplace_back(std::stod(child.AllText()), position);
    }
  }
  return axis;
}

// One column of a channel's step line: a horizontal run from x0 to x1 at height y.
struct Step {
  double x0, x1, y;
};

// Follows a pen through the path: M sets both coordinates, V changes the height alone, and H emits
// a step and moves x to its end. "M10 50 H12 V30 H14" gives {10, 12, 50} and {12, 14, 30}. Tokens
// are split at white space, so a command letter must be attached to its number and M's second
// number must stand apart.
std::vector<Step> ReadSteps(const XmlElement* path) {
  std::vector<Step> steps;
  if (path == nullptr || path->Attribute("d") == nullptr) return steps;
  std::istringstream tokens(*path->Attribute("d"));
  std::string token;
  double x = NAN, y = NAN;
  while (tokens >> token) {
    const double value = std::stod(token.substr(1));
    switch (token[0]) {
      case 'M':
        x = value;
        tokens >> y;
        break;
      case 'V': y = value; break;
      case 'H':
        // Neighbouring runs at the same height stay separate steps, which lets the tests compare
        // the number of steps with the number of columns and index one by the other.
        steps.push_back({x, value, y});
        x = value;
        break;
      default: ADD_FAILURE() << "unexpected path command " << token;
    }
  }
  return steps;
}

// A missing element or attribute becomes NaN, which fails EXPECT_EQ even against another NaN, and
// EXPECT_NEAR too. Callers can therefore pass the result of FindById without a null check of their
// own.
double Number(const XmlElement* element, const char* attribute) {
  if (element == nullptr || element->Attribute(attribute) == nullptr) return NAN;
  return std::stod(*element->Attribute(attribute));
}

struct Picture {
  XmlDocument doc;
  Axis time, level;
};

// Returns a value, so it can't use the ASSERT macros, which need a void function. Failures are
// recorded with EXPECT and the caller must assert doc.ok before it looks further.
Picture Draw(const LevelRecorder& levels, const PlotMarks& marks) {
  Picture picture;
  picture.doc = ParseXml(LevelSvg(levels, marks));
  EXPECT_TRUE(picture.doc.ok) << picture.doc.error;
  EXPECT_EQ(picture.doc.root.name, "svg");
  picture.time = ReadAxis(picture.doc.root.FindById("time-axis"), "x1");
  picture.level = ReadAxis(picture.doc.root.FindById("level-axis"), "y1");
  EXPECT_GE(picture.time.ticks.size(), 2u);
  EXPECT_GE(picture.level.ticks.size(), 2u);
  // Two ticks are the least that define a scale. Folding that into doc.ok means the caller's one
  // assertion also protects ValueAt and PositionOf from an empty or one-tick axis.
  if (picture.time.ticks.size() < 2 || picture.level.ticks.size() < 2) picture.doc.ok = false;
  return picture;
}

// A quiet stream with a tone starting at `toneBuffer`, in buffers of `frames` frames.
LevelRecorder QuietThenLoud(int32_t bits, uint32_t rate, uint32_t frames, int buffers,
                            int toneBuffer, int32_t quiet, int32_t loud) {
  // No column limit is passed, so the recorder's default applies and short streams keep one column
  // per buffer.
  LevelRecorder levels(bits, 2, rate);
  for (int i = 0; i < buffers; ++i) {
    // Small ripples keep the peaks from being constant: quiet to quiet + 2 before the tone, loud -
    // 4 to loud from it on. A toneBuffer equal to `buffers` gives a stream that never gets loud.
    // The second channel has half the peak, rounded down, so a quiet peak of 1 becomes 0 there.
    const int32_t peak = i < toneBuffer ? quiet + i % 3 : loud - i % 5;
    levels.Add({peak, peak / 2}, frames);
  }
  return levels;
}

TEST(LevelRecorder, KeepsAtMostTheLimitOfColumnsEachWithTheHighestPeakOfItsBuffers) {
  struct Case {
    size_t limit;
    int buffers;
  };
  // The counts sit on both sides of the points where columns have to merge: 10 buffers fit a limit
  // of 10 singly, while 11 need two buffers per column and leave six columns.
  constexpr Case cases[] = {{2, 1},     {2, 5},       {3, 7},       {10, 10},      {10, 11},
                            {10, 1000}, {2048, 2048}, {2048, 2049}, {2048, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.buffers) +
                 " buffers");
    // An odd limit counts as the next even one. A limit of 3 becomes 4, so 7 buffers are expected
    // as four columns of two, the last holding a single buffer.
    const size_t limit = c.limit + c.limit % 2;
    LevelRecorder levels(16, 2, 8000, c.limit);
    std::vector<Peaks> added;
    uint32_t seed = 12345;
    for (int i = 0; i < c.buffers; ++i) {
      // Unsigned arithmetic wraps by definition, and the fixed start value makes a failure
      // repeatable. The peaks come from the upper bits because the low bits of such a generator
      // repeat after short periods.
      seed = seed * 1103515245 + 12345;
      const Peaks peaks{int32_t(seed >> 17) % 32768, int32_t(seed >> 9) % 32768};
      added.push_back(peaks);
      levels.Add(peaks, i + 1 == c.buffers ? 100 : 160);  // a short last buffer
    }
    const auto& columns = levels.Columns();
    // The fewest buffers per column (a power of two) that fit the limit.
    uint64_t perColumn = 1;
    while ((uint64_t(c.buffers) + perColumn - 1) / perColumn > limit) perColumn *= 2;
    EXPECT_EQ(levels.BuffersPerColumn(), perColumn);
    ASSERT_EQ(columns.size(), (uint64_t(c.buffers) + perColumn - 1) / perColumn);
    EXPECT_LE(columns.size(), limit);
    // Seven buffers make 6 * 160 + 100 = 1060 frames: the short last buffer counts with its own
    // length.
    EXPECT_EQ(levels.Frames(), uint64_t(c.buffers - 1) * 160 + 100);
    EXPECT_EQ(levels.Buffers(), uint64_t(c.buffers));
    // A shorter buffer at the end must not change the reported buffer length; the 100 shows up
    // only when that buffer is the sole one.
    EXPECT_EQ(levels.BufferFrames(), c.buffers == 1 ? 100u : 160u);
    // The expected maxima are recomputed from the full list of added peaks, independently of how
    // the recorder merged them. The std::min bound covers a last column that is only partly
    // filled. Start frames can be plain multiples of 160 because no buffer but the last is short.
    for (size_t i = 0; i < columns.size(); ++i) {
      Peaks highest;
      for (uint64_t k = i * perColumn; k < std::min<uint64_t>(added.size(), (i + 1) * perColumn);
           ++k) {
        highest.first = std::max(highest.first, added[k].first);
        highest.second = std::max(highest.second, added[k].second);
      }
      ASSERT_EQ(columns[i].startFrame, i * perColumn * 160) << "column " << i;
      ASSERT_EQ(columns[i].highest.first, highest.first) << "column " << i;
      ASSERT_EQ(columns[i].highest.second, highest.second) << "column " << i;
    }
  }
}

TEST(LevelWatch, RecordsThePeaksTheGatesPeakMeterMeasures) {
  struct Case {
    int32_t bits, channels;
  };
  constexpr Case cases[] = {{8, 1}, {8, 2}, {16, 1}, {16, 2}, {24, 1}, {24, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
    // From 1 byte for 8-bit mono to 6 bytes for 24-bit stereo.
    const uint32_t frameBytes = uint32_t(c.bits / 8 * c.channels);
    LevelWatch watch(c.bits, c.channels, 8000, frameBytes);
    // A partial frame at the end, where a frame has more than one byte.
    std::vector<uint8_t> buffer(frameBytes * 97 + (frameBytes > 1 ? 1 : 0));
    std::vector<Peaks> expected;
    uint32_t seed = 99;
    for (int i = 0; i < 40; ++i) {
      for (uint8_t& byte : buffer) {
        seed = seed * 1103515245 + 12345;
        byte = uint8_t(seed >> (16 + i % 8));  // some buffers quiet, some loud
      }
      watch.Measure(buffer.data(), uint32_t(buffer.size()));
      expected.push_back(
          testing_support::StraightforwardPeaks(buffer.data(), buffer.size(), c.bits, c.channels));
    }
    const auto& columns = watch.Levels().Columns();
    // Forty buffers stay below the default column limit, so column i is buffer i and can be
    // compared directly with the oracle's result for it.
    ASSERT_EQ(columns.size(), expected.size());
    // The odd byte at the end of a buffer must not count as a frame: each buffer adds 97, not 98.
    EXPECT_EQ(watch.Levels().Frames(), 40u * 97);
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(columns[i].highest.first, expected[i].first) << "buffer " << i;
      EXPECT_EQ(columns[i].highest.second, expected[i].second) << "buffer " << i;
    }
  }
}

TEST(LevelSvg, IsWellFormedWhateverBytesTheTitleHolds) {
  struct Case {
    const char* title;
    const char* shown;  // what the title element must contain, as UTF-8
  };
  // Malformed UTF-8 is replaced byte by byte with U+FFFD, so a sequence cut after two bytes shows
  // two of them. U+FFFF is encoded correctly but XML 1.0 doesn't allow it, hence three for its
  // three bytes. A tab survives, while the bell and the newline turn into question marks. Markup
  // characters must come back unchanged after parsing.
  const Case cases[] = {
      {"speech.wav", "speech.wav"},
      {"a&b<c>\"d'e.wav", "a&b<c>\"d'e.wav"},
      {"caf\xC3\xA9 \xE2\x82\xAC.wav", "caf\xC3\xA9 \xE2\x82\xAC.wav"},
      {"bad\xFF\xFE.wav", "bad\xEF\xBF\xBD\xEF\xBF\xBD.wav"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nonchar\xEF\xBF\xBF", "nonchar\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"tab\tbell\x07newline\n", "tab\tbell?newline?"},
      {"]]> <!-- --> &amp;", "]]> <!-- --> &amp;"},
  };
  LevelRecorder levels = QuietThenLoud(16, 8000, 160, 100, 40, 20, 20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    PlotMarks marks;
    marks.title = c.title;
    marks.threshold = 328;
    marks.opened = true;
    marks.cutFrame = 40 * 160;
    const XmlDocument doc = ParseXml(LevelSvg(levels, marks));
    ASSERT_TRUE(doc.ok) << doc.error;
    const XmlElement* title = nullptr;
    doc.root.Walk([&](const XmlElement& e) {
      // Keeps the first title the walk meets, should there be more than one.
      if (e.name == "title" && title == nullptr) title = &e;
    });
    ASSERT_NE(title, nullptr);
    // A substring search, so the title may hold other words around the given name.
    EXPECT_NE(title->text.find(c.shown), std::string::npos) << title->text;
  }
}

TEST(LevelSvg, DrawsTheThresholdAndTheSuggestionAtTheirLevels) {
  struct Case {
    int32_t bits, threshold, suggestion;
  };
  constexpr Case cases[] = {
      {16, 328, 0}, {16, 1, 0},        {16, 32768, 100}, {8, 3, 2},
      {8, 128, 0},  {24, 83887, 8389}, {24, 1, 0},       {16, 60, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, threshold " + std::to_string(c.threshold));
    // Full scale is one more than the largest positive sample: 128, 32768 or 8388608 for 8, 16 and
    // 24 bits.
    const int32_t full = 1 << (c.bits - 1);
    // The loud part lies at half of full scale, about 6 dB below the top, and begins at the same
    // buffer as the cut below.
    LevelRecorder levels = QuietThenLoud(c.bits, 8000, 160, 200, 50, 1, full / 2);
    PlotMarks marks;
    marks.threshold = c.threshold;
    marks.opened = true;
    marks.cutFrame = 50 * 160;
    // A suggestion of 0 in the table stands for none.
    marks.hasSuggestion = c.suggestion > 0;
    marks.suggestion = c.suggestion;
    const Picture picture = Draw(levels, marks);
    ASSERT_TRUE(picture.doc.ok);
    const XmlElement* line = picture.doc.root.FindById("threshold");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(Number(line, "y1"), Number(line, "y2"));
    // The drawn height is turned back into dBFS through the picture's own labels, so the test
    // needs no knowledge of its margins or scale. 328 of 32768 comes to about -40.0 dBFS.
    EXPECT_NEAR(picture.level.ValueAt(Number(line, "y1")), PeakDbfs(c.threshold, c.bits), 0.05);
    const XmlElement* label = picture.doc.root.FindById("threshold-label");
    ASSERT_NE(label, nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "threshold %.1f dBFS (%d)",
                  PeakDbfs(c.threshold, c.bits), int(c.threshold));
    EXPECT_EQ(label->AllText(), expected);

    const XmlElement* suggestion = picture.doc.root.FindById("suggestion");
    // Checks both directions: the line must be there with a suggestion and absent without one.
    ASSERT_EQ(suggestion != nullptr, c.suggestion > 0);
    if (suggestion != nullptr) {
      EXPECT_NEAR(picture.level.ValueAt(Number(suggestion, "y1")), PeakDbfs(c.suggestion, c.bits),
                  0.05);
    }
    // The peaks are drawn against the same axis: the loud part at its level.
    const std::vector<Step> steps = ReadSteps(picture.doc.root.FindById("channel-1"));
    // With one step per buffer, index 60 below is buffer 60, ten buffers into the loud part.
    ASSERT_EQ(steps.size(), 200u);
    EXPECT_NEAR(picture.level.ValueAt(steps[60].y),
                PeakDbfs(levels.Columns()[60].highest.first, c.bits), 0.05);
  }
}

TEST(LevelSvg, MarksTheCutAtItsTimeAndShadesTheLeadInBeforeIt) {
  struct Case {
    const char* name;
    uint32_t rate, frames;
    int buffers, cutBuffer;  // cutBuffer < 0: the gate never opened
    bool analyseOnly;
    const char* label;
  };
  // The expected time is cutBuffer * frames / rate: 75 * 882 / 44100 = 1.5 s, and 180000 * 160 /
  // 8000 = 3600 s. The gate that never opens has no expected label, as its wording is checked
  // apart.
  constexpr Case cases[] = {
      {"1.5 s into 5 s", 44100, 882, 250, 75, false, "cut at 1.500 s"},
      {"analyse-only", 44100, 882, 250, 75, true, "would cut at 1.500 s"},
      {"the first buffer", 8000, 160, 100, 0, false, "cut at 0.000 s"},
      {"near the end", 48000, 960, 500, 498, false, "cut at 9.960 s"},
      {"after an hour, in long columns", 8000, 160, 200000, 180000, false, "cut at 3600.000 s"},
      {"never opened", 8000, 160, 100, -1, false, nullptr},
      {"never opened, analyse-only", 8000, 160, 100, -1, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelRecorder levels = QuietThenLoud(16, c.rate, c.frames, c.buffers,
                                         c.cutBuffer < 0 ? c.buffers : c.cutBuffer, 30, 20000);
    PlotMarks marks;
    marks.threshold = 1000;
    marks.opened = c.cutBuffer >= 0;
    marks.cutFrame = c.cutBuffer < 0 ? 0 : uint64_t(c.cutBuffer) * c.frames;
    marks.analyseOnly = c.analyseOnly;
    const Picture picture = Draw(levels, marks);
    ASSERT_TRUE(picture.doc.ok);
    const double seconds = double(levels.Frames()) / c.rate;
    // One pixel of the plot in seconds: how close a drawn time can be.
    const double pixel = picture.time.ValueAt(picture.time.PositionOf(0) + 1);
    EXPECT_NEAR(picture.time.ValueAt(picture.time.PositionOf(seconds)), seconds, 1e-9);

    const XmlElement* cut = picture.doc.root.FindById("cut");
    const XmlElement* label = picture.doc.root.FindById("cut-label");
    const XmlElement* leadIn = picture.doc.root.FindById("lead-in");
    ASSERT_NE(label, nullptr);
    // With no cut the whole stream is lead-in, so the shading must run from time 0 to the end, and
    // no cut line may be drawn.
    if (c.cutBuffer < 0) {
      EXPECT_EQ(cut, nullptr);
      EXPECT_NE(label->AllText().find(c.analyseOnly ? "would be dropped" : "was dropped"),
                std::string::npos)
          << label->AllText();
      ASSERT_NE(leadIn, nullptr);
      EXPECT_NEAR(picture.time.ValueAt(Number(leadIn, "x")), 0, pixel);
      EXPECT_NEAR(picture.time.ValueAt(Number(leadIn, "x") + Number(leadIn, "width")), seconds,
                  pixel);
      // Leaving here matters: c.label is null in these cases and must not reach the string
      // comparison below.
      continue;
    }
    ASSERT_NE(cut, nullptr);
    const double cutSeconds = double(marks.cutFrame) / c.rate;
    EXPECT_EQ(Number(cut, "x1"), Number(cut, "x2"));
    // Allows for a coordinate written to about a hundredth of a pixel.
    EXPECT_NEAR(picture.time.ValueAt(Number(cut, "x1")), cutSeconds, 0.01 * pixel + 1e-6);
    EXPECT_EQ(label->AllText(), c.label);
    // A cut at frame 0 has nothing before it to shade.
    if (c.cutBuffer == 0) {
      EXPECT_EQ(leadIn, nullptr);
    } else {
      ASSERT_NE(leadIn, nullptr);
      EXPECT_NEAR(picture.time.ValueAt(Number(leadIn, "x")), 0, 1e-6);
      // The shading must end where the cut line stands; x, width and x1 may each have been
      // rounded.
      EXPECT_NEAR(Number(leadIn, "x") + Number(leadIn, "width"), Number(cut, "x1"), 0.02);
    }
    // The loud columns begin at the cut: the first one holds it, and starts there when a
    // column is one buffer.
    const std::vector<Step> steps = ReadSteps(picture.doc.root.FindById("channel-1"));
    ASSERT_FALSE(steps.empty());
    // SVG heights grow downwards, so louder means a smaller y. The extra pixel lets in peaks
    // slightly below 20000, down to 19996 here, while the quiet part near 30 lies far lower in the
    // picture.
    const double loudY = picture.level.PositionOf(PeakDbfs(20000, 16)) + 1;
    const auto firstLoud =
        std::find_if(steps.begin(), steps.end(), [&](const Step& s) { return s.y < loudY; });
    ASSERT_NE(firstLoud, steps.end());
    if (levels.BuffersPerColumn() == 1) {
      EXPECT_NEAR(firstLoud->x0, Number(cut, "x1"), 0.02);
    } else {
      // Here a column spans many buffers and the cut may fall inside one. At 128 buffers per
      // column, buffer 180000 lies in the column that starts at buffer 179968, so the rise is
      // drawn a little before the cut line.
      EXPECT_LE(firstLoud->x0, Number(cut, "x1"));
      EXPECT_GT(firstLoud->x1, Number(cut, "x1"));
    }
  }
}

TEST(LevelSvg, ShowsAnOpenGateAMonoStreamAndAnEmptyOne) {
  LevelRecorder mono(16, 1, 8000);
  // Both peaks of a mono buffer carry the same value, yet only one channel may be drawn.
  for (int i = 0; i < 50; ++i) mono.Add({i < 10 ? 5 : 9000, i < 10 ? 5 : 9000}, 160);
  PlotMarks open;  // threshold 0: the gate passes everything
  open.opened = true;
  Picture picture = Draw(mono, open);
  ASSERT_TRUE(picture.doc.ok);
  EXPECT_NE(picture.doc.root.FindById("channel-1"), nullptr);
  EXPECT_EQ(picture.doc.root.FindById("channel-2"), nullptr);
  EXPECT_EQ(picture.doc.root.FindById("lead-in"), nullptr);
  const XmlElement* label = picture.doc.root.FindById("threshold-label");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->AllText(), "threshold 0: the gate is open from the start");
  // At the bottom edge, with the peaks nobody can have below one unit.
  const double bottom = picture.level.ticks.back().second;
  EXPECT_NEAR(Number(picture.doc.root.FindById("threshold"), "y1"), bottom, 0.01);

  // A recorder that was never given a buffer. Draw still demands two ticks on both axes, so the
  // empty picture needs complete scales too.
  LevelRecorder empty(24, 2, 96000);
  PlotMarks none;
  none.threshold = 8389;
  picture = Draw(empty, none);
  ASSERT_TRUE(picture.doc.ok);
  EXPECT_EQ(picture.doc.root.FindById("channel-1"), nullptr);
  std::string text;
  // The separator keeps the text of neighbouring elements from running together into a false
  // match.
  picture.doc.root.Walk([&](const XmlElement& e) { text += e.text + "|"; });
  EXPECT_NE(text.find("no audio"), std::string::npos);
}

TEST(LevelSvg, StaysWithinTheColumnLimitOnAStreamOfDays) {
  // 20 ms buffers for 48 hours: 8.6 million buffers.
  LevelRecorder levels(16, 2, 8000);
  const int buffers = 48 * 3600 * 50;
  for (int i = 0; i < buffers; ++i) levels.Add({100 + i % 7, 200 + i % 11}, 160);
  PlotMarks marks;
  marks.threshold = 328;
  marks.opened = true;
  marks.cutFrame = 160 * 1000;
  const std::string svg = LevelSvg(levels, marks);
  // At most 2048 columns in each of two channels leaves 75 bytes per step, whatever the length of
  // the stream.
  EXPECT_LT(svg.size(), 300u * 1024);
  const XmlDocument doc = ParseXml(svg);
  ASSERT_TRUE(doc.ok) << doc.error;
  for (const char* id : {"channel-1", "channel-2"}) {
    SCOPED_TRACE(id);
    const std::vector<Step> steps = ReadSteps(doc.root.FindById(id));
    EXPECT_EQ(steps.size(), levels.Columns().size());
    EXPECT_LE(steps.size(), LevelRecorder::defaultMaxColumns);
    // The buffers per column double only when the columns no longer fit, so at least half of the
    // limit stays in use. Here 4096 per column would need 2110 columns, so 8192 are merged and
    // 1055 remain.
    EXPECT_GE(steps.size(), LevelRecorder::defaultMaxColumns / 2);
  }
}

TEST(LevelSvg, AOneBufferClickInALongQuietStretchStaysVisible) {
  // Ten minutes of 20 ms buffers of low noise, with a click of three frames on the right
  // channel in one of them; 2048 columns then hold 16 buffers each.
  const uint32_t rate = 8000, frames = 160;
  const int buffers = 30000, clickBuffer = 17777;
  PcmSignal quiet(16, 2, rate);
  // One buffer of noise, 160 frames, which is measured again and again for every buffer but the
  // click's.
  quiet.Noise(double(frames) / rate, 20);
  PcmSignal click(16, 2, rate);
  // 60 + 3 + 97 frames fill one buffer exactly, with the click starting at frame 60.
  click.Noise(60.0 / rate, 20).Constant(3, -25000, PcmSignal::secondOnly).Noise(97.0 / rate, 20);
  // The lengths are given in seconds; a rounding slip would shift all later buffers and with them
  // the expected click time.
  ASSERT_EQ(click.FrameCount(), frames);

  LevelWatch watch(16, 2, rate, 4);
  for (int i = 0; i < buffers; ++i) {
    const auto& bytes = (i == clickBuffer ? click : quiet).Bytes();
    watch.Measure(bytes.data(), uint32_t(bytes.size()));
  }
  ASSERT_GT(watch.Levels().BuffersPerColumn(), 1u);
  PlotMarks marks;
  // Above the click's 25000, which fits a gate that never opened.
  marks.threshold = 30000;
  marks.opened = false;
  const Picture picture = Draw(watch.Levels(), marks);
  ASSERT_TRUE(picture.doc.ok);

  const std::vector<Step> right = ReadSteps(picture.doc.root.FindById("channel-2"));
  ASSERT_EQ(right.size(), watch.Levels().Columns().size());
  // Exactly one column stands out, at the click's level and time.
  const double clickDb = PeakDbfs(25000, 16);
  std::vector<Step> loud;
  for (const Step& s : right) {
    // Noise of at most 20 lies near -64 dBFS and the click near -2.3, so -40 separates them with
    // room on both sides.
    if (picture.level.ValueAt(s.y) > -40) loud.push_back(s);
  }
  ASSERT_EQ(loud.size(), 1u);
  EXPECT_NEAR(picture.level.ValueAt(loud[0].y), clickDb, 0.05);
  // (17777 * 160 + 60) / 8000 = 355.5475 s. The column of 16 buffers that holds it runs from
  // 355.52 to 355.84 s.
  const double clickSeconds = (clickBuffer * double(frames) + 60) / rate;
  EXPECT_LE(picture.time.ValueAt(loud[0].x0), clickSeconds);
  EXPECT_GE(picture.time.ValueAt(loud[0].x1), clickSeconds);
  // It is drawn: its column spans part of a pixel, the step line rises to it and falls back.
  EXPECT_GT(loud[0].x1, loud[0].x0);
  // The left channel stays at the noise.
  for (const Step& s : ReadSteps(picture.doc.root.FindById("channel-1"))) {
    // The noise reaches 20 at most, so 21 is a strict upper bound; a click that leaked into this
    // channel would exceed it.
    ASSERT_LT(picture.level.ValueAt(s.y), PeakDbfs(21, 16));
  }
}

// The labels' boxes as a browser would lay them out, near enough: 0.6 em per character.
struct LabelBox {
  std::string id;
  // Heights grow downwards, so y0 is the top edge and y1 the bottom.
  double x0, y0, x1, y1;
};
std::vector<LabelBox> LabelBoxes(const XmlElement& root) {
  std::vector<LabelBox> boxes;
  root.Walk([&](const XmlElement& e) {
    const std::string* id = e.Attribute("id");
    // Axis ticks and other texts without such an id are left out of the overlap checks.
    if (e.name != "text" || id == nullptr || id->find("-label") == std::string::npos) return;
    // Counts bytes, which equals characters as long as a label is ASCII; 12 is the font size in
    // pixels.
    const double width = 0.6 * 12 * double(e.AllText().size());
    const std::string* anchor = e.Attribute("text-anchor");
    const double x = Number(&e, "x"), y = Number(&e, "y");
    // A missing anchor means "start", the SVG default; any value but "start" and "end" is taken as
    // centred. A label of 10 characters is 72 wide, so anchored at its end at x = 500 it covers
    // 428 to 500.
    const double x0 = anchor == nullptr || *anchor == "start" ? x
                      : *anchor == "end"                      ? x - width
                                                              : x - width / 2;
    // y is the text's baseline: the box reaches 12 above it and 3 below for descenders.
    boxes.push_back({*id, x0, y - 12, x0 + width, y + 3});
  });
  return boxes;
}

// The suggestion's cut beside the real one, labels clear of each other and of the levels, and
// for a long stream a second panel with the lead-in's end and the first seconds of sound at
// the gate's buffer length.
TEST(LevelSvg, MarksBothCutsWithoutOverlapsAndZoomsOnALongStream) {
  struct Case {
    const char* name;
    int buffers;         // of 20 ms at 8000 Hz
    int cutBuffer;       // where the gate opened
    int suggestedCut;    // in buffers
    int32_t suggestion;  // the suggested threshold
    bool zoom;
  };
  constexpr Case cases[] = {
      {"a short take: one panel", 400, 150, 140, 60, false},
      {"cuts 20 ms apart, thresholds 1 dB apart", 400, 150, 149, 300, false},
      {"a long take: the zoom panel", 30000, 600, 590, 60, true},
      {"an hour: the zoom panel", 180000, 9000, 8995, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelWatch watch(16, 2, 8000, 4);
    // 160 frames of 4 bytes, which is 20 ms at 8000 Hz.
    std::vector<uint8_t> buffer(640);
    for (int i = 0; i < c.buffers; ++i) {
      // 30 to 32 before the cut and 9000 to 12000 from it on, so the level rises exactly at
      // cutBuffer.
      const int16_t value = int16_t(i < c.cutBuffer ? 30 + i % 3 : 12000 - (i % 7) * 500);
      for (size_t k = 0; k < buffer.size(); k += 2) {
        // Little-endian 16-bit samples, the same value in both channels.
        buffer[k] = uint8_t(value), buffer[k + 1] = uint8_t(uint16_t(value) >> 8);
      }
      watch.Measure(buffer.data(), uint32_t(buffer.size()));
    }
    PlotMarks marks;
    marks.title = c.name;
    marks.threshold = 328;
    marks.opened = true;
    marks.cutFrame = uint64_t(c.cutBuffer) * 160;
    marks.analyseOnly = true;
    marks.hasSuggestion = true;
    marks.suggestion = c.suggestion;
    marks.hasSuggestedCut = true;
    marks.suggestedCutFrame = uint64_t(c.suggestedCut) * 160;
    // A pointer into `watch`, which therefore has to outlive the drawing.
    marks.zoomLevels = &watch.Advisor().Levels();
    marks.zoomBufferFrames = watch.Advisor().BufferFrames();
    const Picture picture = Draw(watch.Levels(), marks);
    ASSERT_TRUE(picture.doc.ok);
    const XmlElement& root = picture.doc.root;
    // The suggestion's cut where it is, as the cut is.
    const XmlElement* suggested = root.FindById("suggested-cut");
    ASSERT_NE(suggested, nullptr);
    EXPECT_NEAR(picture.time.ValueAt(Number(suggested, "x1")), c.suggestedCut * 0.02, 0.02 * 1.01)
        << "within the column that holds it";
    const XmlElement* suggestedLabel = root.FindById("suggested-cut-label");
    ASSERT_NE(suggestedLabel, nullptr);
    char text[64];
    std::snprintf(text, sizeof text, "suggestion cuts at %.3f s", c.suggestedCut * 0.02);
    EXPECT_EQ(suggestedLabel->AllText(), text);
    ASSERT_NE(root.FindById("cut-label"), nullptr);

    // No label over another; those of the main panel clear of its levels.
    const std::vector<LabelBox> boxes = LabelBoxes(root);
    // Keeps the overlap loops from passing merely because no labels were found.
    EXPECT_GE(boxes.size(), 4u);
    for (size_t a = 0; a < boxes.size(); ++a) {
      for (size_t b = a + 1; b < boxes.size(); ++b) {
        const LabelBox &p = boxes[a], &q = boxes[b];
        // Two boxes overlap only when they do so in both directions; with strict comparisons,
        // touching edges are allowed.
        EXPECT_FALSE(p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1)
            << p.id << " overlaps " << q.id;
      }
    }
    for (const char* path : {"channel-1", "channel-2"}) {
      for (const Step& step : ReadSteps(root.FindById(path))) {
        for (const LabelBox& box : boxes) {
          // Labels of the second panel are skipped, as the paths checked here belong to the main
          // one.
          if (box.id.rfind("zoom-", 0) == 0) continue;
          EXPECT_FALSE(step.x0 < box.x1 && box.x0 < step.x1 && step.y >= box.y0 && step.y <= box.y1)
              << box.id << " lies on " << path;
        }
      }
    }

    // The zoom: a second before the first cut to three after it, one step per buffer.
    const XmlElement* zoom = root.FindById("zoom");
    ASSERT_EQ(zoom != nullptr, c.zoom);
    if (!c.zoom) continue;
    const std::vector<Step> steps = ReadSteps(root.FindById("zoom-levels"));
    // Fifty buffers are one second. For cuts at 600 and 590 the panel starts at buffer 540 and
    // ends at 740, from 10.8 to 14.8 s.
    const int first = std::min(c.cutBuffer, c.suggestedCut) - 50;
    ASSERT_EQ(steps.size(), 200u) << "four seconds of 20 ms buffers";
    const Axis zoomTime = ReadAxis(root.FindById("zoom-time-axis"), "x1");
    ASSERT_GE(zoomTime.ticks.size(), 2u);
    EXPECT_NEAR(zoomTime.ValueAt(steps.front().x0), first * 0.02, 1e-3);
    EXPECT_NEAR(zoomTime.ValueAt(steps.back().x1), (first + 200) * 0.02, 1e-3);
    for (const Step& step : steps) {
      EXPECT_NEAR(zoomTime.ValueAt(step.x1) - zoomTime.ValueAt(step.x0), 0.02, 1e-3);
    }
    EXPECT_NEAR(zoomTime.ValueAt(Number(root.FindById("zoom-cut"), "x1")), c.cutBuffer * 0.02,
                1e-3);
    EXPECT_NEAR(zoomTime.ValueAt(Number(root.FindById("zoom-suggested-cut"), "x1")),
                c.suggestedCut * 0.02, 1e-3)
        << "at the buffer resolution, which the main panel's columns have lost";
    // The buffer where the level rises is where the cut is.
    const Axis zoomLevel = ReadAxis(root.FindById("zoom-level-axis"), "y1");
    ASSERT_GE(zoomLevel.ticks.size(), 2u);
    // Index of the first loud buffer within the panel: 600 - 540 = 60 in the long take, so step 59
    // is the last quiet one.
    const size_t rise = size_t(c.cutBuffer - first);
    // Quiet peaks of at most 32 lie near -60 dBFS and loud ones of at least 9000 above -11.3, so a
    // rise that is one buffer early or late breaks one of these two bounds.
    EXPECT_LT(zoomLevel.ValueAt(steps[rise - 1].y), -50);
    EXPECT_GT(zoomLevel.ValueAt(steps[rise].y), -15);
  }
}

}  // namespace
}  // namespace tenvora::tools
