/*
 * Packs a model id into a URL path as one base64url segment and reads it back. path_with_model
 * strips a segment that is already there before adding its own, so repeated redirects don't stack
 * them.
 */
#include "model_path.h"

#include <array>
#include <cstdint>

namespace sim {
namespace {

constexpr std::string_view kPrefix = "/__model/";
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  // bits takes in 8 at a time and gives out 6: sim becomes c2lt. Used bits move up and out of the
  // word, and the mask hides those still there.
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

// Padding isn't accepted, as '=' is outside the alphabet; leftover bits are dropped.
std::optional<std::string> from_base64url(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The path without its model segment.
std::string_view rest_of(std::string_view path) {
  if (!path.starts_with(kPrefix)) return path;
  const auto end = path.find('/', kPrefix.size());
  return end == std::string_view::npos ? std::string_view{} : path.substr(end);
}

}  // namespace

std::string path_with_model(std::string_view model_id, std::string_view path) {
  return std::string(kPrefix) + base64url(model_id) + std::string(rest_of(path));
}

std::optional<std::string> model_in_path(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  // Without a second slash the count stays huge and substr stops at the end of path.
  const auto segment = path.substr(kPrefix.size(), path.find('/', kPrefix.size()) - kPrefix.size());
  return from_base64url(segment);
}

}  // namespace sim
