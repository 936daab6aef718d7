// tenvora-gate --plot and the suggested threshold as a user meets them: on WAV files made by
// sox, in an analyse-only run and a normal one, from a file and from a pipe. The picture is
// parsed (by the tests' reader and by libxml2's xmllint) and read back against its own axes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/tool_folder.h"
#include "tests/support/xml_reader.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::BareCutToolTest;
using tenvora::testing_support::ParseXml;
using tenvora::testing_support::ToolRun;
using tenvora::testing_support::XmlDocument;
using tenvora::testing_support::XmlElement;

// The picture read back: its axes from their grid lines and labels, its marks and step lines.
struct Picture {
  XmlDocument doc;
  std::vector<std::pair<double, double>> timeTicks, levelTicks;  // (value, position)

  static double Map(const std::vector<std::pair<double, double>>& ticks, double position) {
    const auto& a = ticks.front();
    const auto& b = ticks.back();
    return a.first + (position - a.second) * (b.first - a.first) / (b.second - a.second);
  }
  double Seconds(double x) const { return Map(timeTicks, x); }
  double Dbfs(double y) const { return Map(levelTicks, y); }
  const XmlElement* Find(const char* id) const { return doc.root.FindById(id); }
  double Attribute(const char* id, const char* name) const {
    const XmlElement* e = Find(id);
    return e != nullptr && e->Attribute(name) != nullptr ? std::stod(*e->Attribute(name)) : NAN;
  }
  std::string Text(const char* id) const {
    const XmlElement* e = Find(id);
    return e != nullptr ? e->AllText() : std::string();
  }
  // The heights of one channel's columns, in dBFS.
  std::vector<double> Columns(const char* id) const {
    std::vector<double> levels;
    const XmlElement* path = Find(id);
    if (path == nullptr || path->Attribute("d") == nullptr) return levels;
    std::istringstream tokens(*path->Attribute("d"));
    std::string token;
    double y = NAN;
    while (tokens >> token) {
      if (token[0] == 'M') {
        tokens >> y;
      } else if (token[0] == 'V') {
        y = std::stod(token.substr(1));
      } else if (token[0] == 'H') {
        levels.push_back(Dbfs(y));
      }
    }
    return levels;
  }
};

class PlotOptionTest : public BareCutToolTest {
 protected:
  // A WAV file from sox: `lead` seconds of low noise (about -50 dBFS), then `tone` seconds of
  // a 440 Hz tone at -6 dBFS; 16-bit stereo at 8000 Hz.
  void MakeWav(const std::string& name, double lead, double tone, int channels = 2) const {
    const std::string format = "-r 8000 -c " + std::to_string(channels) + " -b 16";
    std::string parts;
    if (lead > 0) {
      ASSERT_EQ(Shell("sox -q -n " + format + " lead.wav synth " + std::to_string(lead) +
                      " whitenoise vol 0.003"),
                0);
      parts += " lead.wav";
    }
    ASSERT_EQ(Shell("sox -q -n " + format + " tone.wav synth " + std::to_string(tone) +
                    " sine 440 vol 0.5"),
              0);
    parts += " tone.wav";
    ASSERT_EQ(Shell("sox -q" + parts + " '" + name + "'"), 0);
  }
  // Reads a picture the tool wrote; checks it is well-formed to both parsers.
  Picture ReadPicture(const std::string& name) const {
    Picture picture;
    EXPECT_EQ(Shell("xmllint --noout '" + name + "'"), 0) << "libxml2 refuses " << name;
    picture.doc = ParseXml(Text(name));
    EXPECT_TRUE(picture.doc.ok) << picture.doc.error;
    for (auto [id, along, ticks] : {std::make_tuple("time-axis", "x1", &picture.timeTicks),
                                    std::make_tuple("level-axis", "y1", &picture.levelTicks)}) {
      const XmlElement* group = picture.doc.root.FindById(id);
      if (group == nullptr) continue;
      double position = NAN;
      for (const XmlElement& child : group->children) {
        const std::string* cls = child.Attribute("class");
        if (cls != nullptr && *cls == "grid") position = std::stod(*child.Attribute(along));
        if (cls != nullptr && *cls == "tick") {
          ticks->emplace_back(std::stod(child.AllText()), position);
        }
      }
    }
    EXPECT_GE(picture.timeTicks.size(), 2u);
    EXPECT_GE(picture.levelTicks.size(), 2u);
    if (picture.timeTicks.size() < 2 || picture.levelTicks.size() < 2) picture.doc.ok = false;
    return picture;
  }
};

