// What the stream pool is asked to do and how a transfer ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

using Header = std::pair<std::string, std::string>;
using HeaderList = std::vector<Header>;
using TransferId = std::uint64_t;

// One HTTP request. Headers are sent in this order, exactly as given; the host adds none of its
// own beyond what HTTP/1.1 framing needs (Host, Content-Length).
struct TransferRequest {
  std::string method = "POST";
  std::string url;
  HeaderList headers;
  std::string body;
};

enum class OutcomeKind {
  kCompleted,      // the body ended normally
  kAborted,        // stopped on request (an abort, or an observer declining a body piece)
  kShutdown,       // the pool is being destroyed; nothing more should be reported
  kBuilderError,   // the request could not be built; it never reached the network
  kSendError,      // no final response head arrived (resolution, connect, TLS, I/O, closed)
  kRedirectError,  // a redirect could not be followed (too many in a row, bad target)
  kBodyError,      // the body failed after the final response head
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kCompleted;
  // The client's one-line description for the error kinds, e.g. "builder error" or
  // "error sending request for url (http://…)"; empty otherwise.
  std::string description;
  // libcurl's own message, for diagnostics only; never shown to the user.
  std::string detail;

  bool is_error() const {
    return kind != OutcomeKind::kCompleted && kind != OutcomeKind::kAborted &&
           kind != OutcomeKind::kShutdown;
  }
};

// The description texts of the error kinds.
Outcome builder_error();
Outcome builder_error_for(std::string_view url);
Outcome send_error_for(std::string_view url, std::string detail);
Outcome redirect_error_for(std::string_view url, std::string detail);
Outcome body_error(std::string detail);

}  // namespace core
