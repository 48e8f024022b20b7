/*
 * Queues events and replies from any thread in one locked deque and hands them out from the front
 * in batches, keeping track of whether a drain is still due.
 */
#include "outbox.h"

#include <algorithm>

namespace shell {

bool Outbox::push_event(std::string_view name, std::string payload_json) {
  return push({Outgoing::Kind::event, {std::string(name), std::move(payload_json)}, {}});
}

bool Outbox::push_reply(std::uint64_t reply_id, std::string reply_json) {
  return push({Outgoing::Kind::reply, {}, {reply_id, std::move(reply_json)}});
}

bool Outbox::push(Outgoing item) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(item));
  if (drain_pending_) return false;
  drain_pending_ = true;
  return true;
}

// With 700 items queued and the default limit, three calls take 300, 300 and 100, and only the
// third clears the flag.
Outbox::Batch Outbox::take(std::size_t limit) {
  Batch batch;
  std::lock_guard lock(mutex_);
  const std::size_t count = std::min(limit, items_.size());
  batch.items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch.items.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  batch.more = !items_.empty();
  if (!batch.more) drain_pending_ = false;
  return batch;
}

}  // namespace shell
