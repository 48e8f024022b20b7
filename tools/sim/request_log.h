// The last requests the simulator received, so tests can check exactly what a client sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connection.h"

namespace sim {

struct RecordedRequest {
  std::uint64_t id = 0;
  std::string method;
  std::string target;  // path and query as sent
  std::string path;
  HeaderLines headers;  // arrival order and spelling, duplicates kept
  std::string body;
  std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
  // How a played answer body ended ("complete", "client-closed", "cut", "server-stopped"), and
  // when, counted from the request's arrival; empty while it plays or when nothing was played.
  std::optional<std::string> outcome;
  double ended_after_ms = 0;
};

class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity = 200) : capacity_(capacity) {}

  // Returns the request's id.
  std::uint64_t add(RecordedRequest request);
  // Records how the answer body of request `id` ended; a request no longer listed is ignored.
  void end(std::uint64_t id, std::string_view outcome);
  void clear();
  // [{"id","method","target","path","headers":[{"name","value"}],"body",
  //   "end": null | {"outcome","afterMs"}}], oldest first.
  nlohmann::ordered_json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::uint64_t next_id_ = 1;
  std::deque<RecordedRequest> requests_;
};

}  // namespace sim
