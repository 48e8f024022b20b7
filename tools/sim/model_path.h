// A model id carried in the URL path, where redirects put it: "/__model/<base64url id>/<path>".
// Base64url needs no percent-encoding, so the id survives clients that decode a Location.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The path `path` prefixed with the model segment; an existing model segment is replaced.
std::string path_with_model(std::string_view model_id, std::string_view path);

// The model id of a path that starts with a model segment.
std::optional<std::string> model_in_path(std::string_view path);

}  // namespace sim
