#include "request_log.h"

namespace sim {

void RequestLog::add(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  request.id = next_id_++;
  requests_.push_back(std::move(request));
  while (requests_.size() > capacity_) requests_.pop_front();
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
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
    list.push_back({{"id", request.id},
                    {"method", request.method},
                    {"target", request.target},
                    {"path", request.path},
                    {"headers", std::move(headers)},
                    {"body", request.body}});
  }
  return list;
}

}  // namespace sim
