#include "framework/thread_pool.h"

#include <atomic>
#include <new>
#include <system_error>

namespace tenvora {

struct ThreadPool::Task {
  // Set while it waits in the queue of a pool that runs on its caller.
  std::atomic<ThreadPool*> pool{nullptr};
  std::function<void()> body;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
};

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> guard(lock);
    closing = true;
  }
  wake.notify_all();
  for (std::thread& thread : threads) thread.join();
  RunQueued();  // as the threads run theirs before they end
}

std::shared_ptr<ThreadPool::Task> ThreadPool::Start(std::function<void()> body) {
  // This file is built with exceptions so that memory or a thread the system refuses is an
  // answer: nothing may be thrown to the caller (a COM method), and a task that cannot start
  // leaves nothing queued to run later, after what it would touch has gone.
  std::shared_ptr<Task> task;
  try {
    task = std::make_shared<Task>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  task->body = std::move(body);
  std::unique_lock<std::mutex> guard(lock);
  try {
    queue.push_back(task);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (runs == Runs::onCaller) {
    task->pool = this;
    return task;
  }
  // Every idle thread may already be promised to a task before this one.
  if (idle < queue.size()) {
    try {
      threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      queue.pop_back();
      return nullptr;
    } catch (const std::bad_alloc&) {
      queue.pop_back();
      return nullptr;
    }
  }
  guard.unlock();
  wake.notify_one();
  return task;
}

void ThreadPool::Wait(const std::shared_ptr<Task>& task) {
  if (ThreadPool* pool = task->pool) pool->RunQueued();
  std::unique_lock<std::mutex> guard(task->lock);
  task->ended.wait(guard, [&] { return task->done; });
}

void ThreadPool::RunQueued() {
  std::unique_lock<std::mutex> guard(lock);
  while (!queue.empty()) {
    std::shared_ptr<Task> task = queue.front();
    queue.erase(queue.begin());
    task->pool = nullptr;
    guard.unlock();
    task->body();
    task->body = nullptr;  // what it holds goes now, not with the last handle to the task
    Finish(*task);
    guard.lock();
  }
}

void ThreadPool::Finish(Task& task) {
  {
    std::lock_guard<std::mutex> ended(task.lock);
    task.done = true;
  }
  task.ended.notify_all();
}

size_t ThreadPool::Threads() const {
  std::lock_guard<std::mutex> guard(lock);
  return threads.size();
}

void ThreadPool::Serve() {
  std::unique_lock<std::mutex> guard(lock);
  ++idle;
  for (;;) {
    wake.wait(guard, [this] { return closing || !queue.empty(); });
    if (queue.empty()) return;  // closing, with nothing left to run
    --idle;
    std::shared_ptr<Task> task = queue.front();
    queue.erase(queue.begin());
    guard.unlock();
    task->body();
    task->body = nullptr;  // what it holds goes now, not with the last handle to the task
    // Idle again before the task is seen to end, so that a task started right after the wait
    // finds this thread.
    guard.lock();
    ++idle;
    Finish(*task);
  }
}

}  // namespace tenvora
