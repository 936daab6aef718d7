// ThreadPool: threads that run one task after another, for an application that streams many
// graphs in a row. A source pin lent a pool (SourceOutputPin::StreamOn) runs each stream on
// one of its threads instead of starting a thread of its own: starting and ending a thread
// costs more than trimming a short file, and many threads started at once queue on the
// process's locks.
//
//   ThreadPool pool;                       // owned by the application, outliving its graphs
//   pin->StreamOn(&pool);
//
// A task finds an idle thread or, when every thread is busy, a new one: a task that waits for
// another one never waits for a thread. Idle threads stay parked until the pool goes; the
// destructor joins them all and must not run while a task does. A pool lives in the program
// that owns it, never past it: nothing of it runs once its owner has destroyed it, so a module
// that holds the code can be unloaded after.
//
// A pool made to run on its caller has no threads: Start only queues, and the owner runs the
// queue on its own thread (RunQueued), as a program does whose one stream it would only wait
// for. Wait runs what is still queued, so a stream stopped before it ran still ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tenvora {

class ThreadPool {
 public:
  // What Start answers: the task, to wait for with Wait.
  struct Task;

  enum class Runs { onThreads, onCaller };

  explicit ThreadPool(Runs runs = Runs::onThreads) : runs(runs) {}
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `body` on an idle thread, or on a new one; null when the system refuses a thread.
  std::shared_ptr<Task> Start(std::function<void()> body);
  // Returns once `task` has run.
  static void Wait(const std::shared_ptr<Task>& task);
  // A pool that runs on its caller: runs the tasks queued so far on this thread, in order.
  void RunQueued();
  // How many threads the pool has started (they are never given back before the pool goes).
  size_t Threads() const;

 private:
  void Serve();
  static void Finish(Task& task);

  const Runs runs;

  mutable std::mutex lock;
  std::condition_variable wake;              // a task is waiting, or the pool is going
  std::vector<std::shared_ptr<Task>> queue;  // tasks not yet taken
  std::vector<std::thread> threads;
  size_t idle = 0;  // threads waiting for a task
  bool closing = false;
};

}  // namespace tenvora
