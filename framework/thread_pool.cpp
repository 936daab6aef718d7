#include "framework/thread_pool.h"

#include <system_error>

namespace tenvora {

struct ThreadPool::Task {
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
}

std::shared_ptr<ThreadPool::Task> ThreadPool::Start(std::function<void()> body) {
  auto task = std::make_shared<Task>();
  task->body = std::move(body);
  std::unique_lock<std::mutex> guard(lock);
  queue.push_back(task);
  // Every idle thread may already be promised to a task before this one.
  if (idle < queue.size()) {
    // This file is built with exceptions so that a thread the system refuses is an answer.
    try {
      threads.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      queue.pop_back();
      return nullptr;
    }
  }
  guard.unlock();
  wake.notify_one();
  return task;
}

void ThreadPool::Wait(const std::shared_ptr<Task>& task) {
  std::unique_lock<std::mutex> guard(task->lock);
  task->ended.wait(guard, [&] { return task->done; });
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
    {
      std::lock_guard<std::mutex> ended(task->lock);
      task->done = true;
    }
    task->ended.notify_all();
  }
}

}  // namespace tenvora
