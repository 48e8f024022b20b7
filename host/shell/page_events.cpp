/*
 * Keeps one page's listener ids by event name, and turns a run of events into JSON text and then
 * into a script call, leaving out events the page has no listener for.
 */
#include "page_events.h"

#include <nlohmann/json.hpp>

namespace shell {

void ListenerRegistry::add(std::string_view event, std::int64_t id) {
  auto found = listeners_.find(event);
  if (found == listeners_.end())
    found = listeners_.emplace(std::string(event), std::set<std::int64_t>{}).first;
  // The ids form a set, so adding the same one twice leaves one entry and a single remove() undoes
  // both.
  found->second.insert(id);
}

bool ListenerRegistry::remove(std::string_view event, std::int64_t id) {
  const auto found = listeners_.find(event);
  if (found == listeners_.end() || found->second.erase(id) == 0) return false;
  // has_listeners() looks only for the key, so an event must lose its entry together with its last
  // id.
  if (found->second.empty()) listeners_.erase(found);
  return true;
}

bool ListenerRegistry::has_listeners(std::string_view event) const {
  return listeners_.find(event) != listeners_.end();
}

std::string delivery_script(std::span<const OutgoingEvent> events,
                            const ListenerRegistry& listeners) {
  std::string batch = delivery_batch(events, listeners);
  if (batch.empty()) return {};
  std::string script;
  script.reserve(batch.size() + kDeliverFunction.size() + 16);
  script.append("window.").append(kDeliverFunction).append("(").append(batch).append(");");
  return script;
}

// With a listener for "a" alone, the events "a" with payload 1 and "b" with payload 2 give
// [["a",1]]. The size added up first only reserves memory.
std::string delivery_batch(std::span<const OutgoingEvent> events,
                           const ListenerRegistry& listeners) {
  std::size_t size = 0;
  for (const OutgoingEvent& event : events)
    size += event.name.size() + event.payload_json.size() + 8;
  std::string script;
  script.reserve(size + 8);
  script.push_back('[');
  bool first = true;
  for (const OutgoingEvent& event : events) {
    if (!listeners.has_listeners(event.name)) continue;
    if (!first) script.push_back(',');
    first = false;
    script.push_back('[');
    script.append(
        nlohmann::json(event.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    script.push_back(',');
    script.append(event.payload_json.empty() ? std::string_view("null") : event.payload_json);
    script.push_back(']');
  }
  if (first) return {};
  script.push_back(']');
  return script;
}

}  // namespace shell
