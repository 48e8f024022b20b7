/*
 * Keeps timed cancellation requests by key; public methods take the lock and sweep_stale relies on
 * its caller holding it.
 */
#include "core/app_state.h"

#include <algorithm>

namespace core {

void AppState::request(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  requested_.insert_or_assign(key, now);
  // The entry just stored has age zero, so this sweep cannot drop it.
  if (requested_.size() >= sweep_at_size_) sweep_stale(now);
}

void AppState::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  requested_.erase(key);
}

bool AppState::take(const std::string& key) {
  std::lock_guard lock(mutex_);
  return requested_.erase(key) > 0;
}

bool AppState::take_at_start(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = requested_.find(key);
  if (found == requested_.end()) return false;
  // A request exactly kStaleAfter old is already stale, matching the sweep's test.
  const bool fresh = now - found->second < kStaleAfter;
  requested_.erase(found);
  return fresh;
}

bool AppState::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return requested_.contains(key);
}

std::size_t AppState::size() const {
  std::lock_guard lock(mutex_);
  return requested_.size();
}

void AppState::sweep_stale(Clock::time_point now) {
  std::erase_if(requested_, [now](const auto& entry) { return now - entry.second >= kStaleAfter; });
  // With 300 entries left the next sweep comes at 600; with 40 left, at 256.
  sweep_at_size_ = std::max(kFirstSweepSize, requested_.size() * 2);
}

}  // namespace core
