/*
 * Funnels work from other threads through a locked queue to one thread that drives libcurl. start,
 * abort and abort_after push an op and wake the loop; a round of run() applies the ops, asks
 * overdue aborts, reports finished transfers, then waits for a ready socket or the nearest
 * deadline. libcurl steers that wait through on_socket and on_timer. Transfers in the table leave
 * it through end_transfer, whether finished, aborted or shut down. The table, the timeout and the
 * due aborts need no lock because the network thread alone touches them while it runs.
 */
#include "core/network_loop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/proxy_env.h"
#include "core/transfer.h"

namespace core {
namespace {

// The loop wakes at least this often even when nothing happens; work queued from other threads
// and ready sockets wake it at once.
constexpr int kIdleWakeMilliseconds = 1000;

}  // namespace

NetworkLoop::NetworkLoop() : multi_(curl_multi_init()) {
  if (!multi_) throw std::runtime_error("libcurl multi handle could not be created");
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &NetworkLoop::on_socket);
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &NetworkLoop::on_timer);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  thread_ = std::thread([this] { run(); });
}

NetworkLoop::~NetworkLoop() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  sockets_.wake();
  thread_.join();
  // Every transfer is gone; the multi handle may still call back while it is freed, after the
  // members those callbacks touch.
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
}

TransferId NetworkLoop::start(TransferRequest request, std::shared_ptr<TransferObserver> observer) {
  const TransferId id = next_id_.fetch_add(1, std::memory_order_relaxed);
  // Counted before the op is queued; otherwise the network thread could end the transfer and
  // subtract first, wrapping the unsigned count.
  active_.fetch_add(1, std::memory_order_relaxed);
  // The environment is read here, on the caller's thread, never on the network thread.
  auto explicit_proxy = explicit_http_proxy(request.url);
  queue(StartOp{id, std::move(request), std::move(explicit_proxy), std::move(observer)});
  // The network thread may already have called the observer by now. LlmStreams::stream holds its
  // registry lock across this call, so the removal in on_end waits until the id is registered.
  return id;
}

void NetworkLoop::abort(TransferId id) { queue(AbortOp{id, std::nullopt}); }

void NetworkLoop::abort_after(TransferId id, std::chrono::milliseconds delay) {
  // The deadline is fixed at the call, so time spent in the queue counts towards the delay.
  queue(AbortOp{id, std::chrono::steady_clock::now() + delay});
}

void NetworkLoop::queue(Op op) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(op));
  }
  sockets_.wake();
}

