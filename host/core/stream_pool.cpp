/*
 * Runs HTTP transfers on one background thread that drives a libcurl multi handle. Other threads
 * queue start and abort operations under a mutex and wake the loop, which takes the whole batch,
 * applies it, lets libcurl work and then reports what finished. The map of running transfers is
 * used by the loop thread alone and has no lock; the active count is atomic because callers raise
 * it and the loop lowers it. A started transfer ends with a single on_end call on the loop thread,
 * whether it completed, failed to attach, was aborted or met the shutdown.
 */
#include "core/stream_pool.h"

#include <stdexcept>

#include "core/proxy_env.h"
#include "core/transfer.h"

namespace core {
namespace {

// The loop wakes at least this often even when nothing happens; work queued from other threads
// wakes it at once.
constexpr int kPollIdleMilliseconds = 1000;

}  // namespace

StreamPool::StreamPool() : multi_(curl_multi_init()) {
  if (!multi_) throw std::runtime_error("libcurl multi handle could not be created");
  thread_ = std::thread([this] { run(); });
}

StreamPool::~StreamPool() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  // Without this wake-up the join below could sit out a poll of up to 1000 ms.
  curl_multi_wakeup(multi_.get());
  thread_.join();
}

TransferId StreamPool::start(TransferRequest request, std::shared_ptr<TransferObserver> observer) {
  const TransferId id = next_id_.fetch_add(1, std::memory_order_relaxed);
  active_.fetch_add(1, std::memory_order_relaxed);
  // The environment is read here, on the caller's thread, never on the network thread.
  auto explicit_proxy = explicit_http_proxy(request.url);
  queue(StartOp{id, std::move(request), std::move(explicit_proxy), std::move(observer)});
  return id;
}

void StreamPool::abort(TransferId id) { queue(AbortOp{id}); }

void StreamPool::queue(Op op) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(op));
  }
  curl_multi_wakeup(multi_.get());
}

void StreamPool::run() {
  std::vector<Op> ops;
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      ops.swap(queue_);
      // Operations swapped out in this round stay unapplied in ops, so the shutdown below still
      // answers their starts.
      if (stopping_) break;
    }
    for (Op& op : ops) apply(op);
    ops.clear();

    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    finish_done_transfers();
    // A wake-up sent before this call is not lost: libcurl then makes the next poll return at
    // once, so work queued since the swap above does not wait for the timeout.
    curl_multi_poll(multi_.get(), nullptr, 0, kPollIdleMilliseconds, nullptr);
  }
  end_all_for_shutdown(ops);
}

void StreamPool::apply(Op& op) {
  if (auto* start_op = std::get_if<StartOp>(&op)) {
    begin(*start_op);
    return;
  }
  const TransferId id = std::get<AbortOp>(op).id;
  const auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  if (found->second->observer()->on_abort_requested()) {
    end_transfer(id, Outcome{OutcomeKind::kAborted, {}, {}});
  }
}

void StreamPool::begin(StartOp& op) {
  auto transfer = std::make_unique<Transfer>(op.id, std::move(op.request),
                                             std::move(op.explicit_proxy), op.observer);
  // On failure the transfer never enters the map, so end_transfer could not find it; the count is
  // lowered and the observer told here instead.
  if (auto error = transfer->attach(multi_.get())) {
    transfer.reset();
    active_.fetch_sub(1, std::memory_order_relaxed);
    op.observer->on_end(*error);
    return;
  }
  transfers_.emplace(op.id, std::move(transfer));
}

void StreamPool::finish_done_transfers() {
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

void StreamPool::end_transfer(TransferId id, const Outcome& outcome) {
  const auto found = transfers_.find(id);
  if (found == transfers_.end()) return;
  // This copy keeps the observer alive after the erase destroys the transfer; the entry is gone
  // and the count lowered before on_end runs.
  const std::shared_ptr<TransferObserver> observer = found->second->observer();
  transfers_.erase(found);
  active_.fetch_sub(1, std::memory_order_relaxed);
  observer->on_end(outcome);
}

void StreamPool::end_all_for_shutdown(std::vector<Op>& unapplied) {
  {
    std::lock_guard lock(queue_mutex_);
    for (Op& op : queue_) unapplied.push_back(std::move(op));
    queue_.clear();
  }
  const Outcome shutdown{OutcomeKind::kShutdown, {}, {}};
  for (Op& op : unapplied) {
    if (auto* start_op = std::get_if<StartOp>(&op)) {
      active_.fetch_sub(1, std::memory_order_relaxed);
      start_op->observer->on_end(shutdown);
    }
  }
  while (!transfers_.empty()) end_transfer(transfers_.begin()->first, shutdown);
}

}  // namespace core
