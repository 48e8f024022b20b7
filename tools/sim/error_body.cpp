/*
 * Builds JSON error bodies and sets their byte size by padding the message inside them.
 * sized_error_body first has the caller's shape wrap a marker, to measure the bytes before and
 * after the message, then fills the rest by repeating the status text. shape therefore has to give
 * the same surroundings on both calls.
 */
#include "error_body.h"

#include "sse.h"

namespace sim {
namespace {

constexpr std::string_view kMarker = "@@message@@";

// text must not be empty, or the loop wouldn't end.
std::string repeated_to(std::string_view text, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += text;
  out.resize(bytes);
  return out;
}

std::size_t target_size(ErrorBodySize size) {
  switch (size) {
    case ErrorBodySize::Exact301:
      return 301;
    case ErrorBodySize::Long:
      return 1200;
    case ErrorBodySize::Empty:
    case ErrorBodySize::Short:
    case ErrorBodySize::Split300:
      break;
  }
  return 0;
}

}  // namespace

std::string error_message(int status) {
  switch (status) {
    case 400:
      return "Invalid request (simulated).";
    case 401:
      return "Incorrect API key provided (simulated). You can find your API key in your account "
             "settings.";
    case 403:
      return "You are not allowed to use this model (simulated).";
    case 404:
      return "The model does not exist (simulated).";
    case 429:
      return "Rate limit reached for requests (simulated). Please try again in 1s.";
    case 529:
      return "Overloaded (simulated).";
    default:
      break;
  }
  if (status >= 500) return "The server had an error while processing your request (simulated).";
  return "Simulated status " + std::to_string(status) + ".";
}

std::string sized_error_body(
    int status, ErrorBodySize size,
    const std::function<nlohmann::ordered_json(const std::string&)>& shape) {
  if (size == ErrorBodySize::Empty) return {};
  const std::string message = error_message(status);
  if (size == ErrorBodySize::Short) return json_text(shape(message));

  const std::string frame = json_text(shape(std::string(kMarker)));
  const auto at = frame.find(kMarker);
  const std::string prefix = frame.substr(0, at);
  const std::string suffix = frame.substr(at + kMarker.size());
  const std::string filler = message + " ";

  std::string padded;
  if (size == ErrorBodySize::Split300) {
    // ASCII up to byte 298, then four 3-byte characters, then some ASCII before the object ends.
    static constexpr std::string_view kWide = "请求过多";
    constexpr std::size_t kWideAt = 298;
    // With a 21-byte prefix this gives 277 filler bytes, so the first wide character takes bytes
    // 298 to 300.
    padded = repeated_to(filler, kWideAt - prefix.size());
    padded += kWide;
    padded += " Please slow down.";
  } else {
    // The unsigned subtraction needs a frame shorter than the target. If prefix and suffix take 80
    // bytes, an Exact301 body gets 221 bytes of message.
    padded = repeated_to(filler, target_size(size) - prefix.size() - suffix.size());
  }
  return json_text(shape(padded));
}

}  // namespace sim