int NetworkLoop::on_socket(CURL*, curl_socket_t socket, int what, void* network_loop,
                           void*) noexcept {
  auto& sockets = static_cast<NetworkLoop*>(network_loop)->sockets_;
  if (what == CURL_POLL_REMOVE) {
    sockets.unwatch(socket);
  } else {
    sockets.watch(socket, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                  what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
  }
  return 0;
}

// Only notes the deadline; run() makes the timeout call later, since libcurl must not be
// re-entered from its own callback. A timeout of 0 is due at once, and wait_milliseconds then
// gives 0.
int NetworkLoop::on_timer(CURLM*, long timeout_ms, void* network_loop) noexcept {
  auto& timeout_at = static_cast<NetworkLoop*>(network_loop)->timeout_at_;
  if (timeout_ms < 0) {
    timeout_at.reset();
  } else {
    timeout_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

int NetworkLoop::wait_milliseconds() const {
  std::optional<std::chrono::steady_clock::time_point> next = timeout_at_;
  for (const auto& [due, id] : due_aborts_) {
    if (!next || due < *next) next = due;
  }
  if (!next) return kIdleWakeMilliseconds;
  // Rounded up so the loop does not wake just before the deadline and spin: 0.4 ms left waits 1
  // ms. A deadline already past clamps to 0, one 5 s away to 1000.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kIdleWakeMilliseconds));
}

void NetworkLoop::run() {
  std::vector<Op> ops;
  int running = 0;
  const auto hand_to_curl = [this, &running](const SocketWatch::Ready& ready) {
    const int events = (ready.read ? CURL_CSELECT_IN : 0) | (ready.write ? CURL_CSELECT_OUT : 0) |
                       (ready.error ? CURL_CSELECT_ERR : 0);
    curl_multi_socket_action(multi_.get(), ready.fd, events, &running);
  };
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      // Swapped out so the ops run without the lock: an observer may call start or abort, which
      // take the same mutex.
      ops.swap(queue_);
      if (stopping_) break;
    }
    for (Op& op : ops) apply(op);
    ops.clear();
    ask_due_aborts();
    finish_done_transfers();

    sockets_.wait(wait_milliseconds(), hand_to_curl);
    if (timeout_at_ && std::chrono::steady_clock::now() >= *timeout_at_) {
      // Cleared before the call, because libcurl may set its next timeout through on_timer during
      // it; clearing afterwards would lose that one.
      timeout_at_.reset();
      curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }
    finish_done_transfers();
  }
  end_all_for_shutdown(ops);
}

void NetworkLoop::apply(Op& op) {
  if (auto* start_op = std::get_if<StartOp>(&op)) {
    begin(*start_op);
    return;
  }
  const AbortOp& abort_op = std::get<AbortOp>(op);
  const TransferId id = abort_op.id;
  if (abort_op.due) {
    due_aborts_.emplace_back(*abort_op.due, id);
    return;
  }
  const auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  // The observer may refuse, and the transfer then runs on: LlmStreamObserver refuses while its
  // response head is outstanding.
  if (found->second->observer()->on_abort_requested()) {
    end_transfer(id, Outcome{OutcomeKind::kAborted, {}, {}});
  }
}

void NetworkLoop::ask_due_aborts() {
  if (due_aborts_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<TransferId> due;
  // Entries leave the list before their observers are asked, so one entry asks at most once,
  // whatever the answer. A delay of 0 is already due in the round that files it.
  std::erase_if(due_aborts_, [&](const auto& entry) {
    if (entry.first > now) return false;
    due.push_back(entry.second);
    return true;
  });
  for (const TransferId id : due) {
    const auto found = transfers_.find(id);
    if (found == transfers_.end()) continue;  // ended meanwhile
    if (found->second->observer()->on_abort_due()) {
      end_transfer(id, Outcome{OutcomeKind::kAborted, {}, {}});
    }
  }
}

void NetworkLoop::begin(StartOp& op) {
  op.observer->on_start();
  auto transfer = std::make_unique<Transfer>(op.id, std::move(op.request),
                                             std::move(op.explicit_proxy), op.observer);
  if (auto error = transfer->attach(multi_.get())) {
    // The transfer is not in the table yet, so end_transfer would not find it. The order is the
    // same as there: free, count down, then tell the observer.
    transfer.reset();
    active_.fetch_sub(1, std::memory_order_relaxed);
    op.observer->on_end(*error);
    return;
  }
  transfers_.emplace(op.id, std::move(transfer));
}

void NetworkLoop::finish_done_transfers() {
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &remaining)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    auto* transfer = static_cast<Transfer*>(owner);
    // Read the result before anything frees the message.
    const CURLcode code = message->data.result;
    const Outcome outcome = transfer->outcome_for(code);
    end_transfer(transfer->id(), outcome);
  }
}

void NetworkLoop::end_transfer(TransferId id, const Outcome& outcome) {
  const auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  // Keeps the observer alive past the erase, which frees the Transfer. The id is taken by value
  // for a like reason: the shutdown loop passes the key of the very entry erased here.
  const std::shared_ptr<TransferObserver> observer = found->second->observer();
  transfers_.erase(found);
  active_.fetch_sub(1, std::memory_order_relaxed);
  observer->on_end(outcome);
}

void NetworkLoop::end_all_for_shutdown(std::vector<Op>& unapplied) {
  {
    std::lock_guard lock(queue_mutex_);
    for (Op& op : queue_) unapplied.push_back(std::move(op));
    queue_.clear();
  }
  const Outcome shutdown{OutcomeKind::kShutdown, {}, {}};
  for (Op& op : unapplied) {
    // Starts not yet begun get on_end without on_start. Aborts are dropped, since the transfers
    // still running are ended below anyway.
    if (auto* start_op = std::get_if<StartOp>(&op)) {
      active_.fetch_sub(1, std::memory_order_relaxed);
      start_op->observer->on_end(shutdown);
    }
  }
  while (!transfers_.empty()) end_transfer(transfers_.begin()->first, shutdown);
}

}  // namespace core
