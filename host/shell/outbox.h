// What the host sends into its pages: events and command replies, in the order they were
// produced. Any thread pushes; the main thread takes them in batches. One queue for both keeps
// a stream's last event ahead of the reply that ends its command.
//
// At most one drain is pending at a time: a push reports when the caller must schedule one, and
// taking the last item ends the pending drain under the same lock, so no item is ever left
// without a drain to deliver it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct OutgoingEvent {
  std::string name;
  std::string payload_json;
};

struct OutgoingReply {
  std::uint64_t reply_id;
  std::string reply_json;  // the reply text the page's bridge reads
};

struct Outgoing {
  enum class Kind { event, reply };
  Kind kind;
  OutgoingEvent event;  // when kind == event
  OutgoingReply reply;  // when kind == reply
};

class Outbox {
 public:
  // How many bytes of payloads one evaluation in the page delivers at most: everything that
  // waited one delivery interval (see DeliveryPace) for eight fast streams, with room to spare.
  // Counted in bytes, not items: what the page pays for a delivery is the text it parses, and a
  // cap on items cut eight fast streams of small pieces into several deliveries for no reason.
  static constexpr std::size_t kBatchBytes = 1024 * 1024;

  // Each push appends one item; true when no drain was pending, so the caller must schedule one.
  bool push_event(std::string_view name, std::string payload_json);
  bool push_reply(std::uint64_t reply_id, std::string reply_json);

  struct Batch {
    std::vector<Outgoing> items;
    bool more = false;  // items remain: the pending drain must run again
  };
  // Takes items in order while their payloads come to at most `byte_limit` bytes (always at
  // least one item, however long). When it empties the queue the drain is no longer pending,
  // and the next push asks for a new one.
  Batch take(std::size_t byte_limit = kBatchBytes);

  // The bytes an item counts for against the limit: its payload (or reply) and its name.
  static std::size_t size_of(const Outgoing& item);

 private:
  bool push(Outgoing item);

  std::mutex mutex_;
  std::deque<Outgoing> items_;
  bool drain_pending_ = false;
};

}  // namespace shell
