// The report in the test's own process: each outcome of a run, as a Report record, to the text
// and the JSON it prints, as tables. The base case is a 16-bit mono take at 8000 Hz (16000
// bytes a second) whose gate opened after 0.1 s of lead-in and kept 0.5 s.
#include "tools/cli/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tenvora::tools {
namespace {

// The byte counts must agree, since times are worked out from them: 9600 read less 8000 written
// leave 1600 of lead-in, which at 16000 bytes a second is 0.1 s. A case that changes read, written
// or tail shifts what is derived from them.
Report Opened() {
  Report r;
  r.input = "in.wav";
  r.output = "out.wav";
  r.bits = r.inputBits = 16;
  r.channels = r.inputChannels = 1;
  r.formatName = "16-bit mono";
  r.sampleRate = 8000;
  // Full scale is the 0 dBFS reference: a peak of 5000 in 32768 is -16.3 dBFS. The threshold 328
  // is -40 dB rounded up to a whole unit, so it reads -40.0 in the text but -39.9915 in JSON.
  r.fullScale = 32768;
  r.thresholdAsked = "-40dB";
  r.threshold = 328;
  r.opened = true;
  r.firstPeak = 5000;
  r.bytesPerSecond = 16000;
  r.read = 9600;
  r.written = 8000;
  return r;
}

// A suggestion of 400 units (-38.3 dBFS) found, with its trim options.
void Suggests(Report& r, uint32_t keepMs, uint32_t minSoundMs) {
  r.suggests = true;
  r.suggestion.found = true, r.suggestion.code = "ok", r.suggestion.reason = "why";
  // -38.26 and the level worked out from 400 in 32768, about -38.27, both round to the -38.3 that
  // the text cases expect.
  r.suggestion.threshold = 400, r.suggestion.thresholdDbfs = -38.26;
  // A length of 0 leaves its option out of the printed command: 200 and 0 give "--keep 200"
  // without --min-sound.
  r.suggestion.keepMs = keepMs, r.suggestion.minSoundMs = minSoundMs;
}

// What `print` writes of `report`.
std::string Printed(void (*print)(const Report&, std::FILE*), const Report& report) {
  std::FILE* file = std::tmpfile();
  // Returned as text so that, when no temporary file can be had, the comparison fails and shows
  // the reason.
  if (file == nullptr) return "(no temporary file)";
  print(report, file);
  // The printer wrote from the start of an empty file, so the position where it stopped is the
  // length of the text.
  std::string text(size_t(std::ftell(file)), '\0');
  // A stream open for update needs a repositioning call between writing and reading; this one also
  // goes back to the first byte.
  std::rewind(file);
  text.resize(std::fread(&text[0], 1, text.size(), file));
  std::fclose(file);
  return text;
}

// Splits at newlines and drops them. A newline at the very end adds no empty line: "a\nb\n" gives
// two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // With no further newline, end is npos and the count runs far past the text; substr clips it
    // to what is left.
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines) {
    if (each == line) return true;
  }
  return false;
}
// For lines that must be absent whatever follows their label. The colon in "  peak:" keeps it from
// matching the "  peaks:" line of the stereo case.
bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& each : lines) {
    if (each.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(ReportTest, ARunThatOpenedReadsAsTextLineByLine) {
  // The whole text is compared here, which fixes the order of the lines and shows that nothing
  // else is printed; the table below looks for single lines.
  EXPECT_EQ(Printed(PrintText, Opened()),
            "tenvora-gate: in.wav -> out.wav\n"
            "  format:     16-bit mono, 8000 Hz\n"
            "  threshold:  328 (-40.0 dBFS)\n"
            "  lead-in:    ended at 0.100 s (byte 1600 of the audio data)\n"
            "  peak:       5000 (-16.3 dBFS) in the buffer that opened the gate\n"
            "  dropped:    0.100 s of quiet lead-in (1600 bytes)\n"
            "  kept:       0.500 s of audio (8000 bytes) written\n");
}

TEST(ReportTest, EachOutcomeHasItsLines) {
  // Two rows traced: with --keep 200, 9600 bytes are both read and written, so the lead-in ends at
  // byte 0 and the gate opens after 1600 of pre-roll, at 0.100 s. With --end and a quiet tail,
  // 13600 read less 8000 written and 4000 of tail still leave 1600 of lead-in.
  const struct {
    const char* name;
    std::function<void(Report&)> change;  // to Opened()
    std::vector<std::string> lines;       // whole lines the text holds
    std::vector<std::string> absent;      // beginnings of lines it does not
  } cases[] = {
      {"two channels: both peaks",
       [](Report& r) { r.channels = 2, r.secondPeak = 2500, r.formatName = "16-bit stereo"; },
       {"  format:     16-bit stereo, 8000 Hz",
        "  peaks:      left 5000 (-16.3 dBFS), right 2500 (-22.4 dBFS) in the buffer that opened "
        "the gate"},
       {"  peak:"}},
      {"an analysis writes nothing",
       [](Report& r) { r.dryRun = true; },
       {"tenvora-gate: in.wav -> (analysis only, nothing written)",
        "  kept:       0.500 s of audio (8000 bytes) would be written"},
       {}},
      {"the gate never opened: a new OUT holds no audio",
       [](Report& r) { r.opened = false, r.written = 0, r.read = 9600, r.tail = 0; },
       {"  the audio never reached the threshold: out.wav holds no audio"},
       {"  lead-in:", "  peak:"}},
      {"the gate never opened: OUT left as it was",
       [](Report& r) { r.opened = false, r.written = 0, r.outputLeftAsItWas = true; },
       {"  the audio never reached the threshold: out.wav is left as it was (--allow-empty "
        "replaces it)"},
       {}},
      {"the gate never opened, analysing",
       [](Report& r) { r.opened = false, r.written = 0, r.dryRun = true; },
       {"  the audio never reached the threshold: the output would hold no audio"},
       {}},
      {"threshold 0: open from the first buffer",
       [](Report& r) { r.threshold = 0, r.openFromStart = true, r.read = r.written = 8000; },
       {"  threshold:  0 (-inf dBFS)",
        "  lead-in:    none (0.000 s): at threshold 0 the gate is open from the first buffer",
        "  dropped:    0.000 s of quiet lead-in (0 bytes)"},
       {"  peak:"}},
      {"a pre-roll kept before the opening buffer",
       [](Report& r) { r.keepMs = 200, r.preRoll = 1600, r.written = 9600; },
       {"  lead-in:    ended at 0.000 s (byte 0 of the audio data)",
        "  pre-roll:   0.100 s (1600 bytes) kept before the buffer that opened the gate at 0.100 "
        "s (--keep 200)"},
       {}},
      {"--min-sound with nothing skipped",
       [](Report& r) { r.minSoundMs = 150; },
       {"  skipped:    no sound shorter than 150 ms"},
       {}},
      {"--min-sound with one burst skipped",
       [](Report& r) {
         // An entry of skipped is a byte offset and a length: 800 / 16000 is 0.050 s and 160 /
         // 16000 is 0.010 s.
         r.minSoundMs = 150, r.skippedCount = 1, r.skipped = {{800, 160}};
       },
       {"  skipped:    1 sound shorter than 150 ms: at 0.050 s (0.010 s)"},
       {}},
      {"--min-sound with more bursts than listed",
       [](Report& r) {
         // The count may exceed the list: 3 skipped with 2 listed prints "and 1 more".
         r.minSoundMs = 150, r.skippedCount = 3, r.skipped = {{800, 160}, {1200, 80}};
       },
       {"  skipped:    3 sounds shorter than 150 ms: at 0.050 s (0.010 s), 0.075 s (0.005 s) "
        "and 1 more"},
       {}},
      {"--end with a quiet tail",
       [](Report& r) { r.trimEnd = true, r.tailAt = 9600, r.tail = 4000, r.read = 13600; },
       {"  tail:       0.250 s of quiet tail dropped from 0.600 s on (4000 bytes)",
        "  dropped:    0.100 s of quiet lead-in (1600 bytes)"},
       {}},
      {"--end with no quiet tail",
       [](Report& r) { r.trimEnd = true; },
       {"  tail:       none dropped: the audio does not end quiet"},
       {}},
      {"no --end: no tail line", [](Report&) {}, {}, {"  tail:", "  skipped:", "  markers:"}},
      {"markers moved and dropped",
       [](Report& r) {
         r.markers = {3, 1, 0};
       },
       {"  markers:    3 moved with the audio, 1 dropped with it"},
       {}},
      {"markers clipped",
       [](Report& r) {
         // The order is moved, dropped, clipped. The clipped marker is named beside the 2 moved
         // and not taken off them; in the case above, a zero leaves the bracketed part out.
         r.markers = {2, 0, 1};
       },
       {"  markers:    2 moved with the audio, 0 dropped with it (1 clipped to the audio kept)"},
       {}},
      {"an RF64 output",
       [](Report& r) { r.rf64 = true; },
       {"  kept:       0.500 s of audio (8000 bytes) written as RF64"},
       {}},
      {"a stand-in measured",
       [](Report& r) { r.standIn = "16-bit mono"; },
       {"  measured:   16-bit mono, a stand-in (the output is the input's own audio)"},
       {}},
      {"warnings, and names, with their control characters escaped",
       [](Report& r) { r.input = "a\x1b[2Jb.wav", r.warnings = {"the header says more\x07"}; },
       {"tenvora-gate: a\\x1b[2Jb.wav -> out.wav", "  warning:    the header says more\\x07"},
       {}},
      {"a suggestion, analysing",
       [](Report& r) { r.dryRun = true, Suggests(r, 200, 0); },
       {"  suggested:  400 (-38.3 dBFS) with --keep 200: why",
        "              trim with: tenvora-gate -t 400 --keep 200 in.wav OUT.wav"},
       {}},
      {"a suggestion with --min-sound",
       [](Report& r) { r.dryRun = true, Suggests(r, 0, 60); },
       {"  suggested:  400 (-38.3 dBFS) with --min-sound 60: why",
        "              trim with: tenvora-gate -t 400 --min-sound 60 in.wav OUT.wav"},
       {}},
      {"-t auto applied",
       [](Report& r) { r.automatic = true, Suggests(r, 0, 0); },
       {"  auto:       400 (-38.3 dBFS): why"},
       {"              trim with:", "  suggested:"}},
      {"no suggestion",
       [](Report& r) {
         // found is left at its default, so the line gives the code and the reason where a level
         // would stand.
         r.dryRun = r.suggests = true;
         r.suggestion.code = "no_rise", r.suggestion.reason = "the level never rises";
       },
       {"  suggested:  none (no_rise): the level never rises"},
       {}},
      {"-t auto with nothing to trim",
       [](Report& r) {
         // The run goes on without auto, and the line names the threshold in thresholdAsked, still
         // -40dB from Opened().
         r.suggests = r.automatic = r.nothingToTrim = true;
         r.suggestion.code = "starts_loud", r.suggestion.reason = "it starts loud";
       },
       {"  auto:       nothing to trim (starts_loud): it starts loud; run as without -t auto "
        "(-40dB)"},
       {}},
      {"a picture", [](Report& r) { r.plot = "levels.svg"; }, {"  picture:    levels.svg"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Report report = Opened();
    c.change(report);
    const std::string text = Printed(PrintText, report);
    const std::vector<std::string> lines = Lines(text);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(lines, line)) << line << "\n" << text;
    for (const std::string& start : c.absent) {
      EXPECT_FALSE(HasLineStarting(lines, start)) << start << "\n" << text;
    }
  }
}

TEST(ReportTest, EachOutcomeHasItsJson) {
  // A peak of 0 has no finite level, so its dbfs is null, as for the second peak of the mono case.
  // A gate that never opened has no end of lead-in: its seconds are null, and its bytes are the
  // whole 9600 read.
  const struct {
    const char* name;
    std::function<void(Report&)> change;  // to Opened()
    std::vector<std::string> parts;       // what the one line holds
  } cases[] = {
      {"a run that opened",
       [](Report&) {},
       {"{\"input\": \"in.wav\", \"output\": \"out.wav\", \"dry_run\": false, ",
        "\"format\": {\"bits\": 16, \"channels\": 1, \"sample_rate\": 8000, \"encoding\": "
        "\"pcm\", \"stand_in\": null}",
        "\"threshold\": {\"peak\": 328, \"dbfs\": -39.9915, \"asked\": \"-40dB\"}",
        "\"gate_opened\": true, \"open_from_start\": false",
        "\"lead_in\": {\"seconds\": 0.1, \"bytes\": 1600}",
        "\"opening_peaks\": {\"first\": {\"peak\": 5000, \"dbfs\": -16.3296}, \"second\": "
        "{\"peak\": 0, \"dbfs\": null}}",
        "\"dropped\": {\"bytes\": 1600, \"seconds\": 0.1}",
        "\"passed\": {\"bytes\": 8000, \"seconds\": 0.5, \"whole_seconds\": 0}",
        "\"pre_roll\": null, \"skipped\": null, \"tail\": null",
        "\"markers\": {\"moved\": 0, \"dropped\": 0, \"clipped\": 0}, \"rf64\": false",
        "\"output_left_as_it_was\": false, \"warnings\": [], \"suggestion\": null, \"plot\": "
        "null}\n"}},
      {"an analysis",
       [](Report& r) { r.dryRun = true, r.output.clear(); },
       {"\"output\": null, \"dry_run\": true"}},
      {"never opened",
       [](Report& r) { r.opened = false, r.written = 0, r.outputLeftAsItWas = true; },
       {"\"gate_opened\": false", "\"lead_in\": {\"seconds\": null, \"bytes\": 9600}",
        "\"opening_peaks\": null", "\"output_left_as_it_was\": true"}},
      {"a pre-roll, bursts and a tail",
       [](Report& r) {
         // Comes to 4000 bytes written. Taking that and the 4000 of tail from the 9600 read leaves
         // 1600, hence 0.1 as at_seconds of the pre-roll; the tail then begins at 1600 + 4000 =
         // 5600, which is 0.35 s.
         r.keepMs = 200, r.preRoll = 1600, r.written = 8000 - 1600 - 4000 + 1600;
         // JSON gives the full count, 2, next to the one burst listed under "first", so a
         // shortened list can be recognised.
         r.minSoundMs = 150, r.skippedCount = 2, r.skipped = {{800, 160}};
         r.trimEnd = true, r.tailAt = 5600, r.tail = 4000;
       },
       {"\"pre_roll\": {\"seconds\": 0.1, \"bytes\": 1600, \"at_seconds\": 0.1}",
        "\"skipped\": {\"count\": 2, \"first\": [{\"seconds\": 0.01, \"bytes\": 160, "
        "\"at_seconds\": 0.05}]}",
        "\"tail\": {\"seconds\": 0.25, \"bytes\": 4000, \"at_seconds\": 0.35}"}},
      {"markers, RF64, a stand-in, warnings and a picture",
       [](Report& r) {
         // channels becomes 2 while inputChannels stays 1, and the stand_in object is expected to
         // show the 2. With no standIn set, as in the first case, it prints null.
         r.markers = {3, 1, 2}, r.rf64 = true, r.standIn = "16-bit stereo", r.channels = 2;
         r.warnings = {"one \"quoted\"", "two\n"}, r.plot = "p.svg";
       },
       {"\"markers\": {\"moved\": 3, \"dropped\": 1, \"clipped\": 2}, \"rf64\": true",
        "\"stand_in\": {\"bits\": 16, \"channels\": 2, \"name\": \"16-bit stereo\"}",
        "\"warnings\": [\"one \\\"quoted\\\"\", \"two\\u000a\"]", "\"plot\": \"p.svg\"}"}},
      {"a suggestion",
       [](Report& r) {
         r.suggests = true;
         r.suggestion.found = true, r.suggestion.code = "ok", r.suggestion.reason = "why";
         // thresholdDbfs is not set here, so the expected -30.309 has to come from 1000 in 32768.
         r.suggestion.threshold = 1000, r.suggestion.keepMs = 200, r.suggestion.minSoundMs = 0;
         r.suggestion.floorLevel = 100, r.suggestion.floorPeak = 200, r.suggestion.soundPeak = 0;
         // The onset is counted in frames and divided by the sample rate, 800 / 8000 = 0.1 s,
         // while soundStartSeconds is already in seconds and prints as it is.
         r.suggestion.onsetFrame = 800, r.suggestion.soundStartSeconds = 0.125;
       },
       {"\"suggestion\": {\"threshold\": {\"peak\": 1000, \"dbfs\": -30.309}, \"keep_ms\": 200, "
        "\"min_sound_ms\": 0, \"floor\": {\"peak\": 100, \"dbfs\": -50.309}, \"lead_in_peak\": "
        "{\"peak\": 200, \"dbfs\": -44.2884}, \"sound\": {\"peak\": 0, \"dbfs\": null}, "
        "\"onset_seconds\": 0.1, \"sound_start_seconds\": 0.125, \"applied\": false, \"code\": "
        "\"ok\", \"reason\": \"why\"}"}},
      {"no suggestion",
       [](Report& r) {
         // With nothing found, the object shrinks to a null threshold, the code and the reason;
         // the lengths and peaks are left out.
         r.suggests = true, r.suggestion.code = "no_room", r.suggestion.reason = "too close";
       },
       {"\"suggestion\": {\"threshold\": null, \"code\": \"no_room\", \"reason\": \"too close\"}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Report report = Opened();
    c.change(report);
    const std::string json = Printed(PrintJson, report);
    // The first newline must also be the last character, so a reader can take the report as a
    // single line.
    EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
    for (const std::string& part : c.parts) {
      EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
  }
}

TEST(ReportTest, ARefusedAutoSaysWhyAsJson) {
  // thresholdAsked still holds "-40dB" from Opened(), yet the refusal prints "auto" as what was
  // asked.
  Report report = Opened();
  report.suggests = report.automatic = true;
  report.suggestion.code = "starts_loud";
  report.suggestion.reason = "no quiet lead-in";
  EXPECT_EQ(
      Printed(PrintAutoRefusal, report),
      "{\"input\": \"in.wav\", \"threshold\": {\"asked\": \"auto\"}, \"suggestion\": "
      "{\"threshold\": null, \"code\": \"starts_loud\", \"reason\": \"no quiet lead-in\"}}\n");
}

TEST(ReportTest, JsonStringsAreValidUtf8WhateverTheBytes) {
  const struct {
    const char* name;
    // json includes the surrounding quotes, which JsonString adds itself.
    std::string text, json;
  } cases[] = {
      {"plain", "take.wav", "\"take.wav\""},
      {"quotes and backslashes", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", "a\tb\x7f", "\"a\\u0009b\\u007f\""},
      {"well-formed UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4\""},
      {"a stray continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"a sequence cut short", "a\xc3", "\"a\\ufffd\""},
      {"an overlong form", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(ReportTest, SecondsHaveThreeDecimals) {
  EXPECT_EQ(Seconds(1600, 16000), "0.100");
  EXPECT_EQ(Seconds(16001, 16000), "1.000");
  // The result is rounded and not cut off: 15999 / 16000 is about 0.99994 and gives 1.000.
  EXPECT_EQ(Seconds(15999, 16000), "1.000");
  // Half a thousandth goes up: 8 / 16000 is 0.0005.
  EXPECT_EQ(Seconds(8, 16000), "0.001");
  // A rate of 0 must give zero seconds and not reach a division by it.
  EXPECT_EQ(Seconds(100, 0), "0.000") << "no rate known";
}

}  // namespace
}  // namespace tenvora::tools
