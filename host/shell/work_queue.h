// One worker thread running jobs in the order they were posted: for work the GTK main thread
// must not wait for (parsing a large page message, building a document's boot script, waiting
// for the stores to reach the disk). The thread starts with the first job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class WorkQueue {
 public:
  WorkQueue() = default;
  // Same as stop().
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Runs `job` on the worker thread after every job posted before it. Any thread. Ignored once
  // stopped.
  void post(std::function<void()> job);

  // Lets the running job finish, drops the jobs still waiting and ends the thread. Any thread
  // but the worker's own.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace shell
