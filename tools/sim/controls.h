// What a request's model id asks the simulator to do: speed, answer shape and faults.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corpus.h"

namespace sim {

// Size of the body sent with a status fault.
enum class ErrorBodySize {
  Empty,     // no body (always for 1xx, 204, 304)
  Short,     // a short provider-shaped error object
  Exact301,  // exactly 301 bytes, one more than a 300-byte cut keeps
  Long,      // 1200 bytes
  Split300,  // a 3-byte character on bytes 298..300 (0-based), across a 300-byte cut
};

struct StatusFault {
  int code = 500;
  ErrorBodySize body = ErrorBodySize::Long;
};

struct RedirectFault {
  int code = 302;
  bool loop = false;  // loop: always back to itself; otherwise once, to the working endpoint
};

// Ends the body early after `at_byte` body bytes (the middle of the body when not given).
enum class CutKind { Reset, Close };
struct CutFault {
  CutKind kind = CutKind::Reset;
  std::optional<std::size_t> at_byte;
};

struct StallFault {
  double seconds = 0;
  std::optional<std::size_t> at_byte;
};

struct Controls {
  double tokens_per_second = 60;  // 0: no pacing at all
  int ttft_ms = 200;
  std::size_t chunk_tokens = 2;
  std::size_t length_tokens = 200;
  AnswerKind kind = AnswerKind::Plain;
  bool reasoning = false;
  std::size_t reasoning_tokens = 60;
  int gap_ms = 2;  // pause between the network writes of one split event
  // The output token count the usage reports carry instead of the estimate-shaped one, so a
  // client can tell a provider's count from its own estimate.
  std::optional<std::size_t> usage_tokens;
  // Rejects a body that has `stream_options` with status 400, as some compatible servers do.
  bool rejects_stream_options = false;

  // Faults that replace the answer.
  std::optional<StatusFault> status;
  std::optional<RedirectFault> redirect;
  bool close_before_head = false;
  bool not_http = false;  // answers bytes that are no HTTP response at all, then closes
  bool silent = false;
  // Faults that shape the answer's bytes.
  std::optional<CutFault> cut;
  std::optional<StallFault> stall;
  bool bad_utf8 = false;
  bool bytewise = false;
  bool split_chars = false;
  std::optional<std::size_t> long_line_bytes;
  // An error event in the middle of the answer ends the stream (status 200): the provider-shaped
  // error of each dialect in place of the rest of the text.
  bool error_event = false;
};

struct ControlsError {
  std::string message;
};

// Parses a model id. Ids that do not start with "sim" get the default controls, so any model
// name works against the simulator.
std::variant<Controls, ControlsError> parse_model_id(std::string_view model_id);

// The model id with its redirect faults removed: where a one-time redirect points.
std::string without_redirect_faults(std::string_view model_id);

}  // namespace sim
