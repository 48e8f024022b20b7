/*
 * Turns a request path into a decompressed asset with its media type. The path is cut at the
 * query, decoded and expanded into candidate keys, and the first key found in the embedded set is
 * decompressed. The media type then comes from the key that was found, not from the request, so
 * "/about" answered by "/about.html" is served as HTML.
 */
#include "asset_resolver.h"

#include <array>
#include <cctype>
#include <utility>

namespace velmora::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys have exactly one "/" between components and a leading "/".
std::string normalize_slashes(std::string_view path) {
  // Starting with "/" supplies the leading separator and absorbs those in the input: "a//b/"
  // becomes "/a/b/". Dot segments are left as they are.
  std::string out = "/";
  for (char c : path) {
    if (c == '/' && out.back() == '/') continue;
    out += c;
  }
  return out;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a final "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Skipping the digits means decoded output is not scanned again: "%2541" yields "%41", not
        // "A".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> resolve_key(std::string_view request_path,
                                       const std::function<bool(std::string_view)>& exists) {
  // The cut comes before decoding, so an encoded "%3F" stays part of the path instead of starting
  // a query.
  const std::size_t path_end = request_path.find_first_of("?#");
  std::string remainder = percent_decode(request_path.substr(0, path_end));
  if (!remainder.empty() && remainder.front() == '/') remainder.erase(0, 1);
  if (remainder.empty()) remainder = "index.html";

  // Order sets the priority. For "docs/" the keys are "/docs/", "/docs/.html", "/docs/index.html"
  // and finally the root document, which also answers unknown paths.
  const std::array<std::string, 4> candidates = {
      normalize_slashes(remainder),
      normalize_slashes(remainder + ".html"),
      normalize_slashes(remainder + "/index.html"),
      std::string("/index.html"),
  };
  for (const std::string& key : candidates) {
    if (exists(key)) return key;
  }
  return std::nullopt;
}

const Asset* resolve(std::string_view request_path) {
  const std::optional<std::string> key =
      resolve_key(request_path, [](std::string_view k) { return find_asset(k) != nullptr; });
  return key ? find_asset(*key) : nullptr;
}

std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".json", "application/json"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/dir.v2/noext" has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = lowercase(path.substr(dot));
    for (const auto& [ext, type] : kTypes) {
      if (extension == ext) return type;
    }
  }
  return "application/octet-stream";
}

LoadResult load(std::string_view request_path) {
  LoadResult result;
  const Asset* asset = resolve(request_path);
  // The default error, not_found, is what the caller receives here.
  if (asset == nullptr) return result;
  std::optional<std::string> bytes = decompress(*asset);
  if (!bytes) {
    result.error = LoadError::corrupt;
    return result;
  }
  result.asset =
      ServedAsset{std::string(asset->path), media_type_for(asset->path), std::move(*bytes)};
  return result;
}

}  // namespace velmora::assets
