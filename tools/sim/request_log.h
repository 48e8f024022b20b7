// The last requests the simulator received, so tests can check exactly what a client sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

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
};

class RequestLog {
 public:
  explicit RequestLog(std::size_t capacity = 200) : capacity_(capacity) {}

  void add(RecordedRequest request);
  void clear();
  // [{"id","method","target","path","headers":[{"name","value"}],"body"}], oldest first.
  nlohmann::ordered_json to_json() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::uint64_t next_id_ = 1;
  std::deque<RecordedRequest> requests_;
};

}  // namespace sim
