/*
 * Runs queued jobs on threads that are started on demand and end after idling. The queue, the
 * thread list and the counters are guarded by mutex_, which a worker gives up while it waits and
 * while it runs a job. A thread cannot join itself, so a worker that ends leaves its id in ended_,
 * and the next enqueue joins it.
 */
#include "worker_pool.h"

#include <algorithm>
#include <utility>

namespace velmora::serve {

WorkerPool::WorkerPool(std::size_t max_threads, std::size_t kept_threads,
                       std::chrono::milliseconds idle_limit)
    : max_threads_(max_threads), kept_threads_(kept_threads), idle_limit_(idle_limit) {}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::enqueue(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Comes before the size check, so threads that have already ended do not use up the ceiling.
  join_ended();
  jobs_.push_back(std::move(job));
  // A notified worker counts as idle until it has the lock again, so idle_ is compared with the
  // queue and not with zero. With one idle worker, a first job gives 1 < 1 and wakes it; a second
  // job queued before it gets going gives 1 < 2 and starts a thread.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
  } else {
    has_job_.notify_one();
  }
}

void WorkerPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are joined outside the lock, because workers need it to finish. A second call,
    // such as the destructor's, finds an empty list.
    threads.swap(threads_);
  }
  has_job_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

std::size_t WorkerPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - ended_.size();
}

void WorkerPool::join_ended() {
  for (const std::thread::id id : ended_) {
    const auto found = std::find_if(threads_.begin(), threads_.end(),
                                    [id](const std::thread& t) { return t.get_id() == id; });
    if (found == threads_.end()) continue;
    // It has left its loop and holds nothing; joining only waits for it to return.
    found->join();
    threads_.erase(found);
  }
  ended_.clear();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        has_job_.wait_for(lock, idle_limit_, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (!woken) {
      // With ten threads, two kept and eight already ended, 10 - 8 <= 2 holds and this worker goes
      // back to waiting.
      if (threads_.size() - ended_.size() <= kept_threads_) continue;
      ended_.push_back(std::this_thread::get_id());
      return;
    }
    // Tests the queue and not stopping_, so jobs queued before the stop are still run.
    if (jobs_.empty()) return;  // stopping, nothing left
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace velmora::serve
