// tenvora-gate over many files (-o DIR IN..., --in-place IN...) as a user meets it: on takes
// made by sox, compared with single runs of the same files, with files that fail among them,
// a stop in the middle, and names that would meet in one folder.
#include "tools/cli/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tool_folder.h"

namespace {

namespace fs = std::filesystem;
using tenvora::testing_support::BareCutToolTest;
using tenvora::testing_support::ToolRun;

// The batch's outputs are compared with single runs of the bare cut.
class BatchTest : public BareCutToolTest {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
  }

  // Takes in in/: `count` of them, each `lead` s of low noise then a tone whose pitch and
  // length differ from take to take, so no two outputs are alike.
  std::vector<std::string> MakeTakes(int count, double lead = 0.3) const {
    std::vector<std::string> names;
    EXPECT_EQ(Shell("sox -q -n -r 8000 -c 1 -b 16 lead.wav synth " + std::to_string(lead) +
                    " whitenoise vol 0.002"),
              0);
    for (int i = 0; i < count; ++i) {
      const std::string name = "in/take" + std::to_string(i) + ".wav";
      EXPECT_EQ(Shell("sox -q -n -r 8000 -c 1 -b 16 tone.wav synth 0." + std::to_string(2 + i % 7) +
                      " sine " + std::to_string(200 + 10 * i) + " vol 0.4 && sox -q lead.wav " +
                      "tone.wav " + name),
                0);
      names.push_back(name);
    }
    return names;
  }
  // Takes as recorded in rec/: `count` of them, 44.1 kHz stereo, 0.3 s of silence then 1 s of
  // a tone; their buffers need the memory at which a limit met the runs' threads and heaps.
  std::vector<std::string> MakeRecordedTakes(int count) const {
    std::vector<std::string> names;
    EXPECT_EQ(Shell("mkdir -p rec"), 0);
    for (int i = 0; i < count; ++i) {
      const std::string name = "rec/recorded" + std::to_string(i) + ".wav";
      EXPECT_EQ(Shell("sox -q -n -r 44100 -c 2 -b 16 " + name + " synth 0.3 sine 0 synth 1 sine " +
                      std::to_string(300 + 10 * i)),
                0);
      names.push_back(name);
    }
    return names;
  }
  // The limits on address space (ulimit -v, KiB) at which the runs met their faults, each a
  // few times: where a limit falls among the threads and the heaps differs from run to run.
  static std::vector<std::string> TightLimits() {
    std::vector<std::string> limits;
    for (int round = 0; round < 3; ++round) {
      for (int limit = 40000; limit <= 120000; limit += 10000) {
        limits.push_back(std::to_string(limit));
      }
    }
    return limits;
  }
  static std::string Join(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) joined += " " + name;
    return joined;
  }
};

TEST_F(BatchTest, OutputsAreThoseOfSingleRunsAtAnyNumberOfJobs) {
  const std::vector<std::string> takes = MakeTakes(12);
  for (const std::string& take : takes) {
    ASSERT_EQ(Tool("-q " + take + " single-" + fs::path(take).filename().string()).status, 0);
  }
  for (const char* jobs : {"-j 1", "-j 4", ""}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const ToolRun run = Tool(std::string(jobs) + " -o out" + Join(takes));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& take : takes) {
      const std::string name = fs::path(take).filename().string();
      EXPECT_EQ(Text("out/" + name), Text("single-" + name)) << name;
      EXPECT_NE(run.out.find(take + " -> out/" + name + ": dropped 0.300 s"), std::string::npos)
          << run.out;
    }
    EXPECT_NE(run.err.find("12 files: 12 trimmed"), std::string::npos) << run.err;
  }
}

