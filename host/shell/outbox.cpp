/*
 * Both pushes build an Outgoing and meet in one locked append, while take moves items out under
 * the same mutex, so the queue and drain_pending_ change together.
 */
#include "outbox.h"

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

std::size_t Outbox::size_of(const Outgoing& item) {
  return item.kind == Outgoing::Kind::event
             ? item.event.name.size() + item.event.payload_json.size()
             : item.reply.reply_json.size();
}

Outbox::Batch Outbox::take(std::size_t byte_limit) {
  Batch batch;
  std::lock_guard lock(mutex_);
  std::size_t bytes = 0;
  while (!items_.empty()) {
    const std::size_t size = size_of(items_.front());
    // The test is strict, so a batch may fill the limit exactly: with a limit of 10 and sizes 6, 4
    // and 1, the first batch takes 6 and 4 and leaves 1.
    if (!batch.items.empty() && bytes + size > byte_limit) break;
    bytes += size;
    batch.items.push_back(std::move(items_.front()));
    items_.pop_front();
  }
  batch.more = !items_.empty();
  if (!batch.more) drain_pending_ = false;
  return batch;
}

}  // namespace shell