double Dbfs(double units) { return 20 * std::log10(units / 32768); }

// The number after `key` in a report line such as "  threshold:  328 (-40.0 dBFS)".
long NumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

TEST_F(PlotOptionTest, AnalyseOnlyRunDrawsWhatTheGateWouldDoAndSuggestsAThreshold) {
  MakeWav("in.wav", 1.5, 1.0);
  const ToolRun run = Tool("--plot levels.svg in.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture picture = ReadPicture("levels.svg");
  ASSERT_TRUE(picture.doc.ok);

  // The threshold as applied (-40 dBFS rounds up to 328 units), the cut at the lead-in's end.
  EXPECT_NEAR(picture.Dbfs(picture.Attribute("threshold", "y1")), Dbfs(328), 0.05);
  EXPECT_NEAR(picture.Seconds(picture.Attribute("cut", "x1")), 1.5, 0.002);
  EXPECT_EQ(picture.Text("cut-label"), "would cut at 1.500 s");
  EXPECT_NE(picture.Find("lead-in"), nullptr);
  // One column per 20 ms buffer: 2.5 s.
  const std::vector<double> left = picture.Columns("channel-1");
  ASSERT_EQ(left.size(), 125u);
  EXPECT_EQ(picture.Columns("channel-2").size(), 125u);
  for (size_t i = 0; i < left.size(); ++i) {
    if (i < 75) {
      ASSERT_LT(left[i], -40) << "column " << i;
    } else {
      ASSERT_GT(left[i], -7) << "column " << i;
    }
  }

  // The suggestion: in the report, between the noise and the tone, and drawn where it says.
  const long suggested = NumberAfter(run.out, "suggested:  ");
  ASSERT_GT(suggested, 0) << run.out;
  EXPECT_GT(Dbfs(suggested), -50 + 6 - 3);
  EXPECT_LT(Dbfs(suggested), -6 - 6);
  EXPECT_NE(run.out.find("the lead-in's noise floor peaks at"), std::string::npos) << run.out;
  EXPECT_NEAR(picture.Dbfs(picture.Attribute("suggestion", "y1")), Dbfs(suggested), 0.05);
  EXPECT_NE(run.out.find("levels.svg"), std::string::npos) << "the report names the picture";
  // Where the suggestion would cut: its --keep (100 ms) before where the gate opens with it.
  EXPECT_NE(run.out.find("--keep 100 in.wav OUT.wav"), std::string::npos) << run.out;
  EXPECT_NEAR(picture.Seconds(picture.Attribute("suggested-cut", "x1")), 1.4, 0.002);
  EXPECT_EQ(picture.Text("suggested-cut-label"), "suggestion cuts at 1.400 s");
  EXPECT_EQ(picture.Find("zoom"), nullptr) << "2.5 s fit the columns: no second panel";

  // Trimming with the suggestion cuts where the tone starts.
  const ToolRun trim = Tool("-t " + std::to_string(suggested) + " in.wav out.wav");
  ASSERT_EQ(trim.status, 0) << trim.err;
  EXPECT_NE(trim.out.find("1.500 s"), std::string::npos) << trim.out;
}

TEST_F(PlotOptionTest, NormalRunDrawsTheCutItMadeFromAFileAndFromAPipe) {
  MakeWav("in.wav", 1.5, 1.0);
  ToolRun run = Tool("--plot file.svg in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("kept:       1.000 s"), std::string::npos) << run.out;
  const Picture file = ReadPicture("file.svg");
  ASSERT_TRUE(file.doc.ok);
  EXPECT_EQ(file.Text("cut-label"), "cut at 1.500 s");
  EXPECT_NEAR(file.Seconds(file.Attribute("cut", "x1")), 1.5, 0.002);

  run = Tool("--plot pipe.svg - piped.wav", false, "in.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture pipe = ReadPicture("pipe.svg");
  ASSERT_TRUE(pipe.doc.ok);
  EXPECT_EQ(pipe.Text("cut-label"), "cut at 1.500 s");
  EXPECT_EQ(pipe.Columns("channel-1"), file.Columns("channel-1"));
  EXPECT_EQ(pipe.Columns("channel-2"), file.Columns("channel-2"));
  EXPECT_EQ(Text("piped.wav").size(), Text("out.wav").size());
}

TEST_F(PlotOptionTest, ColumnsAreTheGatesBuffers) {
  MakeWav("in.wav", 1.5, 1.0, 1);
  const ToolRun run = Tool("-b 50 --plot mono.svg in.wav out.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture picture = ReadPicture("mono.svg");
  ASSERT_TRUE(picture.doc.ok);
  EXPECT_EQ(picture.Columns("channel-1").size(), 50u);
  EXPECT_EQ(picture.Find("channel-2"), nullptr);
  std::string text;
  picture.doc.root.Walk([&](const XmlElement& e) { text += e.text + "|"; });
  EXPECT_NE(text.find("peak of each 50 ms buffer"), std::string::npos);
}

TEST_F(PlotOptionTest, LongInputStaysWithinTheColumnLimit) {
  // Twenty minutes of 20 ms buffers: 60000 of them.
  ASSERT_EQ(Shell("sox -q -n -r 8000 -c 1 -b 16 long.wav synth 1200 whitenoise vol 0.01"), 0);
  const ToolRun run = Tool("--plot long.svg long.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture picture = ReadPicture("long.svg");
  ASSERT_TRUE(picture.doc.ok);
  const size_t columns = picture.Columns("channel-1").size();
  EXPECT_LE(columns, 2048u);
  EXPECT_GE(columns, 1024u);
  EXPECT_LT(fs::file_size(Path("long.svg")), 200u * 1024);
}

TEST_F(PlotOptionTest, SuggestionInJsonAndTheStatementWhenThereIsNoLeadIn) {
  MakeWav("quiet-first.wav", 1.5, 1.0);
  ToolRun run = Tool("--json quiet-first.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"suggestion\": {\"threshold\": {\"peak\": "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"sound_start_seconds\": 1.5"), std::string::npos) << run.out;

  MakeWav("loud.wav", 0, 2.0);
  run = Tool("--json loud.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"suggestion\": {\"threshold\": null, \"code\": \"starts_loud\", "
                         "\"reason\": \"no quiet lead-in to speak of: the audio starts loud"),
            std::string::npos)
      << run.out;
  run = Tool("loud.wav");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("suggested:  none (starts_loud): no quiet lead-in to speak of"),
            std::string::npos)
      << run.out;
}

TEST_F(PlotOptionTest, APlotThatCannotBeWrittenOrWouldOverwriteAFileOfTheRun) {
  MakeWav("in.wav", 0.5, 0.5);
  const std::string original = Text("in.wav");
  struct Case {
    const char* arguments;
    int status;
    const char* message;
  };
  constexpr Case cases[] = {
      {"--plot", 2, "--plot needs"},
      {"in.wav --plot", 2, "--plot needs"},
      {"--plot in.wav in.wav", 2, "the input"},
      {"--plot ./in.wav in.wav out.wav", 2, "the input"},
      {"--plot out.wav in.wav out.wav", 2, "the output"},
      {"--plot no/such/folder/p.svg in.wav out.wav", 2, "p.svg"},
      {"--plot ./out.wav in.wav out.wav", 2, "the output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(Text("in.wav"), original);
    EXPECT_FALSE(fs::exists(Path("out.wav")));
  }
}

}  // namespace
