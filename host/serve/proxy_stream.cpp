/*
 * Hands a response over between two threads through one mutex and one condition variable. The on_
 * methods store the head, body bytes and outcome and wake the waiter; the reader calls
 * wait_for_head() first, then wait_for_body() until it returns End.
 */
#include "proxy_stream.h"

#include <cctype>
#include <utility>

namespace velmora::serve {
namespace {

bool is_content_type(std::string_view name) {
  constexpr std::string_view kName = "content-type";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  }
  return true;
}

}  // namespace

std::variant<ProxyStream::Head, ProxyStream::End, ProxyStream::Stopped, ProxyStream::TimedOut>
ProxyStream::wait_for_head(const StopCheck& stopping, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  while (!head_ && !end_) {
    if (stopping()) return Stopped{};
    if (std::chrono::steady_clock::now() >= deadline) return TimedOut{};
    // Nothing here signals changed_ when stopping turns true, so the wait is cut into short turns.
    // The deadline can therefore be passed by about one kStopPoll.
    changed_.wait_for(lock, kStopPoll);
  }
  // The head wins when the transfer has already ended too; wait_for_body() reports that end later.
  if (head_) return *head_;
  return End{*end_};
}

std::variant<ProxyStream::Piece, ProxyStream::End, ProxyStream::Stopped> ProxyStream::wait_for_body(
    const StopCheck& stopping) {
  std::unique_lock lock(mutex_);
  while (queued_.empty() && !end_) {
    if (stopping()) return Stopped{};
    changed_.wait_for(lock, kStopPoll);
  }
  // Taking the bytes leaves queued_ empty, which makes room again under kMaxQueuedBytes.
  if (!queued_.empty()) return Piece{std::exchange(queued_, {})};
  return End{*end_};
}

void ProxyStream::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  queued_.clear();
}

void ProxyStream::on_head(int status, core::HeaderList headers) {
  // Moves only: nothing here allocates, so nothing can throw into the pool.
  Head head{status, std::nullopt};
  for (auto& [name, value] : headers) {
    if (is_content_type(name)) {
      head.content_type = std::move(value);
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    head_ = std::move(head);
  }
  changed_.notify_all();
}

bool ProxyStream::on_body(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    // Exactly kMaxQueuedBytes still fits. A piece that would go over is refused whole, and what
    // was queued before it stays readable.
    if (detached_ || queued_.size() + bytes.size() > kMaxQueuedBytes) return false;
    try {
      queued_.append(bytes);
    } catch (...) {  // out of memory: stop this transfer, nothing escapes into the pool
      return false;
    }
  }
  changed_.notify_all();
  return true;
}

void ProxyStream::on_end(const core::Outcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    try {
      end_ = outcome;
    } catch (...) {  // keep the kind; the texts could not be copied
      // end_ must be set even now, or a waiting reader would go on until stopped or timed out.
      end_.emplace();
      end_->kind = outcome.kind;
    }
  }
  changed_.notify_all();
}

}  // namespace velmora::serve
