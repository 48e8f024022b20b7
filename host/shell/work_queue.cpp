/*
 * Runs posted jobs one at a time on a single thread. post(), run() and stop() share `jobs_` and
 * `stopping_` under `mutex_`; `stopping_` is never cleared, so a stopped queue cannot be
 * restarted.
 */
#include "work_queue.h"

#include <cstdio>
#include <exception>

namespace shell {

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !job) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  ready_.notify_one();
}

void WorkQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    ready_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  // Dropped jobs are destroyed here, outside the lock (their captures may be large).
}

void WorkQueue::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Runs without the lock, so a job may itself call post(). An exception leaving the thread
      // would end the process, hence the catches.
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "velmora: background work failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "velmora: background work failed\n");
    }
  }
}

}  // namespace shell
