// The thread pool that source pins may stream on: tasks run, waits return only after them,
// threads are used again, and a task that waits for a later one gets a thread of its own; a
// pool on its caller runs its tasks on the thread that asks, and only when it asks.
#include "framework/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {
// The n-th allocation this thread makes through the throwing operator new from now fails
// (1 = the next one); 0: none. The pool's own threads are not counted.
thread_local int failingAllocation = 0;

// The blocks of the replaced operators come from malloc, through functions the compiler does
// not look into, as the library's own do.
__attribute__((noinline)) void* TakeBlock(std::size_t size) {
  return std::malloc(size != 0 ? size : 1);
}
__attribute__((noinline)) void GiveBlock(void* block) { std::free(block); }
}  // namespace

// Replaced, with their deletes, so that the pool meets memory refused where the system would
// refuse it (ulimit -v): its task, its place in the queue, a thread's state.
void* operator new(std::size_t size) {
  if (failingAllocation > 0 && --failingAllocation == 0) throw std::bad_alloc();
  if (void* block = TakeBlock(size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { GiveBlock(block); }
void operator delete(void* block, std::size_t) noexcept { GiveBlock(block); }

namespace tenvora {
namespace {

TEST(ThreadPoolTest, TasksInARowRunOnOneThreadAndWaitReturnsAfterEach) {
  ThreadPool pool;
  std::set<std::thread::id> ran;
  for (int i = 0; i < 5; ++i) {
    bool done = false;
    std::thread::id where;
    auto task = pool.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 20 : 0));
      where = std::this_thread::get_id();
      done = true;
    });
    ASSERT_NE(task, nullptr);
    ThreadPool::Wait(task);
    EXPECT_TRUE(done) << "Wait returned before the task ran";
    EXPECT_NE(where, std::this_thread::get_id());
    ran.insert(where);
  }
  EXPECT_EQ(ran.size(), 1u) << "one thread served them all";
  EXPECT_EQ(pool.Threads(), 1u);
}

TEST(ThreadPoolTest, ATaskThatWaitsForALaterOneDoesNotHoldItsThreadFromIt) {
  // Every task but the last waits until the last has started: this ends only if each gets a
  // thread of its own while the others wait.
  ThreadPool pool;
  constexpr int count = 6;
  std::promise<void> lastStarted;
  std::shared_future<void> allStarted = lastStarted.get_future().share();
  std::vector<std::shared_ptr<ThreadPool::Task>> tasks;
  for (int i = 0; i < count; ++i) {
    tasks.push_back(pool.Start([&, i] {
      if (i + 1 == count) {
        lastStarted.set_value();
      } else {
        allStarted.wait();
      }
    }));
    ASSERT_NE(tasks.back(), nullptr);
  }
  for (const auto& task : tasks) ThreadPool::Wait(task);
  EXPECT_EQ(pool.Threads(), size_t(count));
  // Idle again: the next tasks take the threads there are.
  std::atomic<int> more{0};
  for (int i = 0; i < count; ++i) ThreadPool::Wait(pool.Start([&] { ++more; }));
  EXPECT_EQ(more.load(), count);
  EXPECT_EQ(pool.Threads(), size_t(count));
}

TEST(ThreadPoolTest, TheBodyIsReleasedOnceItHasRunAndThePoolJoinsItsThreadsAsItGoes) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::shared_ptr<ThreadPool::Task> task;
  {
    ThreadPool pool;
    task = pool.Start([held = std::move(held)] { (void)*held; });
    ThreadPool::Wait(task);
    // What the body held goes with its run, not with the last handle to the task.
    for (int i = 0; i < 100 && !watch.expired(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(watch.expired());
  }                        // the destructor joins the idle thread: a hang here is the failure
  ThreadPool::Wait(task);  // a task's handle outlives the pool
}

TEST(ThreadPoolTest, APoolOnItsCallerRunsTheQueueInOrderOnTheCallingThreadWhenAsked) {
  ThreadPool pool(ThreadPool::Runs::onCaller);
  std::vector<int> order;
  std::set<std::thread::id> where;
  std::vector<std::shared_ptr<ThreadPool::Task>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(pool.Start([&, i] {
      order.push_back(i);
      where.insert(std::this_thread::get_id());
    }));
    ASSERT_NE(tasks.back(), nullptr);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(order.empty()) << "a task ran before the owner asked";
  EXPECT_EQ(pool.Threads(), 0u);
  pool.RunQueued();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(where, (std::set<std::thread::id>{std::this_thread::get_id()}));
  for (const auto& task : tasks) ThreadPool::Wait(task);  // each has run: no wait
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(ThreadPoolTest, OnItsCallerAWaitRunsWhatIsStillQueuedAndSoDoesTheDestructor) {
  // A stream stopped before its owner ran the queue is waited for: the wait runs it.
  int ran = 0;
  std::thread::id where;
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::shared_ptr<ThreadPool::Task> left;
  {
    ThreadPool pool(ThreadPool::Runs::onCaller);
    auto task = pool.Start([&, held = std::move(held)] {
      ran += *held;
      where = std::this_thread::get_id();
    });
    ASSERT_NE(task, nullptr);
    ThreadPool::Wait(task);
    EXPECT_EQ(ran, 7);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_TRUE(watch.expired()) << "the body outlived its run";
    left = pool.Start([&] { ++ran; });
  }
  EXPECT_EQ(ran, 8) << "the pool went with a task it never ran";
  ThreadPool::Wait(left);  // ran, and its handle outlives the pool
}

// Memory refused anywhere in Start is its answer, null, never an exception into its caller (a
// filter's Pause, called by a graph in another module), and leaves no task queued to run
// later, when what it would touch has gone: its body never runs, nor as the pool goes.
TEST(ThreadPoolTest, MemoryRefusedToStartIsANullTaskAndLeavesNothingQueued) {
  for (const ThreadPool::Runs runs : {ThreadPool::Runs::onThreads, ThreadPool::Runs::onCaller}) {
    int refusals = 0;
    for (int n = 1; n <= 6; ++n) {
      SCOPED_TRACE(
          std::string(runs == ThreadPool::Runs::onCaller ? "on its caller" : "on threads") +
          ", allocation " + std::to_string(n));
      std::atomic<int> refusedRan{0}, laterRan{0};
      {
        ThreadPool pool(runs);
        std::shared_ptr<ThreadPool::Task> task;
        failingAllocation = n;
        EXPECT_NO_THROW(task = pool.Start([&] { ++refusedRan; }));
        const bool refused = failingAllocation == 0;
        failingAllocation = 0;
        if (!refused) {
          ASSERT_NE(task, nullptr);
          ThreadPool::Wait(task);
          EXPECT_EQ(refusedRan.load(), 1);
          continue;
        }
        ++refusals;
        EXPECT_EQ(task, nullptr);
        auto later = pool.Start([&] { ++laterRan; });
        ASSERT_NE(later, nullptr);
        ThreadPool::Wait(later);
        EXPECT_EQ(laterRan.load(), 1);
      }
      EXPECT_EQ(refusedRan.load(), 0) << "the refused task ran after all";
    }
    EXPECT_GE(refusals, 2) << "the task and its place in the queue at least";
  }
}

}  // namespace
}  // namespace tenvora
