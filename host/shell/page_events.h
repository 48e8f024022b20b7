// The listeners one page document registered, and the script that hands a batch of events to
// that document. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "outbox.h"

namespace shell {

// The page-side function that receives a batch: an array of [event name, payload] pairs.
inline constexpr std::string_view kDeliverFunction = "__velmora_deliver__";

class ListenerRegistry {
 public:
  void add(std::string_view event, std::int64_t id);
  // True when the listener was registered.
  bool remove(std::string_view event, std::int64_t id);
  bool has_listeners(std::string_view event) const;
  // The document went away (reload or navigation): its listeners with it.
  void clear() { listeners_.clear(); }

 private:
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners_;
};

// A stream's pieces (read by the host from the provider's events) travel through the outbox as
// one fragment per body chunk, a JSON array:
//   [roundId, llmId, headMs, atMs, lines, item…]   a chunk's pieces (items as the reader makes
//   them) [roundId, llmId, headMs, atMs, done, error]    the stream's end (done true, or error a
//   text)
// A delivery packs every fragment of one stream into one record, the payload the page receives:
//   {"roundId":…,"llmId":…,"headMs":…,"lines":…,"chunks":[atMs,[item…],atMs,[item…]…],
//    "done":…,"error":…,"atMs":…}
// headMs is the latest head time given (null until one was), lines the chunks' data lines in
// all, done/error/atMs the end form when the stream ended in this delivery (else false, null and
// the last chunk's time). The page pays for one object per stream and delivery instead of one
// per chunk, and one handler call per listener instead of one per chunk. Another event between
// two fragments of a stream closes the stream's record: what follows it goes into a new one, so
// every event keeps its place relative to the others.
inline constexpr std::string_view kPackedStreamEvent = "stream-pieces";

// One script call delivering, in order, every event of `events` that the page listens to;
// empty when it listens to none of them. Payloads are JSON texts from the host and are placed
// in the script as they are (JSON is valid script source); names are quoted.
std::string delivery_script(std::span<const OutgoingEvent> events,
                            const ListenerRegistry& listeners);

// The batch itself, the JSON array of [name, payload] pairs delivery_script hands the page;
// empty when the page listens to none of the events.
std::string delivery_batch(std::span<const OutgoingEvent> events,
                           const ListenerRegistry& listeners);

}  // namespace shell
