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
