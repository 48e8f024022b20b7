// Provider-shaped error bodies of exact sizes, for the status faults.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "controls.h"

namespace sim {

// The human text a provider would put in an error of this status.
std::string error_message(int status);

// Builds `shape(message)` and stretches the message so the whole body has the size asked for.
// The message is padded with ASCII only, so no JSON escaping changes the count; Split300 puts a
// 3-byte character on bytes 298..300.
std::string sized_error_body(
    int status, ErrorBodySize size,
    const std::function<nlohmann::ordered_json(const std::string&)>& shape);

}  // namespace sim
