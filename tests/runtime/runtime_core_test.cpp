#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/media.h"
#include "platform/win32.h"
#include "runtime/faults.h"

namespace {

using tenvora::runtime::FailNthTaskAllocation;
using tenvora::runtime::OutstandingTaskBlocks;

TEST(TaskMemory, CountsOutstandingBlocks) {
  const int64_t before = OutstandingTaskBlocks();
  void* a = CoTaskMemAlloc(16);
  void* b = CoTaskMemAlloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OutstandingTaskBlocks(), before + 2);
  CoTaskMemFree(a);
  CoTaskMemFree(b);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(OutstandingTaskBlocks(), before);
}

TEST(TaskMemory, FailsExactlyTheNthAllocation) {
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    FailNthTaskAllocation(n);
    std::vector<void*> blocks;
    for (int i = 1; i <= 4; ++i) {
      void* block = CoTaskMemAlloc(8);
      EXPECT_EQ(block == nullptr, i == n) << "allocation " << i;
      blocks.push_back(block);
    }
    for (void* block : blocks) CoTaskMemFree(block);
  }
  FailNthTaskAllocation(1);
  FailNthTaskAllocation(0);
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr) << "0 turns the failure off";
  CoTaskMemFree(block);
}

// Whether another thread finds the section held is asked with TryEnterCriticalSection, which
// answers at once: no waiting, so a lock that does not exclude fails the test every time.
TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto anotherThreadTakesIt = [&] {
    bool taken = false;
    std::thread other([&] {
      taken = TryEnterCriticalSection(&section) != FALSE;
      if (taken) LeaveCriticalSection(&section);
    });
    other.join();
    return taken;
  };
  EXPECT_TRUE(anotherThreadTakesIt()) << "free at first";
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section)) << "the owner takes it again";
  LeaveCriticalSection(&section);
  EXPECT_FALSE(anotherThreadTakesIt()) << "held twice";
  LeaveCriticalSection(&section);
  EXPECT_FALSE(anotherThreadTakesIt()) << "still held once";
  LeaveCriticalSection(&section);
  EXPECT_TRUE(anotherThreadTakesIt()) << "free after the last leave";
  DeleteCriticalSection(&section);
}

// Threads that contend for the section sleep until it is free and wake when it is left: every
// increment of a plain counter under it lands, and a thread waiting in Enter gets in once the
// holder leaves (a lost wake-up would leave it waiting for good).
TEST(CriticalSection, ContendingThreadsWaitTheirTurn) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        EnterCriticalSection(&section);
        ++counter;
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);

  EnterCriticalSection(&section);
  std::atomic<bool> waiting{false}, entered{false};
  std::thread waiter([&] {
    waiting = true;
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely asleep by now
  EXPECT_FALSE(entered) << "the section is still held";
  LeaveCriticalSection(&section);
  waiter.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

// Whether the thread `tid` of this process sleeps (in a wait of the kernel's), as /proc says.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  return name != std::string::npos && line.size() > name + 2 && line[name + 2] == 'S';
}

// Two or more threads asleep on a section at once: each leave hands it on, so every one of
// them gets in (had the first one woken taken the section as if nobody else waited, its leave
// would wake no one and the others would sleep for good). A thread that does not get in fails
// the test instead of hanging it; it is left to sleep, with the section, until the end.
TEST(CriticalSection, LeavingWakesEverySleeperInTurn) {
  for (int sleepers : {2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << sleepers << " sleepers");
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    EnterCriticalSection(section);
    std::vector<std::atomic<pid_t>> tids(static_cast<size_t>(sleepers));
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (auto& tid : tids) {
      threads.emplace_back([&, section] {
        tid = pid_t(syscall(SYS_gettid));
        EnterCriticalSection(section);  // nothing else between: asleep means asleep in here
        LeaveCriticalSection(section);
        ++done;
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto allAsleep = [&] {
      for (auto& tid : tids) {
        if (tid == 0 || !Sleeping(tid)) return false;
      }
      return true;
    };
    while (!allAsleep() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(allAsleep()) << "the threads sleep on the held section";
    LeaveCriticalSection(section);
    while (done < sleepers && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(done.load(), sleepers) << "every sleeper got in";
    if (done < sleepers) {
      for (std::thread& thread : threads) thread.detach();
      continue;
    }
    for (std::thread& thread : threads) thread.join();
    DeleteCriticalSection(section);
    delete section;
  }
}

TEST(Interlocked, CountsFromManyThreads) {
  LONG volatile count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&count);
        InterlockedIncrement(&count);
        InterlockedDecrement(&count);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 40000);
  EXPECT_EQ(InterlockedDecrement(&count), 39999);
  EXPECT_EQ(InterlockedIncrement(&count), 40000);
}

TEST(Strings, StringFromGUID2WritesTheBracedUpperCaseForm) {
  const CLSID clsid = {
      0x865D7F6C, 0x8E60, 0x4A0D, {0xB9, 0x40, 0x5F, 0x3A, 0x08, 0x87, 0x4E, 0xBA}};
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(clsid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{865D7F6C-8E60-4A0D-B940-5F3A08874EBA}");
  EXPECT_EQ(StringFromGUID2(clsid, text, 38), 0) << "too small a buffer";
}

TEST(Strings, MultiByteToWideCharDecodesUtf8) {
  WCHAR wide[16];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 4, wide, 16), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "x\xC3\xA9\xF0\x9F\x8E\xB5", -1, wide, 16), 5);
  EXPECT_EQ(std::u16string(wide), u"x\u00E9\U0001F3B5");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "bad\xFF", -1, wide, 16), 5);
  EXPECT_EQ(std::u16string(wide), u"bad\uFFFD");
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, nullptr, 0), 7) << "size query";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Strings, WsprintfAFormatsWideStringsAndStopsAtItsLimit) {
  char out[2048];
  EXPECT_EQ(wsprintfA(out, "CLSID\\%ls", u"{AB}"), 10);
  EXPECT_STREQ(out, "CLSID\\{AB}");
  EXPECT_EQ(wsprintfA(out, "%s=%d/%u/%x%%", "n", -3, 7u, 255u), 10);
  EXPECT_STREQ(out, "n=-3/7/ff%");
  std::u16string longText(1500, u'a');
  EXPECT_EQ(wsprintfA(out, "%ls", longText.c_str()), 1023);
  EXPECT_EQ(std::string(out).size(), 1023u);
  EXPECT_EQ(lstrlenA("four"), 4);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

}  // namespace
