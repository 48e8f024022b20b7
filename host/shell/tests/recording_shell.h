// A Shell whose toolkit hooks only record what they were asked to do, so the shared logic
// (message routing, the outbox, event delivery) runs exactly as in the window, without one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell_core.h"

namespace shell::testing {

class RecordingShell final : public ShellCore {
 public:
  using ShellCore::PageId;

  explicit RecordingShell(ShellConfig config, ShellOptions options = {})
      : ShellCore(config, std::move(options)) {}
  ~RecordingShell() override { stop_workers(); }

  void post(PageId page, std::string_view text) { on_page_message(page, text, next_reply_++); }
  // A message sent as a request body, read by `read_body` on a worker thread.
  void upload(PageId page, MessageSource read_body, std::uint64_t reply_id) {
    on_page_upload(page, std::move(read_body), reply_id);
  }
  void document_changed(PageId page) { on_page_document_changed(page); }
  // Runs the pending drain to the end, as the main loop would.
  void run_drain() {
    while (drain_pending_.exchange(false)) {
      if (drain_outbox()) drain_pending_ = true;
    }
  }
  // Runs, as the main loop would, the work worker threads hand over and the pending drain, until
  // `done` holds or `limit` passes. Returns whether `done` held.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, deadline, [this] { return !dispatched_.empty() || drain_pending_; });
        work.swap(dispatched_);
      }
      for (auto& item : work) item();
      run_drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  using ShellCore::bridge_token;
  using ShellCore::messages_on_worker;
  using ShellCore::start_error;

  struct Eval {
    PageId page;
    std::string script;
  };
  struct Reply {
    std::uint64_t id;
    std::string json;
  };
  // Everything sent into pages, in order: evaluations and replies interleaved.
  struct Sent {
    bool is_reply;
    Eval eval;
    Reply reply;
  };
  std::vector<Sent> sent;    // main (test) thread only
  int drains_scheduled = 0;  // counted under the lock; read when no worker runs

 protected:
  Result<int> run_impl() override { return 0; }
  void dispatch_impl(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    dispatched_.push_back(std::move(work));
    wake_.notify_all();
  }
  void quit_impl() override {}
  void schedule_drain_impl() override {
    std::lock_guard lock(mutex_);
    ++drains_scheduled;
    drain_pending_ = true;
    wake_.notify_all();
  }
  void eval_impl(PageId page, const std::string& script) override {
    sent.push_back({false, {page, script}, {}});
  }
  void reply_impl(std::uint64_t id, const std::string& json) override {
    sent.push_back({true, {}, {id, json}});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> dispatched_;
  std::atomic<bool> drain_pending_ = false;
  std::uint64_t next_reply_ = 1;
};

// A configuration like the app's, with the given grants.
inline ShellConfig test_config(std::span<const std::string_view> grants) {
  ShellConfig config{};
  config.identity = {"Velmora", "0.1.0", "com.velmora.app", "velmora"};
  config.ui = {"velmora", "app", ""};
  config.window = {"main", "Velmora", 1280, 800, 900, 600, {}, 32};
  config.granted_operations = grants;
  return config;
}

}  // namespace shell::testing
