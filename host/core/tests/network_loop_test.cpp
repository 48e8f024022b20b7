// The raw transfer layer (what browser mode's proxy uses): heads, bodies, outcomes and aborts.
#include "core/network_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/transfer_observer.h"
#include "stream_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::shared_sim;

// Keeps what one transfer reports so the test thread can wait for it and read it. The callbacks
// store under the mutex and notify, the wait methods block on the same condition variable, and the
// getters return copies taken under the lock. Tests hold it by shared_ptr, so the results outlive
// the loop.
class RecordingObserver final : public core::TransferObserver {
 public:
  // Both switches are plain bools that the tests write without the lock, so set them before
  // start() hands the observer over.
  bool accept_aborts = true;
  bool stop_after_first_piece = false;

  void on_head(int status, core::HeaderList headers) override {
    std::lock_guard lock(mutex_);
    status_ = status;
    headers_ = std::move(headers);
    changed_.notify_all();
  }
  bool on_body(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    body_.append(bytes);
    ++pieces_;
    changed_.notify_all();
    // The piece is stored and counted before the refusal, so a refused first piece still leaves
    // pieces() at 1.
    return !stop_after_first_piece;
  }
  void on_end(const core::Outcome& outcome) override {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    // True means only that the end came on some thread other than the one that built the observer.
    on_network_thread_ = std::this_thread::get_id() != test_thread_;
    changed_.notify_all();
  }
  bool on_abort_requested() override { return accept_aborts; }

  bool wait_end(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so an end that already happened is not missed and
    // a 0ms timeout is a plain check.
    return changed_.wait_for(lock, timeout, [this] { return outcome_.has_value(); });
  }
  bool wait_head(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    // Status 0 stands for no head yet. A transfer that ends without a head leaves this waiting for
    // the whole timeout, then returns false.
    return changed_.wait_for(lock, timeout, [this] { return status_ != 0; });
  }
  int status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  core::HeaderList headers() {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  std::string body() {
    std::lock_guard lock(mutex_);
    return body_;
  }
  int pieces() {
    std::lock_guard lock(mutex_);
    return pieces_;
  }
  core::Outcome outcome() {
    std::lock_guard lock(mutex_);
    // Dereferences an optional that stays empty until on_end, so call this only after wait_end()
    // has returned true.
    return *outcome_;
  }
  bool ended_on_network_thread() {
    std::lock_guard lock(mutex_);
    return on_network_thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::thread::id test_thread_ = std::this_thread::get_id();
  int status_ = 0;
  core::HeaderList headers_;
  std::string body_;
  int pieces_ = 0;
  std::optional<core::Outcome> outcome_;
  bool on_network_thread_ = false;
};

// Names are compared exactly, case included. The first match wins, and a missing header gives an
// empty string.
std::string header_value(const core::HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(NetworkLoopRaw, GetDeliversHeadBodyAndCompletion) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  network_loop.start({"GET", shared_sim().base_url() + "/__health", {}, ""}, observer);
  ASSERT_TRUE(observer->wait_end());
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kCompleted);
  EXPECT_EQ(observer->status(), 200);
  EXPECT_EQ(header_value(observer->headers(), "Content-Type"), "application/json");
  EXPECT_EQ(observer->body(), R"({"status":"ok"})");
  EXPECT_TRUE(observer->ended_on_network_thread());
}

TEST(NetworkLoopRaw, AnErrorStatusIsPassedOnAsIs) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  network_loop.start({"POST",
                      shared_sim().chat_url(),
                      {{"Content-Type", "application/json"}},
                      test_support::chat_body("sim?fault=status:429")},
                     observer);
  ASSERT_TRUE(observer->wait_end());
  // An HTTP error status is still a completed transfer; the outcome kind tells how the transfer
  // ended, not what the server answered.
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kCompleted);
  EXPECT_EQ(observer->status(), 429);
  EXPECT_EQ(header_value(observer->headers(), "retry-after"), "1");
  // The exact size ties this test to the simulator's 429 reply: rewording that body changes the
  // number.
  EXPECT_EQ(observer->body().size(), 301u);
}

TEST(NetworkLoopRaw, BuilderErrorsEndOnTheNetworkThread) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  network_loop.start({"GET", "no url", {}, ""}, observer);
  ASSERT_TRUE(observer->wait_end());
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kBuilderError);
  EXPECT_EQ(observer->outcome().description, "builder error");
  EXPECT_TRUE(observer->ended_on_network_thread());
  // Read straight after on_end wakes the test, so the transfer must leave the count before on_end
  // is called.
  EXPECT_EQ(network_loop.active_count(), 0u);
}

TEST(NetworkLoopRaw, AbortStopsATransferWaitingForItsHead) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  const auto id = network_loop.start(
      {"POST", shared_sim().chat_url(), {}, test_support::chat_body("sim?fault=silent")}, observer);
  // No callback marks the wait for a head, so a pause gives the request time to get under way.
  std::this_thread::sleep_for(100ms);
  network_loop.abort(id);
  ASSERT_TRUE(observer->wait_end(2s));
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kAborted);
  EXPECT_EQ(network_loop.active_count(), 0u);
  network_loop.abort(id);  // an id that has ended is ignored
}

TEST(NetworkLoopRaw, AnObserverMayDeclineAnAbort) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  observer->accept_aborts = false;
  const auto id = network_loop.start(
      {"POST", shared_sim().chat_url(), {}, test_support::chat_body("sim?tps=200&ttft=0&len=40")},
      observer);
  // Waiting for the head puts the abort after the response has begun.
  ASSERT_TRUE(observer->wait_head());
  network_loop.abort(id);
  ASSERT_TRUE(observer->wait_end());
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kCompleted);
  // The [DONE] marker closes the stream, so finding it shows the body ran on past the declined
  // abort.
  EXPECT_NE(observer->body().find("[DONE]"), std::string::npos);
}

TEST(NetworkLoopRaw, DecliningABodyPieceStopsTheTransfer) {
  core::NetworkLoop network_loop;
  auto observer = std::make_shared<RecordingObserver>();
  observer->stop_after_first_piece = true;
  network_loop.start(
      {"POST", shared_sim().chat_url(), {}, test_support::chat_body("sim?tps=50&ttft=0&len=100")},
      observer);
  ASSERT_TRUE(observer->wait_end(5s));
  // Returning false from on_body ends in the same outcome as an accepted abort(id).
  EXPECT_EQ(observer->outcome().kind, core::OutcomeKind::kAborted);
  EXPECT_EQ(observer->pieces(), 1);
}

TEST(NetworkLoopRaw, DestroyingTheLoopEndsEveryTransferWithShutdown) {
  auto silent = std::make_shared<RecordingObserver>();
  auto queued = std::make_shared<RecordingObserver>();
  {
    core::NetworkLoop network_loop;
    network_loop.start(
        {"POST", shared_sim().chat_url(), {}, test_support::chat_body("sim?fault=silent")}, silent);
    std::this_thread::sleep_for(50ms);
    network_loop.start({"GET", shared_sim().base_url() + "/__health", {}, ""}, queued);
  }
  // With no time to wait, this passes only if the destructor delivered on_end before returning.
  ASSERT_TRUE(silent->wait_end(0ms));
  EXPECT_EQ(silent->outcome().kind, core::OutcomeKind::kShutdown);
  // Only the end is checked here, since the short request may or may not finish before the loop
  // goes.
  ASSERT_TRUE(queued->wait_end(0ms));
}

}  // namespace
