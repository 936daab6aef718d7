// The batch's tally, its summary and its lines as pure functions over the files' outcomes, and
// the batch itself in the test's own process over a run of one file that only pretends, on
// several workers at once (what ThreadSanitizer watches) and with a stop in the middle.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/cli/batch.h"
#include "tools/system/stop_signals.h"

namespace tenvora::tools {
namespace {

// Each row gives the files' statuses and what they should add up to. The order of badness is not
// that of the numbers: exitFailed (1) outweighs exitBadInput (3), which is why a row mixes them
// with exitNoSound (4).
TEST(BatchTally, CountsEachOutcomeAndAnswersTheWorst) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    bool noWorkers;
    int stopSignal;
    // In each row these five add up to the number of statuses, since a file falls under exactly
    // one of them; keep that when adding a row.
    size_t done, noSound, failed, abandoned, notStarted;
    int status;
  };
  // A status of 128 plus the signal marks a file cut off in flight, so it counts as abandoned and
  // not as failed. In the row with SIGTERM (15), the statuses 0, 143 and two neverStarted give 1
  // done, 1 abandoned, 2 not started, and 143 for the whole. The stop sets the whole's status even
  // where every file was done.
  const Case cases[] = {
      {"every file trimmed", {exitOk, exitOk, exitOk}, false, 0, 3, 0, 0, 0, 0, exitOk},
      {"no sound is worse than done", {exitOk, exitNoSound}, false, 0, 1, 1, 0, 0, 0, exitNoSound},
      {"a failure is worse than a bad input",
       {exitBadInput, exitOk, exitFailed, exitNoSound},
       false,
       0,
       1,
       1,
       2,
       0,
       0,
       exitFailed},
      {"bad usage is worse than no sound",
       {exitNoSound, exitUsage},
       false,
       0,
       0,
       1,
       1,
       0,
       0,
       exitUsage},
      {"a stop: files in flight abandoned, the rest not started",
       {exitOk, 128 + SIGTERM, neverStarted, neverStarted},
       false,
       SIGTERM,
       1,
       0,
       0,
       1,
       2,
       128 + SIGTERM},
      {"a stop after every file was done",
       {exitOk, exitOk},
       false,
       SIGINT,
       2,
       0,
       0,
       0,
       0,
       128 + SIGINT},
      {"a stop is worse than a failure",
       {exitFailed, neverStarted},
       false,
       SIGINT,
       0,
       0,
       1,
       0,
       1,
       128 + SIGINT},
      {"not even one worker", {neverStarted, neverStarted}, true, 0, 0, 0, 0, 0, 2, exitFailed},
      {"no files", {}, false, 0, 0, 0, 0, 0, 0, exitOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchSummary s = TallyBatch(c.statuses, c.noWorkers, c.stopSignal);
    EXPECT_EQ(s.files, c.statuses.size());
    EXPECT_EQ(s.done, c.done);
    EXPECT_EQ(s.noSound, c.noSound);
    EXPECT_EQ(s.failed, c.failed);
    EXPECT_EQ(s.abandoned, c.abandoned);
    EXPECT_EQ(s.notStarted, c.notStarted);
    EXPECT_EQ(s.stopSignal, c.stopSignal);
    EXPECT_EQ(s.status, c.status);
  }
}

// Counts of zero are left out of the line, except for the number trimmed and the two counts after
// "stopped:", which appear even as 0. Quiet silences the line just where every file was trimmed
// and no stop came.
TEST(BatchTally, TheSummarySaysWhatTheFilesCameTo) {
  struct Case {
    const char* name;
    std::vector<int> statuses;
    int stopSignal;
    bool quiet;
    const char* line;
  };
  const Case cases[] = {
      {"one file", {exitOk}, 0, false, "tenvora-gate: 1 file: 1 trimmed\n"},
      {"files", {exitOk, exitOk}, 0, false, "tenvora-gate: 2 files: 2 trimmed\n"},
      {"without sound and failed",
       {exitOk, exitNoSound, exitBadInput, exitFailed},
       0,
       false,
       "tenvora-gate: 4 files: 1 trimmed, 1 without sound, 2 failed\n"},
      {"stopped",
       {exitOk, 128 + SIGINT, neverStarted, neverStarted},
       SIGINT,
       false,
       "tenvora-gate: 4 files: 1 trimmed; stopped: 1 abandoned in flight (as they were), 2 not "
       "started\n"},
      {"quiet, and every file trimmed: nothing", {exitOk, exitOk}, 0, true, ""},
      {"quiet, and a file without sound",
       {exitOk, exitNoSound},
       0,
       true,
       "tenvora-gate: 2 files: 1 trimmed, 1 without sound\n"},
      {"quiet, and stopped after every file",
       {exitOk},
       SIGTERM,
       true,
       "tenvora-gate: 1 file: 1 trimmed; stopped: 0 abandoned in flight (as they were), 0 not "
       "started\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BatchSummaryLine(TallyBatch(c.statuses, false, c.stopSignal), c.quiet), c.line);
  }
}

// At 16000 bytes a second, 40000 bytes read are 2.5 s and 24000 written are 1.5 s, so 1.0 s was
// dropped. With nothing to trim, all 40000 are written and 0 s dropped. The suggestion's code is
// set either way, but the line expected of a trimmed file does not show it.
Report Trimmed(bool nothingToTrim = false) {
  Report report;
  report.opened = !nothingToTrim;
  report.bytesPerSecond = 16000;
  report.read = 40000;
  report.written = nothingToTrim ? 40000 : 24000;
  report.nothingToTrim = nothingToTrim;
  report.suggestion.code = "starts_loud";
  return report;
}

TEST(BatchTally, EachFileHasALineThatNamesOnlyWhatIsThere) {
  const Report trimmed = Trimmed(), untouched = Trimmed(true);
  // What is not set here keeps its default: the gate not opened and nothing written, from which
  // the JSON row gets 2.500 s dropped and 0.000 s kept.
  Report quiet;
  quiet.bytesPerSecond = 16000;
  quiet.read = 40000;
  Report left = quiet;
  left.outputLeftAsItWas = true;
  struct Case {
    const char* name;
    bool json;
    const char* input;
    int status;
    // Null where the run ended without a report; the JSON line then stops after gate_opened, with
    // no seconds to give.
    const Report* report;
    // Whether the output file exists after the run. For a failed file it decides between "nothing
    // written" and naming the output "as it was".
    bool there;
    const char* line;
  };
  const Case cases[] = {
      {"trimmed", false, "in/a.wav", exitOk, &trimmed, false,
       "in/a.wav -> out/a.wav: dropped 1.000 s, kept 1.500 s"},
      {"nothing to trim", false, "in/a.wav", exitOk, &untouched, false,
       "in/a.wav -> out/a.wav: nothing to trim (-t auto: starts_loud); dropped 0.000 s, kept "
       "2.500 s"},
      {"never reaches the threshold", false, "in/a.wav", exitNoSound, &quiet, false,
       "in/a.wav: never reaches the threshold; out/a.wav has no audio"},
      {"never reaches it, and the output stays", false, "in/a.wav", exitNoSound, &left, true,
       "in/a.wav: never reaches the threshold; out/a.wav is left as it was"},
      {"failed before writing", false, "in/a.wav", exitBadInput, nullptr, false,
       "in/a.wav: failed (status 3); nothing written"},
      {"failed, the output there as it was", false, "in/a.wav", exitFailed, nullptr, true,
       "in/a.wav: failed (status 1); out/a.wav as it was"},
      {"abandoned by a stop", false, "in/a.wav", 128 + SIGINT, nullptr, false,
       "in/a.wav: abandoned by the stop; nothing written"},
      {"a name with a control character", false, "in/\x1b.wav", exitBadInput, nullptr, false,
       "in/\\x1b.wav: failed (status 3); nothing written"},
      {"JSON, trimmed", true, "in/a.wav", exitOk, &trimmed, false,
       "{\"input\": \"in/a.wav\", \"output\": \"out/a.wav\", \"status\": 0, \"gate_opened\": true, "
       "\"nothing_to_trim\": false, \"dropped_seconds\": 1.000, \"kept_seconds\": 1.500, "
       "\"output_left_as_it_was\": false}"},
      {"JSON, left as it was", true, "in/a.wav", exitNoSound, &left, true,
       "{\"input\": \"in/a.wav\", \"output\": \"out/a.wav\", \"status\": 4, \"gate_opened\": "
       "false, "
       "\"nothing_to_trim\": false, \"dropped_seconds\": 2.500, \"kept_seconds\": 0.000, "
       "\"output_left_as_it_was\": true}"},
      {"JSON, no report", true, "in/a.wav", exitBadInput, nullptr, false,
       "{\"input\": \"in/a.wav\", \"output\": \"out/a.wav\", \"status\": 3, \"gate_opened\": "
       "false}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth character, just after "in/", tells the two inputs of the table apart. A row with
    // another file name needs its output added here.
    const std::string output = c.input[3] == 'a' ? "out/a.wav" : "out/\x1b.wav";
    EXPECT_EQ(BatchFileLine(c.json, c.input, output, c.status, c.report, c.there), c.line);
  }
}

// What a stream written during a batch holds.
std::string Contents(std::FILE* file) {
  std::string text;
  // The stream stands at its end after the batch wrote to it, and C asks for a repositioning
  // between writing and reading the same stream.
  std::rewind(file);
  // c is an int so that a byte of 0xFF stays distinct from EOF. The stream is closed afterwards,
  // so each one can be read this way just once.
  for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
  std::fclose(file);
  return text;
}

// A pretended run of one file: its outcome from its name, the workers it ran on recorded.
class PretendRuns {
 public:
  // With stopAfter at 0 no stop is ever raised; otherwise the run that starts as that number
  // raises it.
  explicit PretendRuns(int stopAfter = 0) : stopAfter(stopAfter) {}

  // The function holds a pointer to this object, which therefore has to outlive the batch that
  // calls it.
  RunFile Runner() {
    return [this](const Options& one, size_t worker, Report* report, bool* reported,
                  std::string* messages) { return Run(one, worker, report, reported, messages); };
  }

  // Answers a copy made under the lock, so the caller can walk it without holding anything.
  std::set<size_t> Workers() {
    std::lock_guard<std::mutex> guard(lock);
    return workers;
  }
  int ShortRuns() const { return shortRuns.load(); }

 private:
  // Several workers may be in here at once, so what they share is either atomic or touched under
  // the lock. The start of the file's name picks the outcome: "bad", "short", "quiet", or anything
  // else for a trimmed file.
  int Run(const Options& one, size_t worker, Report* report, bool* reported,
          std::string* messages) {
    {
      // The block ends the guard right after the insert, so that the rest of the run is not
      // serialised and the workers really overlap.
      std::lock_guard<std::mutex> guard(lock);
      workers.insert(worker);
    }
    // A stop while this file is in flight: it is abandoned, and no file is taken after it.
    if (stopAfter != 0 && ++started == stopAfter) {
      // The atomic increment gives each run a number of its own, so exactly one of them meets
      // stopAfter and the stop is raised once.
      TakeStop(SIGTERM, true, true);
      return 128 + SIGTERM;
    }
    // A name without a slash works too: npos + 1 wraps to 0 and the whole input is kept.
    const std::string name = one.input.substr(one.input.rfind('/') + 1);
    // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
    if (name.rfind("bad", 0) == 0) {
      *messages = "tenvora-gate: " + one.input + ": not a WAV file\n";
      // Returns with reported not set, so the batch has a status and a message but no report to
      // make a line from.
      return exitBadInput;
    }
    // Short of memory among the others, fine alone.
    if (name.rfind("short", 0) == 0 && ++shortRuns == 1) {
      *messages = "tenvora-gate: " + one.input + ": out of memory\n";
      // The first run fails with words that ShortOfResources knows; a second run of the same file
      // finds shortRuns at 2 and falls through to the trimmed outcome.
      return exitFailed;
    }
    *report = name.rfind("quiet", 0) == 0 ? Report() : Trimmed();
    // This matters for the quiet report, which starts from the defaults; Trimmed() has already set
    // the same rate.
    report->bytesPerSecond = 16000;
    *reported = true;
    return name.rfind("quiet", 0) == 0 ? exitNoSound : exitOk;
  }

  const int stopAfter;
  std::atomic<int> started{0};
  std::atomic<int> shortRuns{0};
  std::mutex lock;
  // Guarded by lock.
  std::set<size_t> workers;
};

Options BatchOf(std::vector<std::string> names, unsigned jobs) {
  Options options;
  options.outputDir = "out";
  options.jobs = jobs;
  for (const std::string& name : names) options.inputs.push_back("in/" + name);
  return options;
}

// The outcomes depend on the names and not on the worker or the order, so the same counts must
// come out at any number of jobs.
TEST(BatchInProcess, ManyWorkersPrintEachFileOnceAndTheSummary) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // Of the 40 names, 3, 13, 23 and 33 are bad and 7, 17, 27 and 37 quiet, which leaves 32 takes.
    // With short.wav, trimmed at its second run, that makes 33 done, 4 without sound and 4 failed
    // out of 41.
    names.push_back((i % 10 == 3   ? "bad"
                     : i % 10 == 7 ? "quiet"
                                   : "take") +
                    std::to_string(i) + ".wav");
  }
  names.push_back("short.wav");
  for (const unsigned jobs : {1u, 4u, 16u}) {
    SCOPED_TRACE("-j " + std::to_string(jobs));
    PretendRuns runs;
    std::FILE* out = std::tmpfile();
    std::FILE* progress = std::tmpfile();
    std::FILE* summaryOut = std::tmpfile();
    ASSERT_TRUE(out && progress && summaryOut);
    BatchSummary summary;
    const int status =
        RunBatch(BatchOf(names, jobs), runs.Runner(), out, progress, summaryOut, &summary);
    // The four bad files outweigh the four quiet ones; short.wav's first failure would have made
    // this exitFailed had it counted.
    EXPECT_EQ(status, exitBadInput);
    EXPECT_EQ(summary.done, 33u);
    EXPECT_EQ(summary.noSound, 4u);
    EXPECT_EQ(summary.failed, 4u);
    EXPECT_EQ(summary.notStarted, 0u);
    // Every worker's number is one of the -j N, and the file short of memory ran again.
    for (const size_t worker : runs.Workers()) EXPECT_LT(worker, jobs);
    // One run that fails and one that succeeds, also at -j 1, where no other file was running
    // beside it.
    EXPECT_EQ(runs.ShortRuns(), 2);
    const std::string lines = Contents(out);
    for (const std::string& name : names) {
      // Lines may come in any order, so each is searched for by its start. The ".wav" keeps
      // in/take1.wav from matching in/take11.wav.
      const std::string line = "in/" + name +
                               (name.rfind("bad", 0) == 0     ? ": failed (status 3)"
                                : name.rfind("quiet", 0) == 0 ? ": never reaches"
                                                              : " -> out/" + name);
      const size_t at = lines.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n" << lines;
      // If the line was not found at all, at + 1 wraps to 0 and this search fails likewise, so a
      // missing line is reported once, as missing.
      EXPECT_EQ(lines.find(line, at + 1), std::string::npos) << line << " twice";
    }
    // The second run of short.wav does not count as another file.
    EXPECT_NE(Contents(progress).find("41 of 41 files"), std::string::npos);
    const std::string said = Contents(summaryOut);
    EXPECT_NE(said.find("tenvora-gate: in/bad3.wav: not a WAV file\n"), std::string::npos) << said;
    // The message of a run that was repeated with success is dropped, while those of the bad files
    // are passed on.
    EXPECT_EQ(said.find("out of memory"), std::string::npos) << said;
    EXPECT_NE(said.find("tenvora-gate: 41 files: 33 trimmed, 4 without sound, 4 failed\n"),
              std::string::npos)
        << said;
  }
}

// A stop is for the whole process, once: the batch that meets one runs in a child of its own.
TEST(BatchInProcess, AStopAbandonsTheFileInFlightAndTakesNoMore) {
  // In this style the child starts the test program afresh instead of carrying on from a fork,
  // which matters in a process where earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto batch = [] {
    DeferStops();
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("take" + std::to_string(i) + ".wav");
    // The fifth run to start raises the stop, so four others have started before it.
    PretendRuns runs(5);
    std::FILE* out = std::tmpfile();
    BatchSummary summary;
    // The summary goes to stderr because that is the stream EXPECT_EXIT matches its pattern
    // against; there is no progress to show.
    const int status = RunBatch(BatchOf(names, 2), runs.Runner(), out, nullptr, stderr, &summary);
    std::fclose(out);
    // Up to one more file in flight on the other worker when the stop came.
    const bool right = status == 128 + SIGTERM && summary.abandoned == 1 && summary.done >= 4 &&
                       summary.done <= 5 &&
                       summary.done + summary.abandoned + summary.notStarted == 30;
    // The verdict leaves the child as its exit status. With two workers, the four earlier files
    // finish and perhaps one more that was taken before the stop was seen: 4 done, 1 abandoned and
    // 25 not started, or 5, 1 and 24.
    std::exit(right ? 0 : 1);
  };
  // The pattern alone would also accept 4 with 24 or 5 with 25; it is the sum checked in the child
  // that ties the two numbers together.
  EXPECT_EXIT(batch(), testing::ExitedWithCode(0),
              "tenvora-gate: 30 files: [45] trimmed; stopped: 1 abandoned in flight \\(as they "
              "were\\), 2[45] not started\n");
}

}  // namespace
}  // namespace tenvora::tools
