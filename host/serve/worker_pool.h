// The server's worker threads: one per connection being served, started when every existing one
// is busy, so a page's long-lived event stream, a slow store write or a client that holds its
// connection open never leaves another request waiting for a free worker. The ceiling is far
// above what a page uses (two connections) and only stops a flood of connections from taking
// the machine's threads. Threads beyond the kept few end after a while without work.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::serve {

class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t max_threads, std::size_t kept_threads,
             std::chrono::milliseconds idle_limit);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void enqueue(std::function<void()> job) override;
  // Lets the running jobs finish, drops the queued ones' connections by running them (the
  // server has stopped, so they end at once), and joins every thread.
  void shutdown() override;

  // Threads running or waiting for work.
  std::size_t thread_count() const;

 private:
  void work();
  // Joins the threads that ended for want of work. Called with `mutex_` held.
  void join_ended();

  const std::size_t max_threads_;
  const std::size_t kept_threads_;
  const std::chrono::milliseconds idle_limit_;
  mutable std::mutex mutex_;
  std::condition_variable has_job_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velmora::serve
