// The hand-off that closes the gate again (--min-sound): a requester thread asks and waits,
// the tool's thread serves, and a cancel lets every request go unserved. Each case is a
// script of steps on the tool's thread:
//   R  a requester thread starts and asks
//   S  serve until the gate is closed or the requester has given up (once, with none asking)
//   C  cancel
//   J  the requester is joined and its answer kept
#include "tools/graph/gate_re_arm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tenvora::tools {
namespace {

struct Case {
  const char* name;
  const char* steps;
  std::vector<bool> answers;  // what each request returned, in order
  int closes;
};

const Case cases[] = {
    {"a serve with nothing asked closes nothing", "S", {}, 0},
    {"a request waits until it is served", "RSJ", {true}, 1},
    {"a request is served once", "RSJS", {true}, 1},
    {"each request is served in turn", "RSJRSJRSJ", {true, true, true}, 3},
    {"a cancelled run refuses a request", "CRJ", {false}, 0},
    {"a cancel lets a waiting request go", "RCJ", {false}, 0},
    {"a request let go is not served", "RCJS", {false}, 0},
    {"a serve after the cancel closes nothing", "RCSJ", {false}, 0},
};

class Script {
 public:
  void Run(const char* steps) {
    for (const char* step = steps; *step != '\0'; ++step) {
      switch (*step) {
        case 'R': Ask(); break;
        case 'S': Serve(); break;
        case 'C': reArm.Cancel(); break;
        case 'J': Join(); break;
      }
    }
  }

  std::vector<bool> answers;
  int closes = 0;
  int closedBeforeTheAnswer = 0;

 private:
  void Ask() {
    started = answered = false;
    requester = std::thread([this] {
      started = true;
      const bool answer = reArm.Request();
      answered = true;
      lastAnswer = answer;
    });
    // Let it reach its wait where it can; either way the script's outcome is the same.
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
  }
  void Serve() {
    const int before = closes;
    const auto close = [&] {
      ++closes;
      if (!answered) ++closedBeforeTheAnswer;
    };
    reArm.Serve(close);
    while (requester.joinable() && closes == before && !answered) {
      std::this_thread::yield();
      reArm.Serve(close);
    }
  }
  void Join() {
    requester.join();
    answers.push_back(lastAnswer);
  }

  GateReArm reArm;
  std::thread requester;
  std::atomic<bool> started{false}, answered{false}, lastAnswer{false};
};

TEST(GateReArm, ServesEachRequestOnceUntilCancelled) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.Run(c.steps);
    EXPECT_EQ(script.answers, c.answers);
    EXPECT_EQ(script.closes, c.closes);
    // The gate is closed while its requester still waits, never after it went on.
    EXPECT_EQ(script.closedBeforeTheAnswer, c.closes);
  }
}

}  // namespace
}  // namespace tenvora::tools
