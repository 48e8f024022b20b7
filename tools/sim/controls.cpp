/*
 * Turns a model id such as sim-fast?tps=20&fault=reset@50 into a Controls value, or into an error
 * text that says what was wrong. parse_model_id copies a preset, then hands the key=value pairs in
 * order to apply_parameter, which passes the entries of a fault list on to apply_fault. Both
 * change the same Controls in place, so a later tps replaces an earlier one. An empty string from
 * them means success, and the first error ends the parse. without_redirect_faults works on the
 * text of the id alone and shares just the splitting and joining helpers.
 */
#include "controls.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace sim {
namespace {

// A named preset. parse_model_id compares name with the part of the id before '?' and copies
// controls before changing them, so the table keeps its values.
struct Profile {
  std::string_view name;
  Controls controls;
};

// Fields without a parameter here keep the defaults of Controls: sim-think, for instance, gets its
// 60 reasoning tokens from there.
Controls profile(double tps, int ttft_ms, std::size_t chunk, std::size_t length,
                 AnswerKind kind = AnswerKind::Plain, bool reasoning = false) {
  Controls c;
  c.tokens_per_second = tps;
  c.ttft_ms = ttft_ms;
  c.chunk_tokens = chunk;
  c.length_tokens = length;
  c.kind = kind;
  c.reasoning = reasoning;
  return c;
}

// Speeds sit inside the UI's speed tiers: ultra > 80, fast 50-80, medium 25-50, slow <= 25.
const std::array<Profile, 9> kProfiles = {{
    {"sim", profile(60, 200, 2, 200)},
    {"sim-ultra", profile(150, 100, 3, 300)},
    {"sim-fast", profile(65, 200, 2, 250)},
    {"sim-medium", profile(35, 400, 2, 200)},
    {"sim-slow", profile(12, 900, 1, 120)},
    {"sim-instant", profile(0, 0, 4, 200)},
    {"sim-markdown", profile(90, 250, 3, 400, AnswerKind::Markdown)},
    {"sim-emoji", profile(40, 200, 1, 120, AnswerKind::Emoji)},
    {"sim-think", profile(60, 300, 2, 200, AnswerKind::Plain, true)},
}};

// Keeps empty pieces and returns at least one: "a,,b" gives a, an empty piece and b, and an empty
// text gives one empty piece. Callers may therefore read the first piece unchecked. The views
// point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it can't use, so ptr must have reached the end: 12
  // passes and 12ms doesn't.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  // from_chars accepts inf and nan for floating-point types. A nan would also pass the range test
  // in parse_in_range, because comparisons with it are false.
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// Both bounds are inclusive, and a value out of range looks the same to the caller as text that is
// no number.
template <typename Number>
std::optional<Number> parse_in_range(std::string_view text, Number min, Number max) {
  const auto value = parse_number<Number>(text);
  if (!value || *value < min || *value > max) return std::nullopt;
  return value;
}

// "name[:arg][@at]" -> its three parts.
struct FaultParts {
  std::string_view name;
  std::optional<std::string_view> arg;
  std::optional<std::string_view> at;
};

// The offset is cut off first, so that it doesn't end up in the argument: stall:5@200 gives at
// 200, then arg 5, then name stall. Only the first colon splits, so status:429:short keeps
// 429:short as its argument. A trailing '@' or ':' gives a part that is present but empty, which
// is not the same as an absent one.
FaultParts fault_parts(std::string_view text) {
  FaultParts parts;
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    parts.at = text.substr(at + 1);
    text = text.substr(0, at);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    parts.arg = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  parts.name = text;
  return parts;
}

std::optional<ErrorBodySize> parse_body_size(std::string_view text) {
  if (text == "empty") return ErrorBodySize::Empty;
  if (text == "short") return ErrorBodySize::Short;
  if (text == "301") return ErrorBodySize::Exact301;
  if (text == "long") return ErrorBodySize::Long;
  if (text == "split300") return ErrorBodySize::Split300;
  return std::nullopt;
}

// Used when a status fault names no body. status:429 gets 301 bytes, status:500 the long body, and
// 1xx, 204 and 304 get none because HTTP allows them no body.
ErrorBodySize default_body_size(int code) {
  if (code < 200 || code == 204 || code == 304) return ErrorBodySize::Empty;
  if (code == 429) return ErrorBodySize::Exact301;
  return ErrorBodySize::Long;
}

bool is_redirect_code(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

// Applies one fault; returns an error text, empty on success.
std::string apply_fault(std::string_view text, Controls& c) {
  const auto [name, arg, at] = fault_parts(text);
  std::optional<std::size_t> at_byte;
  if (at) {
    at_byte = parse_in_range<std::size_t>(*at, 0, kMaxBytes);
    if (!at_byte) return "bad byte offset in fault '" + std::string(text) + "'";
    if (name != "reset" && name != "close" && name != "stall") {
      return "fault '" + std::string(name) + "' takes no @offset";
    }
  }
  // Taking an argument doesn't mean needing one: status and stall fail without it, while longline
  // and the redirects have defaults.
  const bool takes_arg = name == "status" || name == "stall" || name == "longline" ||
                         name == "redirect" || name == "redirect-loop";
  if (arg && !takes_arg) return "fault '" + std::string(name) + "' takes no :argument";

  if (name == "status") {
    if (!arg) return "fault 'status' needs a code, e.g. status:429";
    const auto pieces = split(*arg, ':');
    const auto code = parse_in_range<int>(pieces[0], 100, 599);
    if (!code || pieces.size() > 2) return "bad status fault '" + std::string(text) + "'";
    StatusFault fault{*code, default_body_size(*code)};
    if (pieces.size() == 2) {
      const auto size = parse_body_size(pieces[1]);
      if (!size)
        return "bad status body '" + std::string(pieces[1]) +
               "' (empty, short, 301, long or split300)";
      fault.body = *size;
    }
    c.status = fault;
  } else if (name == "empty") {
    c.status = StatusFault{204, ErrorBodySize::Empty};
  } else if (name == "reset" || name == "close") {
    c.cut = CutFault{name == "reset" ? CutKind::Reset : CutKind::Close, at_byte};
  } else if (name == "stall") {
    // A missing argument and one outside 0 to 3600 both end as nullopt, so one message covers
    // both.
    const auto seconds = arg ? parse_in_range<double>(*arg, 0, 3600) : std::nullopt;
    if (!seconds) return "fault 'stall' needs seconds, e.g. stall:5 or stall:5@200";
    c.stall = StallFault{*seconds, at_byte};
  } else if (name == "nohead") {
    c.close_before_head = true;
  } else if (name == "nothttp") {
    c.not_http = true;
  } else if (name == "silent") {
    c.silent = true;
  } else if (name == "errorevent") {
    c.error_event = true;
  } else if (name == "badutf8") {
    c.bad_utf8 = true;
  } else if (name == "bytewise") {
    c.bytewise = true;
  } else if (name == "splitchars") {
    c.split_chars = true;
  } else if (name == "longline") {
    // Without an argument the line is 1 MiB (1 << 20 = 1,048,576 bytes); the most that can be
    // asked for is 64 MiB. bytes is empty only when a given argument failed, so the error text may
    // read *arg.
    const auto bytes =
        arg ? parse_in_range<std::size_t>(*arg, 1, std::size_t{64} << 20) : std::size_t{1} << 20;
    if (!bytes) return "bad longline size '" + std::string(*arg) + "'";
    c.long_line_bytes = *bytes;
  } else if (name == "redirect" || name == "redirect-loop") {
    const auto code = arg ? parse_number<int>(*arg) : 302;
    if (!code || !is_redirect_code(*code)) {
      return "bad redirect code in '" + std::string(text) + "' (301, 302, 303, 307 or 308)";
    }
    c.redirect = RedirectFault{*code, name == "redirect-loop"};
  } else {
    return "unknown fault '" + std::string(name) + "'";
  }
  return {};
}

std::optional<AnswerKind> parse_kind(std::string_view text) {
  if (text == "plain") return AnswerKind::Plain;
  if (text == "markdown") return AnswerKind::Markdown;
  if (text == "emoji") return AnswerKind::Emoji;
  return std::nullopt;
}

// Applies one key=value parameter; returns an error text, empty on success.
std::string apply_parameter(std::string_view key, std::string_view value, Controls& c) {
  const auto bad = [&] {
    return "bad value '" + std::string(value) + "' for '" + std::string(key) + "'";
  };
  if (key == "tps") {
    const auto v = parse_in_range<double>(value, 0, 1e6);
    if (!v) return bad();
    c.tokens_per_second = *v;
  } else if (key == "ttft") {
    const auto v = parse_in_range<int>(value, 0, 3'600'000);
    if (!v) return bad();
    c.ttft_ms = *v;
  } else if (key == "chunk") {
    const auto v = parse_in_range<std::size_t>(value, 1, 1'000'000);
    if (!v) return bad();
    c.chunk_tokens = *v;
  } else if (key == "len") {
    const auto v = parse_in_range<std::size_t>(value, 0, 10'000'000);
    if (!v) return bad();
    c.length_tokens = *v;
  } else if (key == "kind") {
    const auto v = parse_kind(value);
    if (!v) return bad() + " (plain, markdown or emoji)";
    c.kind = *v;
    if (*v == AnswerKind::Emoji) c.split_chars = true;
  } else if (key == "reasoning") {
    if (value != "0" && value != "1") return bad() + " (0 or 1)";
    c.reasoning = value == "1";
  } else if (key == "rlen") {
    const auto v = parse_in_range<std::size_t>(value, 1, 1'000'000);
    if (!v) return bad();
    c.reasoning_tokens = *v;
    // Asking for a reasoning length implies reasoning. Order counts: rlen=50&reasoning=0 ends with
    // it off, the reverse with it on.
    c.reasoning = true;
  } else if (key == "usage") {
    const auto v = parse_in_range<std::size_t>(value, 0, 100'000'000);
    if (!v) return bad();
    c.usage_tokens = *v;
  } else if (key == "strict") {
    if (value != "0" && value != "1") return bad() + " (0 or 1)";
    c.rejects_stream_options = value == "1";
  } else if (key == "gap") {
    const auto v = parse_in_range<int>(value, 0, 60'000);
    if (!v) return bad();
    c.gap_ms = *v;
  } else if (key == "fault") {
    // An empty entry reaches apply_fault as an empty name and is rejected, so a bare fault= and a
    // trailing comma are errors.
    for (const auto fault : split(value, ',')) {
      if (auto error = apply_fault(fault, c); !error.empty()) return error;
    }
  } else {
    return "unknown parameter '" + std::string(key) + "'";
  }
  return {};
}

void append_listed(std::string& list, std::string_view separator, std::string_view item) {
  if (!list.empty()) list += separator;
  list += item;
}

// The character after sim must be '-' or '?', so simple is an ordinary name and gets the defaults,
// while sim-simple is held to the preset list and fails.
bool is_sim_id(std::string_view name) {
  return name == "sim" || name.starts_with("sim-") || name.starts_with("sim?");
}

}  // namespace

std::variant<Controls, ControlsError> parse_model_id(std::string_view model_id) {
  if (!is_sim_id(model_id)) return kProfiles[0].controls;
  const auto question = model_id.find('?');
  const auto name = model_id.substr(0, question);
  const Profile* chosen = nullptr;
  for (const auto& p : kProfiles) {
    if (p.name == name) chosen = &p;
  }
  if (chosen == nullptr) {
    std::string known;
    for (const auto& p : kProfiles) append_listed(known, ", ", p.name);
    return ControlsError{"unknown simulated model '" + std::string(name) + "' (known: " + known +
                         ")"};
  }
  Controls controls = chosen->controls;
  // profile() doesn't set split_chars, so the emoji preset gets it here, as kind=emoji does in
  // apply_parameter.
  if (controls.kind == AnswerKind::Emoji) controls.split_chars = true;
  if (question == std::string_view::npos) return controls;

  const auto query = model_id.substr(question + 1);
  // split would turn an empty query into one empty parameter, which has no '=' and would fail;
  // this makes sim? equal to sim.
  if (query.empty()) return controls;
  for (const auto parameter : split(query, '&')) {
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) {
      return ControlsError{"parameter '" + std::string(parameter) + "' needs a value (key=value)"};
    }
    if (auto error =
            apply_parameter(parameter.substr(0, equals), parameter.substr(equals + 1), controls);
        !error.empty()) {
      return ControlsError{error};
    }
  }
  return controls;
}

// Edits the text instead of rebuilding it from Controls, so the parts it keeps stay as written.
// sim?tps=20&fault=redirect:307,reset@50 becomes sim?tps=20&fault=reset@50, and sim?fault=redirect
// becomes sim. Nothing is validated here.
std::string without_redirect_faults(std::string_view model_id) {
  const auto question = model_id.find('?');
  if (question == std::string_view::npos) return std::string(model_id);
  std::string result(model_id.substr(0, question));
  std::string query;
  for (const auto parameter : split(model_id.substr(question + 1), '&')) {
    std::string kept(parameter);
    if (parameter.starts_with("fault=")) {
      std::string faults;
      for (const auto fault : split(parameter.substr(6), ',')) {
        // The prefix also matches redirect-loop and forms with a code, such as redirect:307.
        if (fault.starts_with("redirect")) continue;
        append_listed(faults, ",", fault);
      }
      // Drops the whole parameter, because apply_fault would reject a bare fault=.
      if (faults.empty()) continue;
      kept = "fault=" + faults;
    }
    append_listed(query, "&", kept);
  }
  if (!query.empty()) result += "?" + query;
  return result;
}

}  // namespace sim
