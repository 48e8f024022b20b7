/*
 * Keeps a bounded, mutex-guarded list of received requests. add() stores an entry and hands back
 * its id, end() later uses that id to note how the answer went, and to_json() copies the list out
 * under the same lock, so handler threads can call them at once.
 */
#include "request_log.h"

namespace sim {

std::uint64_t RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  request.id = id;
  requests_.push_back(std::move(request));
  while (requests_.size() > capacity_) requests_.pop_front();
  return id;
}

void RequestLog::end(std::uint64_t id, std::string_view outcome) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  for (auto& request : requests_) {
    // The first outcome stays; later ones for the same id change nothing.
    if (request.id != id || request.outcome) continue;
    request.outcome = std::string(outcome);
    request.ended_after_ms =
        std::chrono::duration<double, std::milli>(now - request.received).count();
    return;
  }
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  // next_id_ is left alone, so a late end() for a cleared request matches nothing instead of a
  // newer entry.
  requests_.clear();
}

nlohmann::ordered_json RequestLog::to_json() const {
  std::lock_guard lock(mutex_);
  auto list = nlohmann::ordered_json::array();
  for (const auto& request : requests_) {
    auto headers = nlohmann::ordered_json::array();
    for (const auto& [name, value] : request.headers) {
      headers.push_back({{"name", name}, {"value", value}});
    }
    nlohmann::ordered_json end = nullptr;
    if (request.outcome) {
      end = {{"outcome", *request.outcome}, {"afterMs", request.ended_after_ms}};
    }
    list.push_back({{"id", request.id},
                    {"method", request.method},
                    {"target", request.target},
                    {"path", request.path},
                    {"headers", std::move(headers)},
                    {"body", request.body},
                    {"end", std::move(end)}});
  }
  return list;
}

}  // namespace sim
