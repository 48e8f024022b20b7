/*
 * Tests how WorkerPool grows, shrinks, keeps to its ceiling and shuts down, using real threads.
 * These changes happen in the scheduler's own time, so the tests poll for them with eventually()
 * instead of sleeping for a fixed time. Gate holds jobs in place so that those running at once can
 * be counted.
 */
#include "serve/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::serve {
namespace {

using namespace std::chrono_literals;

template <typename Condition>
bool eventually(Condition condition) {
  // The ten seconds matter only on failure; a condition that comes true is noticed within a few
  // milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Jobs that hold their worker until released, as a long-lived connection does.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Counts arrivals and never goes down. The wait below releases the mutex, so further jobs can
    // enter and be counted.
    ++waiting_;
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    // Stays true, so a job that arrives later passes straight through.
    open_ = true;
    opened_.notify_all();
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(WorkerPool, StartsAWorkerForEveryBusyOneAndLetsTheExtraOnesGo) {
  WorkerPool pool(64, 2, 50ms);
  Gate gate;
  for (int i = 0; i < 10; ++i) pool.enqueue([&gate] { gate.wait(); });
  // Ten jobs that never finish on their own all run at once: none waits for a free worker.
  ASSERT_TRUE(eventually([&] { return gate.waiting() == 10; }));
  EXPECT_EQ(pool.thread_count(), 10u);
  gate.open();
  // Eight of the ten workers end once they have been idle for 50 ms; the two kept ones stay.
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 2; }));
  std::atomic<bool> ran{false};
  // Checks that the pool still takes work after shrinking.
  pool.enqueue([&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  pool.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(WorkerPool, NeverGoesAboveItsCeilingAndStillRunsEveryJob) {
  WorkerPool pool(3, 1, 1s);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    pool.enqueue([&done] {
      std::this_thread::sleep_for(1ms);
      ++done;
    });
    // Checked after every enqueue, because that is where a thread beyond the ceiling would be
    // started.
    EXPECT_LE(pool.thread_count(), 3u);
  }
  EXPECT_TRUE(eventually([&] { return done.load() == 20; }));
}

}  // namespace
}  // namespace velmora::serve
