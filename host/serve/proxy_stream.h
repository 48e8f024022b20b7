// Carries one upstream response from the network thread to the server thread that answers the
// page: the head first, then body pieces as they arrive, then the end. The network thread never
// waits here; the server thread waits for the next thing to forward.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "core/transfer_observer.h"

namespace velmora::serve {

class ProxyStream final : public core::TransferObserver {
 public:
  struct Head {
    int status = 0;
    std::optional<std::string> content_type;
  };
  // What the server thread gets next.
  struct Piece {
    std::string bytes;  // everything that arrived since the last call
  };
  struct End {
    core::Outcome outcome;
  };
  struct Stopped {};  // `stopping` turned true while waiting
  struct TimedOut {};

  // Upstream pieces not yet sent to a page that reads slowly; beyond this the transfer stops.
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;

  using StopCheck = std::function<bool()>;

  // Waits for the response head, or the end when the transfer failed before one, at most
  // `limit`. (A page that gives up while waiting goes unnoticed until the head arrives: the
  // limit keeps a silent upstream from holding a server thread for ever.)
  std::variant<Head, End, Stopped, TimedOut> wait_for_head(
      const StopCheck& stopping, std::chrono::steady_clock::duration limit);
  // Waits for body bytes or the end. Bytes queued before the end are handed out first.
  std::variant<Piece, End, Stopped> wait_for_body(const StopCheck& stopping);
  // The page went away: later body pieces stop the transfer.
  void detach();

  void on_head(int status, core::HeaderList headers) override;
  bool on_body(std::string_view bytes) override;
  void on_end(const core::Outcome& outcome) override;

 private:
  // How often a waiting server thread looks at `stopping`.
  static constexpr std::chrono::milliseconds kStopPoll{100};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Head> head_;
  std::string queued_;
  std::optional<core::Outcome> end_;
  bool detached_ = false;
};

}  // namespace velmora::serve
