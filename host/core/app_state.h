// The set of stream keys whose cancellation was asked for and not yet acted on.
//
// One mutex guards one hash table and is held for a single table operation only; no other lock
// is ever taken while it is held. Each request carries the time it was made so that a request
// which reaches the host before its stream starts can still be honoured, while one that is old
// when a stream with the same key starts is treated as stale and cleared.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace core {

class AppState {
 public:
  using Clock = std::chrono::steady_clock;
  // A request older than this when its stream starts is left over from an earlier stream.
  static constexpr Clock::duration kStaleAfter = std::chrono::seconds(10);

  // Records a cancellation request for `key`; asking again refreshes its time.
  void request(const std::string& key, Clock::time_point now = Clock::now());
  // Removes any request for `key`.
  void clear(const std::string& key);
  // Removes the request for `key` and reports whether there was one.
  bool take(const std::string& key);
  // At the start of a stream: removes any request for `key` and reports whether it was fresh
  // (younger than kStaleAfter), that is, whether the new stream must stop at once.
  bool take_at_start(const std::string& key, Clock::time_point now = Clock::now());

  bool contains(const std::string& key) const;
  std::size_t size() const;

 private:
  // Requests that are never taken (a cancel for a stream that already ended) are dropped once
  // stale, checked whenever the table has doubled since the last sweep, so it stays bounded.
  void sweep_stale(Clock::time_point now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> requested_;
  std::size_t sweep_at_size_ = kFirstSweepSize;
  static constexpr std::size_t kFirstSweepSize = 256;
};

}  // namespace core
