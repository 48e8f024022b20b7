#include "core/llm_stream.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/error_text.h"
#include "core/transfer_observer.h"
#include "core/utf8.h"

namespace core {

// The transfers running for each key, so that a cancel can wake them. Its mutex is never held
// while the AppState lock is wanted by another path in the opposite order: AppState's lock is
// innermost everywhere.
class StreamRegistry {
 public:
  std::mutex mutex;
  std::unordered_multimap<std::string, std::pair<TransferId, const void*>> by_key;

  void remove(const std::string& key, const void* owner) {
    std::lock_guard lock(mutex);
    auto [first, last] = by_key.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second.second == owner) {
        by_key.erase(it);
        return;
      }
    }
  }
};

namespace {

enum class Phase { kAwaitingHead, kStreaming, kErrorStatus };

bool is_success(int status) { return status >= 200 && status <= 299; }

using StreamClock = std::chrono::steady_clock;

class LlmStreamObserver final : public TransferObserver {
 public:
  LlmStreamObserver(std::string key, const LlmRequest& request, std::shared_ptr<AppState> state,
                    std::shared_ptr<StreamRegistry> registry, StreamCallbacks callbacks)
      : key_(std::move(key)),
        state_(std::move(state)),
        registry_(std::move(registry)),
        callbacks_(std::move(callbacks)),
        started_(StreamClock::now()) {
    event_.round_id = request.round_id;
    event_.llm_id = request.llm_id;
  }

  // The stream's clock starts when the network thread takes the request up, so the wait in the
  // start queue (the host's, not the model's) is in no figure.
  void on_start() override { started_ = StreamClock::now(); }

  void on_head(int status, HeaderList /*headers*/) override {
    event_.head_ms = elapsed_ms();
    status_ = status;
    phase_ = is_success(status) ? Phase::kStreaming : Phase::kErrorStatus;
  }

  bool on_body(std::string_view bytes) override {
    try {
      if (phase_ == Phase::kErrorStatus) {
        error_body_.append(bytes);
        return true;
      }
      // A cancellation recorded since the last piece: this piece is not forwarded.
      if (state_->take(key_)) return false;
      // Stamped before anything else is done with the piece: this is when its bytes arrived.
      event_.at_ms = elapsed_ms();
      decoder_.decode(bytes, event_.data);
    } catch (...) {
      note_failure(std::current_exception());
      return false;
    }
    return deliver();
  }

  bool on_abort_requested() override {
    // An error status is still reported, also one whose head has not come yet: the stop waits
    // for the head until on_abort_due ends the wait.
    if (phase_ != Phase::kStreaming) return false;
    return state_->take(key_);
  }

  bool on_abort_due() override {
    if (phase_ == Phase::kErrorStatus) return false;  // the error is still reported
    return state_->take(key_);
  }

  void on_end(const Outcome& outcome) override {
    event_.at_ms = elapsed_ms();
    registry_->remove(key_, this);
    // The stream's key leaves the set with the stream, before anyone hears that it ended.
    const bool cancel_pending = state_->take(key_);
    finish(outcome, cancel_pending);
  }

  // For a stream stopped before it started: the done form and a null answer.
  void end_before_start() { send_done(); }

 private:
  double elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(StreamClock::now() - started_).count();
  }

  void finish(const Outcome& outcome, bool cancel_pending) {
    if (outcome.kind == OutcomeKind::kShutdown) return;  // closing: nothing is sent
    // A piece that could not be handed on ends the stream as failed, never as complete: the
    // answer the page holds is missing that piece.
    if (failure_) {
      send_error(stream_failed_text(*failure_));
      return;
    }
    switch (outcome.kind) {
      case OutcomeKind::kAborted:
        send_done();
        return;
      case OutcomeKind::kCompleted:
        if (phase_ == Phase::kErrorStatus) {
          send_error(http_status_text(status_, error_body_.text()));
          return;
        }
        // The last bytes of a split character go out stamped as the end.
        if (decoder_.finish(event_.data) && !deliver()) {
          send_error(stream_failed_text(*failure_));
          return;
        }
        send_done();
        return;
      default:
        break;
    }
    if (phase_ == Phase::kErrorStatus) {
      send_error(http_status_text(status_, {}));  // the error body could not be read
      return;
    }
    if (cancel_pending) {
      send_done();  // a cancellation that arrives with a failure wins
      return;
    }
    if (outcome.kind == OutcomeKind::kBodyError) {
      send_error(stream_failed_text(outcome.description));
    } else {
      send_error(request_failed_text(outcome.description));
    }
  }

