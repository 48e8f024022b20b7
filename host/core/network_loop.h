// Every HTTP transfer of the process runs on one libcurl multi handle driven by one network
// thread, so a hundred streams need no hundred blocked threads. Other threads only queue work
// (start, abort) under a short mutex and wake the loop; every observer callback runs on the
// network thread.
//
// The loop is event driven (curl_multi_socket_action): libcurl names the sockets to watch and
// its next timeout, and only sockets that are ready are handed back to it, so the cost of a wake
// does not grow with the number of open streams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/curl_handles.h"
#include "core/socket_watch.h"
#include "core/transfer_observer.h"
#include "core/transfer_types.h"

namespace core {

class Transfer;

class NetworkLoop {
 public:
  // Starts the network thread. Throws std::runtime_error when libcurl's multi handle cannot be
  // created (a start-up failure). Needs a live CurlGlobal.
  NetworkLoop();
  // Stops the network thread promptly and frees every transfer; observers of transfers still
  // running (or still queued) get on_end with kShutdown.
  ~NetworkLoop();
  NetworkLoop(const NetworkLoop&) = delete;
  NetworkLoop& operator=(const NetworkLoop&) = delete;

  // Queues a transfer and returns at once. Callable from any thread, also from an observer.
  TransferId start(TransferRequest request, std::shared_ptr<TransferObserver> observer);
  // Asks a transfer to stop: its observer's on_abort_requested decides. Unknown or finished ids
  // are ignored. Callable from any thread, also from an observer.
  void abort(TransferId id);
  // Asks again once `delay` has passed, through the observer's on_abort_due: an observer that
  // let an abort wait (for a response head that may still bring an error) ends the wait there.
  void abort_after(TransferId id, std::chrono::milliseconds delay);

  // Transfers started and not yet ended (queued ones included).
  std::size_t active_count() const { return active_.load(std::memory_order_relaxed); }

 private:
  struct StartOp {
    TransferId id;
    TransferRequest request;
    std::optional<std::string> explicit_proxy;
    std::shared_ptr<TransferObserver> observer;
  };
  struct AbortOp {
    TransferId id;
    std::optional<std::chrono::steady_clock::time_point> due;  // empty: ask now
  };
  using Op = std::variant<StartOp, AbortOp>;

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* network_loop,
                       void*) noexcept;
  static int on_timer(CURLM* multi, long timeout_ms, void* network_loop) noexcept;

  void run();
  // Milliseconds until libcurl's next timeout (-1: none), capped so the loop wakes now and then.
  int wait_milliseconds() const;
  void apply(Op& op);
  void begin(StartOp& op);
  void ask_due_aborts();
  void finish_done_transfers();
  // Takes the transfer out of the table, frees it (detaching it from the multi handle), then
  // tells its observer.
  void end_transfer(TransferId id, const Outcome& outcome);
  void end_all_for_shutdown(std::vector<Op>& unapplied);
  void queue(Op op);

  SocketWatch sockets_;
  MultiHandle multi_;
  std::atomic<TransferId> next_id_{1};
  std::atomic<std::size_t> active_{0};

  std::mutex queue_mutex_;
  std::vector<Op> queue_;  // guarded by queue_mutex_
  bool stopping_ = false;  // guarded by queue_mutex_

  // Network thread only.
  std::unordered_map<TransferId, std::unique_ptr<Transfer>> transfers_;
  std::optional<std::chrono::steady_clock::time_point> timeout_at_;  // libcurl's next timeout
  std::vector<std::pair<std::chrono::steady_clock::time_point, TransferId>> due_aborts_;

  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace core