TEST_F(BatchTest, AutoTrimsWhatHasNothingToTrimAsAPlainRunWould) {
  fixedOptions.clear();  // the defaults, as a user runs -t auto
  std::vector<std::string> takes = MakeTakes(3);
  // A clean take that starts loud, one with no sound at all, and one that is no WAV file.
  ASSERT_EQ(Shell("sox -q -n -r 8000 -c 1 -b 16 in/clean.wav synth 0.8 sine 300 vol 0.4 && "
                  "sox -q -n -r 8000 -c 1 -b 16 in/silent.wav trim 0 1 && "
                  "echo not a wav file > in/text.wav"),
            0);
  ASSERT_EQ(Tool("-q in/clean.wav plain-clean.wav").status, 0);
  takes.push_back("in/clean.wav");
  takes.push_back("in/silent.wav");
  const ToolRun run = Tool("-t auto -j 2 -o out" + Join(takes));
  EXPECT_EQ(run.status, 4) << "no sound in one of them: " << run.err;
  // Trimmed as the run without -t auto trims it, and said so.
  EXPECT_TRUE(Text("out/clean.wav") == Text("plain-clean.wav"));
  EXPECT_NE(run.out.find("in/clean.wav -> out/clean.wav: nothing to trim"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("in/silent.wav: never reaches the threshold; out/silent.wav has no audio"),
            std::string::npos)
      << run.out;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(run.out.find("in/take" + std::to_string(i) + ".wav -> out/take" + std::to_string(i) +
                           ".wav: dropped"),
              std::string::npos)
        << run.out;
  }
  EXPECT_NE(run.err.find("5 files: 4 trimmed, 1 without sound"), std::string::npos) << run.err;
  // The JSON line of the clean take says the same.
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  const ToolRun json = Tool("-t auto --json -o out in/clean.wav in/text.wav");
  EXPECT_EQ(json.status, 3) << json.err;
  EXPECT_NE(json.out.find("\"input\": \"in/clean.wav\", \"output\": \"out/clean.wav\", "
                          "\"status\": 0, \"gate_opened\": true"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"nothing_to_trim\": true"), std::string::npos) << json.out;
  // A line names no file that is not there.
  const ToolRun text = Tool("-t auto -o out in/text.wav");
  EXPECT_EQ(text.status, 3);
  EXPECT_FALSE(fs::exists(dir / "out/text.wav"));
  EXPECT_EQ(text.out.find("out/text.wav"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("in/text.wav: failed (status 3); nothing written"), std::string::npos)
      << text.out;
}

TEST_F(BatchTest, InPlaceTrimsEachFileAndLeavesAQuietOneAsItWas) {
  std::vector<std::string> takes = MakeTakes(4);
  ASSERT_EQ(Shell("sox -q -n -r 8000 -c 1 -b 16 in/quiet.wav synth 1 whitenoise vol 0.001"), 0);
  const std::string quiet = Text("in/quiet.wav");
  for (const std::string& take : takes) {
    ASSERT_EQ(Tool("-q " + take + " single-" + fs::path(take).filename().string()).status, 0);
  }
  takes.push_back("in/quiet.wav");
  const ToolRun run = Tool("--in-place -j 2 --json" + Join(takes));
  EXPECT_EQ(run.status, 4) << "no sound in one of them";
  EXPECT_EQ(Text("in/quiet.wav"), quiet);
  for (size_t i = 0; i + 1 < takes.size(); ++i) {
    EXPECT_EQ(Text(takes[i]), Text("single-" + fs::path(takes[i]).filename().string()));
  }
  // One JSON object per line, one line per file.
  size_t lines = 0;
  for (size_t at = 0; (at = run.out.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, takes.size()) << run.out;
  EXPECT_NE(
      run.out.find("{\"input\": \"in/quiet.wav\", \"output\": \"in/quiet.wav\", \"status\": 4, "
                   "\"gate_opened\": false"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"output_left_as_it_was\": true"), std::string::npos);
}

TEST_F(BatchTest, AFileThatFailsLeavesTheOthersDoneAndSetsTheStatus) {
  const std::vector<std::string> takes = MakeTakes(3);
  ASSERT_EQ(Shell("echo not a wav file > in/text.wav && sox -q -n -r 8000 -c 1 -b 16 "
                  "in/quiet.wav synth 1 whitenoise vol 0.001"),
            0);
  struct Case {
    const char* name;
    std::string extra;
    int status;  // the worst of the files'
  } cases[] = {
      {"no sound", " in/quiet.wav", 4},
      {"not a WAV file", " in/text.wav in/quiet.wav", 3},
      {"missing", " in/missing.wav in/text.wav", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const ToolRun run = Tool("-j 2 -o out" + Join(takes) + c.extra);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& take : takes) {
      EXPECT_TRUE(fs::exists(dir / "out" / fs::path(take).filename())) << take;
    }
  }
  // An output the tool may not replace (read-only, no --force): a failure, which outweighs
  // an input of no sound; the other files are done all the same.
  ASSERT_EQ(Shell("cp in/take1.wav out/take1.wav && chmod 444 out/take1.wav"), 0);
  const std::string before = Text("out/take1.wav");
  const ToolRun run = Tool("-o out" + Join(takes) + " in/quiet.wav");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(Text("out/take1.wav"), before);
  EXPECT_NE(run.err.find("1 failed"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(dir / "out/take2.wav"));
}

TEST_F(BatchTest, NamesThatWouldMeetInOneFolderAreRefusedBeforeAnythingIsWritten) {
  MakeTakes(2);
  ASSERT_EQ(Shell("mkdir -p other && cp in/take1.wav other/take1.wav && ln in/take0.wav "
                  "other/same.wav && ln -s /dev/fd/0 stdin.wav"),
            0);
  struct Case {
    const char* name;
    std::string arguments;
    const char* says;  // what the message names, "" for no check
  } cases[] = {
      {"two folders, one name", "-o out in/take0.wav in/take1.wav other/take1.wav",
       "in/take1.wav and other/take1.wav have the same name"},
      {"the name again later", "-o out other/take1.wav in/take0.wav in/take1.wav in/take0.wav",
       "other/take1.wav and in/take1.wav have the same name"},
      {"one file twice in place", "--in-place in/take0.wav in/../in/take0.wav",
       "in/take0.wav and in/../in/take0.wav are the same file"},
      {"one file under two names in place", "--in-place in/take1.wav in/take0.wav other/same.wav",
       "in/take0.wav and other/same.wav are the same file"},
      {"into the inputs' own folder", "-o ./in/ in/take1.wav in/take0.wav",
       "in/take1.wav is in ./in/ already: its output there would replace it"},
      {"no such folder", "-o nowhere in/take0.wav",
       "-o nowhere: no such folder (make it first: mkdir -p nowhere)"},
      {"a file for a folder", "-o in/take1.wav in/take0.wav", "-o in/take1.wav is not a folder"},
      {"both ways at once", "-o out --in-place in/take0.wav", ""},
      {"standard input", "-o out -", ""},
      {"standard input by name", "-o out in/take0.wav /dev/stdin", "standard input"},
      {"standard input by its descriptor", "--in-place /proc/self/fd/0", "standard input"},
      {"standard input through a link", "-o out in/take1.wav stdin.wav", "standard input"},
      {"-j for one file", "-j 2 in/take0.wav out/x.wav", ""},
      {"a picture of many", "--plot p.svg -o out in/take0.wav", ""},
  };
  const std::string take0 = Text("in/take0.wav"), take1 = Text("in/take1.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Tool(c.arguments);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(Listing("out").empty()) << "nothing written";
    EXPECT_EQ(Text("in/take0.wav"), take0);
    EXPECT_EQ(Text("in/take1.wav"), take1);
  }
}

// A stop in the middle: the files committed stay, complete; those in flight are abandoned;
// no temporary file is left; the summary says which is which.
TEST_F(BatchTest, AStopInTheMiddleLeavesCommittedFilesCompleteAndNothingElse) {
  const std::vector<std::string> takes = MakeTakes(150, 1.0);
  for (const std::string& take : takes) {
    const std::string name = fs::path(take).filename().string();
    ASSERT_EQ(Shell("mkdir -p single && " + std::string(TENVORA_GATE) + " -q " + take + " single/" +
                    name),
              0);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::chdir(dir.c_str());
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1), ::dup2(err, 2);
    std::vector<std::string> arguments = {TENVORA_GATE, "-j", "2", "-o", "out"};
    arguments.insert(arguments.end(), takes.begin(), takes.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(TENVORA_GATE, argv.data());
    ::_exit(127);
  }
  // Stopped once a few files are in place (the report lines say so).
  for (int wait = 0; wait < 2000 && Text("stdout.txt").find("take") == std::string::npos; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const ToolRun run = {WEXITSTATUS(status), Text("stdout.txt"), Text("stderr.txt")};
  const std::vector<std::string> written = Listing("out");
  if (written.size() == takes.size()) GTEST_SKIP() << "the run ended before the stop came";
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_NE(run.err.find("stopped: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" not started"), std::string::npos) << run.err;
  EXPECT_FALSE(written.empty());
  for (const std::string& name : written) {
    ASSERT_EQ(name.rfind(".tenvora", 0), std::string::npos) << "a temporary file is left";
    EXPECT_EQ(Text("out/" + name), Text("single/" + name)) << name << " is complete";
    EXPECT_NE(run.out.find("out/" + name + ": dropped"), std::string::npos)
        << name << " is reported as done";
  }
}

// A stop cuts the files in flight short: a take that keeps arriving (its writer never ends
// it) does not hold the run up, and no worker starts a file after it. The take's header gives
// placeholder sizes, so that everything after it is audio: random bytes past a data chunk of a
// true size would be read as chunks, some too large to hold. The timeout only bounds the hang
// that would otherwise follow; in the foreground, since a timeout of its own process group
// passes a signal on twice (to its child, then to the group), and a second stop is another
// outcome.
TEST_F(BatchTest, AStopCutsAFileInFlightShort) {
  const std::vector<std::string> takes = MakeTakes(20);
  // 16-bit mono at 8000 Hz, as printf's octal escapes.
  constexpr const char* placeholderHeader =
      "RIFF\\377\\377\\377\\377WAVEfmt \\020\\000\\000\\000\\001\\000\\001\\000"
      "\\100\\037\\000\\000\\200\\076\\000\\000\\002\\000\\020\\000"
      "data\\377\\377\\377\\377";
  const struct {
    const char* name;
    std::string arguments;
    const char* summary;
  } cases[] = {
      {"the take alone", "in/live.wav", "1 file: 0 trimmed; stopped: 1 abandoned in flight"},
      {"20 takes after it, one at a time", "-j 1 in/live.wav" + Join(takes),
       "21 files: 0 trimmed; stopped: 1 abandoned in flight (as they were), 20 not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    fs::remove(dir / "in/live.wav");
    const ToolRun run = {
        Shell("mkfifo in/live.wav && "
              "{ { printf '" +
              std::string(placeholderHeader) +
              "'; sox -q in/take0.wav -t raw -; while :; do head -c 4000 /dev/urandom || exit; "
              "sleep 0.01; done; } >in/live.wav & } && feeder=$! && "
              "{ timeout --foreground 60 " +
              std::string(TENVORA_GATE) + " -q -o out " + c.arguments +
              " 2>stderr.txt & } "
              "&& tool=$! && sleep 1 && kill -INT $tool; wait $tool; status=$?; kill $feeder; "
              "exit $status"),
        "", Text("stderr.txt")};
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
    EXPECT_EQ(Listing("out"), std::vector<std::string>{});
  }
}

// A stop is honoured whatever an input among the files does: a named pipe no writer opens, or
// one whose writer sends a little and then nothing. The run ends with the stop's status, the
// files done in place and the waiting one abandoned. The outer timeout only bounds the hang
// that would otherwise follow; the inner one delivers the stop after a second, in the
// foreground: otherwise it sends the signal to its child and again to its process group, and
// a second stop that comes after the first was taken ends the run at once (another outcome).
TEST_F(BatchTest, AStopIsHonouredWhileAnInputWaits) {
  MakeTakes(2);
  ASSERT_EQ(Shell("mkfifo in/wait.wav"), 0);
  struct Case {
    const char* name;
    const char* signal;
    std::string arguments;
    const char* writer;  // what the shell around the run does with the pipe first
  } cases[] = {
      {"no writer, into a folder", "TERM", "-o out in/take0.wav in/wait.wav in/take1.wav", ""},
      {"no writer, in place", "INT", "--in-place -j 2 in/take0.wav in/wait.wav in/take1.wav", ""},
      {"a writer that stalls", "TERM", "-j 1 -o out in/wait.wav in/take0.wav",
       "exec 3<>in/wait.wav && head -c 1000 in/take1.wav >&3 && "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const int status =
        Shell(std::string(c.writer) + "timeout -k 1 60 timeout --foreground --preserve-status -s " +
              c.signal + " 1 " + TENVORA_GATE + " " + c.arguments + " >stdout.txt 2>stderr.txt");
    const std::string err = Text("stderr.txt");
    EXPECT_EQ(status, 128 + (std::string(c.signal) == "INT" ? SIGINT : SIGTERM)) << err;
    EXPECT_NE(err.find("1 abandoned in flight"), std::string::npos) << err;
    EXPECT_NE(Text("stdout.txt").find("wait.wav: abandoned by the stop"), std::string::npos);
    for (const std::string& name : Listing("out")) {
      EXPECT_EQ(name.rfind("take", 0), 0u) << name << ": only the takes are written";
    }
  }
}

// Under a limit on the process's memory (ulimit -v, as batch clusters set), threads and memory
// are refused at places no test can choose: each file is then trimmed whole or fails in words,
// and the run never crashes, aborts nor leaves anything of its own behind.
TEST_F(BatchTest, ALimitOnMemoryFailsFilesNotTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than such a limit leaves";
#endif
  const std::vector<std::string> shortTakes = MakeTakes(24), recorded = MakeRecordedTakes(24);
  ASSERT_EQ(Shell("mkdir single && " + std::string(TENVORA_GATE) + " -q -o single" +
                  Join(shortTakes) + Join(recorded)),
            0);
  const std::vector<std::string> wide = {"60000", "150000", "200000", "300000", "500000", "700000"};
  const struct {
    const char* takes;
    const std::vector<std::string>* names;
    std::vector<std::string> limits;
  } cases[] = {{"short takes", &shortTakes, wide}, {"recorded takes", &recorded, TightLimits()}};
  for (const auto& c : cases) {
    for (const std::string& limit : c.limits) {
      SCOPED_TRACE(std::string(c.takes) + ", ulimit -v " + limit);
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      const int status = Shell("ulimit -v " + limit + "; " + TENVORA_GATE + " -q -j 8 -o out" +
                               Join(*c.names) + " 2>stderr.txt");
      const std::string err = Text("stderr.txt");
      EXPECT_TRUE(status == 0 || status == 1) << "status " << status << ": " << err;
      EXPECT_EQ(err.find("(0x"), std::string::npos) << "a failure in words: " << err;
      for (const std::string& name : Listing("out")) {
        ASSERT_EQ(name.rfind(".tenvora", 0), std::string::npos) << "a temporary file is left";
        EXPECT_EQ(Text("out/" + name), Text("single/" + name)) << name << " is complete";
      }
    }
  }
}

// Under a limit on memory or on open files a batch trims as many files as one job would: a
// file that met the limit among the others is run again alone, and every failure says which
// limit in words, never as a code.
TEST_F(BatchTest, ALimitOnMemoryOrFilesTrimsWhatOneJobWould) {
  const std::vector<std::string> shortTakes = MakeTakes(24);
  struct Case {
    std::string limit;
    const std::vector<std::string>* takes;
  };
  std::vector<Case> cases = {{"ulimit -n 5", &shortTakes}, {"ulimit -n 7", &shortTakes}};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's shadow memory needs more address space than these leave.
  const std::vector<std::string> recorded = MakeRecordedTakes(24);
  cases.push_back({"ulimit -v 60000", &shortTakes});
  cases.push_back({"ulimit -v 120000", &shortTakes});
  for (const std::string& limit : TightLimits()) cases.push_back({"ulimit -v " + limit, &recorded});
  // Where one job has just room for a file: the files met the limit among the others, and the
  // stacks and idle threads those left would have kept the room from them run alone.
  for (int limit = 10000; limit <= 21000; limit += 1000) {
    cases.push_back({"ulimit -v " + std::to_string(limit), &recorded});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit + (c.takes == &shortTakes ? ", short takes" : ", recorded takes"));
    size_t trimmed[2] = {};
    std::string said;
    for (int pass = 0; pass < 2; ++pass) {
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      Shell(c.limit + "; " + TENVORA_GATE + (pass == 0 ? " -q -j 1" : " -q -j 8") + " -o out" +
            Join(*c.takes) + " 2>stderr.txt");
      trimmed[pass] = Listing("out").size();
      said += Text("stderr.txt");
    }
    EXPECT_EQ(trimmed[1], trimmed[0]) << "-j 8 against -j 1: " << said;
    EXPECT_EQ(said.find("(0x"), std::string::npos) << said;
  }
}

// At the lowest limits on address space, from where the loader cannot even start the program
// to where a run trims, a run of one file and a batch each trim or fail in words: never a code,
// never the input's fault, never a crash or an abort.
TEST_F(BatchTest, TheLowestLimitsOnMemoryFailInWords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than such a limit leaves";
#endif
  MakeRecordedTakes(2);
  for (int limit = 4000; limit <= 9000; limit += 50) {
    for (const char* run : {" -q rec/recorded0.wav out/one.wav",
                            " -q -j 2 -o out rec/recorded0.wav rec/recorded1.wav"}) {
      SCOPED_TRACE("ulimit -v " + std::to_string(limit) + ":" + run);
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      const int status =
          Shell("ulimit -v " + std::to_string(limit) + "; " + TENVORA_GATE + run + " 2>stderr.txt");
      const std::string err = Text("stderr.txt");
      // The loader's own refusal, before any of the program runs.
      if (err.find("error while loading shared libraries") != std::string::npos) continue;
      EXPECT_TRUE(status == 0 || status == 1) << "status " << status << ": " << err;
      EXPECT_EQ(err.find("(0x"), std::string::npos) << err;
      EXPECT_EQ(err.find("not a WAV"), std::string::npos) << err;
    }
  }
}

// The words of each limit, as ShortOfResources knows them whatever their case.
TEST(BatchStatusTest, TheLimitsOfTheMomentAreKnownByTheirWords) {
  EXPECT_TRUE(tenvora::tools::ShortOfResources("tenvora-gate: x.wav: out of memory\n"));
  EXPECT_TRUE(tenvora::tools::ShortOfResources("cannot read x.wav: Too many open files\n"));
  EXPECT_TRUE(tenvora::tools::ShortOfResources("cannot run the graph: out of memory\n"));
  EXPECT_FALSE(tenvora::tools::ShortOfResources("cannot read x.wav: No such file or directory"));
  EXPECT_FALSE(tenvora::tools::ShortOfResources(""));
}

TEST(BatchStatusTest, TheWorstStatusWins) {
  using tenvora::tools::WorseStatus;
  struct Case {
    int a, b, worse;
  } cases[] = {
      {0, 4, 4},     {4, 3, 3},     {3, 1, 1}, {1, 4, 1},
      {1, 130, 130}, {143, 0, 143}, {2, 4, 2}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorseStatus(c.a, c.b), c.worse) << c.a << " " << c.b;
    EXPECT_EQ(WorseStatus(c.b, c.a), c.worse) << c.b << " " << c.a;
  }
}

}  // namespace
