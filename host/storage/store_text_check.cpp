/*
 * Judges stored text by running the nlohmann SAX parser over it, while EnvelopeScanner receives
 * the events and keeps little more than the nesting depth and what it learned about `version`.
 * check_store_text parses once, and a second time only when the parser complained about a
 * surrogate, on a copy with the lone escapes replaced. That copy serves the verdict alone; the
 * caller's text is not changed.
 */
#include "store_text_check.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace storage {

namespace {

using Json = nlohmann::json;

// Validates the text and remembers the last value given to the top-level key `version`
// (a later duplicate wins, as in the page's reader).
class EnvelopeScanner final : public nlohmann::json_sax<Json> {
 public:
  bool has_nonzero_version() const noexcept { return nonzero_version_; }
  bool failed_on_surrogate() const noexcept { return failed_on_surrogate_; }

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t value) override { return scalar(value != 0); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value != 0); }
  // 0.0 and -0.0 both compare equal to 0, so they count as the current version.
  bool number_float(number_float_t value, const string_t&) override { return scalar(value != 0); }
  bool string(string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }

  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Depth 1 is inside the outermost container. In {"state":{"version":3}} the key arrives at
    // depth 2 and is ignored.
    next_is_version_ = depth_ == 1 && name == "version";
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // The parser reports this case only through its message wording, so recheck it when the
    // library changes. A false match costs just a second parse.
    failed_on_surrogate_ = std::string_view(error.what()).find("surrogate") != std::string::npos;
    return false;
  }

 private:
  // A value that is not a number (or a container) makes the version count as current.
  bool scalar(bool nonzero_number) {
    // Assigned, not accumulated: {"version":1,"version":0} ends as false and is usable.
    if (depth_ == 1 && next_is_version_) nonzero_version_ = nonzero_number;
    next_is_version_ = false;
    return true;
  }
  bool open() {
    // Must run before the depth grows, while a container given as `version` still counts as a
    // depth 1 value and can reset an earlier number.
    scalar(false);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool next_is_version_ = false;
  bool nonzero_version_ = false;
  bool failed_on_surrogate_ = false;
};

std::optional<std::uint16_t> hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return std::nullopt;
  std::uint16_t value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

bool is_high_surrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out(text);
  std::size_t pos = 0;
  while ((pos = out.find('\\', pos)) != std::string::npos) {
    if (pos + 1 >= out.size() || out[pos + 1] != 'u') {
      pos += 2;  // a two-character escape such as "\\" or "\n"
      continue;
    }
    const std::optional<std::uint16_t> unit = hex4(out, pos + 2);
    if (!unit) {
      // Malformed escapes stay as they are, so the second parse still rejects them.
      pos += 2;
      continue;
    }
    // A pair takes 12 characters, two escapes of 6.
    if (is_high_surrogate(*unit) && pos + 12 <= out.size() && out[pos + 6] == '\\' &&
        out[pos + 7] == 'u') {
      const std::optional<std::uint16_t> next = hex4(out, pos + 8);
      if (next && is_low_surrogate(*next)) {
        pos += 12;  // a proper pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) out.replace(pos + 2, 4, "FFFD");
    pos += 6;
  }
  return out;
}

StoreTextVerdict check_store_text(std::string_view text) {
  EnvelopeScanner scanner;
  if (Json::sax_parse(text, &scanner)) {
    return scanner.has_nonzero_version() ? StoreTextVerdict::WrongVersion
                                         : StoreTextVerdict::Usable;
  }
  if (!scanner.failed_on_surrogate()) return StoreTextVerdict::NotJson;

  const std::string repaired = replace_lone_surrogate_escapes(text);
  // The first parse stopped at the surrogate, perhaps before `version` or a later syntax error,
  // and left its depth mid-document. A fresh scanner therefore reads everything again.
  EnvelopeScanner second;
  if (!Json::sax_parse(repaired, &second)) return StoreTextVerdict::NotJson;
  return second.has_nonzero_version() ? StoreTextVerdict::WrongVersion : StoreTextVerdict::Usable;
}

}  // namespace storage