  void send_done() {
    event_.data.clear();
    event_.done = true;
    event_.error.reset();
    if (!deliver()) {
      send_error(stream_failed_text(*failure_));
      return;
    }
    answer(common::Done{});
  }

  void send_error(std::string text) {
    event_.data.clear();
    event_.done = false;
    event_.error = std::move(text);
    deliver();  // the answer below carries the same text even if this event was lost
    answer(event_.error ? common::Status::failure(*event_.error) : common::Status(common::Done{}));
  }

  // Hands the current event on. Callbacks run on the network thread, inside libcurl's: an
  // exception must stop here, and it fails the stream (false) instead of ending it quietly.
  bool deliver() {
    try {
      callbacks_.on_event(event_);
      return true;
    } catch (...) {
      note_failure(std::current_exception());
      return false;
    }
  }

  void answer(const common::Status& finished) {
    try {
      callbacks_.on_finish(finished);
    } catch (...) {
      // Nothing is left to tell: the answer was the last thing this stream had to say.
      note_failure(std::current_exception());
    }
  }

  void note_failure(const std::exception_ptr& error) {
    if (failure_) return;  // the first failure is the one the page hears of
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    failure_ = "internal error (" + what + ")";
  }

  const std::string key_;
  const std::shared_ptr<AppState> state_;
  const std::shared_ptr<StreamRegistry> registry_;
  const StreamCallbacks callbacks_;
  ChunkEvent event_;  // reused for every event: the ids are copied once per stream
  Phase phase_ = Phase::kAwaitingHead;
  int status_ = 0;
  Utf8StreamDecoder decoder_;
  ErrorBodyPrefix error_body_;
  // The request's start on the stream's monotonic clock: every time the events carry counts
  // from here. Set when the stream is made (a stream stopped before it started ends at 0), then
  // again when the network thread starts the transfer.
  StreamClock::time_point started_;
  std::optional<std::string> failure_;  // why the stream could not go on, once it could not
};

}  // namespace

std::string stream_key(std::string_view round_id, std::string_view llm_id) {
  std::string key;
  key.reserve(round_id.size() + 1 + llm_id.size());
  key.append(round_id).append("-").append(llm_id);
  return key;
}

LlmStreams::LlmStreams(NetworkLoop& network_loop, std::shared_ptr<AppState> state)
    : network_loop_(network_loop),
      state_(std::move(state)),
      registry_(std::make_shared<StreamRegistry>()) {}

LlmStreams::~LlmStreams() = default;

void LlmStreams::stream(LlmRequest request, StreamCallbacks callbacks) {
  std::string key = stream_key(request.round_id, request.llm_id);
  auto observer =
      std::make_shared<LlmStreamObserver>(key, request, state_, registry_, std::move(callbacks));
  bool cancelled_before_start = false;
  {
    // Checking the key and registering the stream under one registry lock means a concurrent
    // cancel either is seen here or finds the stream registered and wakes it.
    std::lock_guard lock(registry_->mutex);
    cancelled_before_start = state_->take_at_start(key);
    if (!cancelled_before_start) {
      TransferRequest transfer{"POST", std::move(request.url), std::move(request.headers),
                               std::move(request.body)};
      const TransferId id = network_loop_.start(std::move(transfer), observer);
      registry_->by_key.emplace(std::move(key), std::make_pair(id, observer.get()));
    }
  }
  if (cancelled_before_start) observer->end_before_start();
}

void LlmStreams::cancel(const std::string& key, bool wait_for_head) {
  state_->request(key);
  std::lock_guard lock(registry_->mutex);
  auto [first, last] = registry_->by_key.equal_range(key);
  for (auto it = first; it != last; ++it) {
    network_loop_.abort(it->second.first);
    network_loop_.abort_after(it->second.first,
                              wait_for_head ? kHeadWaitAfterCancel : std::chrono::milliseconds{0});
  }
}

std::size_t LlmStreams::running() const {
  std::lock_guard lock(registry_->mutex);
  return registry_->by_key.size();
}

}  // namespace core
