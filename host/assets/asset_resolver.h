// How a requested path selects a file of the asset set, and the media type it is served with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "asset_set.h"

namespace velmora::assets {

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The key that answers a request path (the path part of the request address, still
// percent-encoded; a query or fragment is ignored): the decoded path, then the path + ".html",
// then the path + "/index.html", then "/index.html" — the first key that `exists`.
std::optional<std::string> resolve_key(std::string_view request_path,
                                       const std::function<bool(std::string_view)>& exists);

// resolve_key over the embedded set.
const Asset* resolve(std::string_view request_path);

// The media type for a key, by its extension.
std::string_view media_type_for(std::string_view path);

struct ServedAsset {
  std::string path;  // the key that was found
  std::string_view media_type;
  std::string bytes;  // decompressed
};

enum class LoadError { not_found, corrupt };

struct LoadResult {
  std::optional<ServedAsset> asset;
  LoadError error = LoadError::not_found;  // meaningful only when `asset` is empty
};

// Resolve and decompress in one step, as every request does.
LoadResult load(std::string_view request_path);

}  // namespace velmora::assets
