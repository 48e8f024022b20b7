/*
 * Walks a JSON text once with a recursive-descent checker and notes views of a few members on the
 * way. run() sends an object to top_object and other values to value(); top_object and choices
 * hang their own callbacks on the shared object() walker and pass members they do not need to
 * value(). The methods share one cursor, at_, and a false from one of them travels up to run(),
 * which drops the half-filled event. The views point into the payload, so it must outlive the
 * event.
 */
#include "core/event_skim.h"

#include <cstddef>

namespace core {
namespace {

// Bounds the recursion. The top value is at depth 0 and a member or element is one deeper than its
// container, so a value at depth 64 is still read and one at 65 is refused.
constexpr int kMaxDepth = 64;

// One pass over the text. Every function returns false when the text is no strict JSON (or
// needs a full parse); `at_` is left past what it read.
class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : text_(text) {}

  std::optional<SkimmedEvent> run() {
    SkimmedEvent event;
    space();
    if (peek() == '{') {
      event.is_object = true;
      if (!top_object(event)) return std::nullopt;
    } else if (!value(0)) {
      return std::nullopt;
    }
    space();
    // Catches what a complete value leaves behind: `{} x` stops at the x, and `01` stops at the 1
    // because number() reads no digits after a leading zero.
    if (at_ != text_.size()) return std::nullopt;
    return event;
  }

 private:
  // The end of the text reads as '\0', which matches no token, so callers can compare without a
  // bounds check of their own.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void space() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  bool take(char c) {
    space();
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  static bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // A string token, quotes included; `escaped` says whether it holds a backslash.
  bool string(std::string_view& token, bool& escaped) {
    space();
    if (peek() != '"') return false;
    const std::size_t start = at_++;
    escaped = false;
    while (at_ < text_.size()) {
      // Unsigned, because the bytes of non-ASCII characters would be negative where char is signed
      // and would fail the control-character check below.
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        token = text_.substr(start, at_ - start);
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++at_ >= text_.size()) return false;
        const char e = text_[at_];
        if (e == 'u') {
          if (at_ + 4 >= text_.size()) return false;
          for (int i = 1; i <= 4; ++i) {
            if (!is_hex(text_[at_ + i])) return false;
          }
          at_ += 4;
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                   e != 'r' && e != 't') {
          return false;
        }
      }
      ++at_;
    }
    return false;
  }

  bool digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    if (peek() == '-') ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
    }
    return true;
  }

  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  // Any value, checked and skipped.
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    space();
    switch (peek()) {
      case '{':
        return object(depth, [&](std::string_view) { return value(depth + 1); });
      case '[': {
        ++at_;
        // An empty array is settled here, so a comma must be followed by a value and `[1,]` fails.
        if (take(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (take(','));
        return take(']');
      }
      case '"': {
        std::string_view token;
        bool escaped = false;
        return string(token, escaped);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // An object; `member(name)` reads each member's value (the name without quotes). A name with
  // escapes could spell a member that matters: that takes a full parse.
  template <typename Member>
  bool object(int depth, Member&& member) {
    if (depth > kMaxDepth || !take('{')) return false;
    if (take('}')) return true;
    do {
      std::string_view name;
      bool escaped = false;
      if (!string(name, escaped) || escaped || !take(':')) return false;
      // The token still has its quotes: `"type"` is 6 bytes, and the 4 from index 1 are handed on.
      if (!member(name.substr(1, name.size() - 2))) return false;
    } while (take(','));
    return take('}');
  }

  // A value that counts only as a text: its token, or an empty view when it is something else.
  bool text_value(std::string_view& token, int depth) {
    space();
    if (peek() == '"') {
      bool escaped = false;
      return string(token, escaped);
    }
    // Clearing matters for repeated members: after `"type":"a","type":3` the view is empty, not
    // the earlier text.
    token = {};
    return value(depth);
  }

  // Only looks ahead; the value(1) that follows moves the cursor, and a text like `nullx` is still
  // refused after it.
  bool is_null_next() {
    space();
    return text_.substr(at_, 4) == "null";
  }

  bool top_object(SkimmedEvent& event) {
    return object(0, [&](std::string_view name) {
      if (name == "error") {
        event.has_error = !is_null_next();
        return value(1);
      }
      if (name == "usage") {
        space();
        event.has_usage = peek() == '{';
        return value(1);
      }
      if (name == "choices") return choices(event);
      if (name == "type") return text_value(event.type, 1);
      if (name == "delta") {
        space();
        // A later member of the same name replaces an earlier one, as in JSON.parse.
        event.has_delta = false;
        event.delta_type = event.text = event.thinking = {};
        if (peek() != '{') return value(1);
        event.has_delta = true;
        return object(1, [&](std::string_view key) {
          if (key == "type") return text_value(event.delta_type, 2);
          if (key == "text") return text_value(event.text, 2);
          if (key == "thinking") return text_value(event.thinking, 2);
          return value(2);
        });
      }
      return value(1);
    });
  }

  // choices: only the first element's delta matters.
  bool choices(SkimmedEvent& event) {
    // Cleared first so that a repeated choices keeps nothing of the earlier one, even when the new
    // one is null or an empty array.
    event.has_choice_delta = false;
    event.content = event.reasoning_content = event.reasoning = {};
    space();
    if (peek() != '[') return value(1);
    ++at_;
    if (take(']')) return true;
    space();
    if (peek() == '{') {
      // Depths are passed by hand: the array is at 1, its element at 2, delta at 3 and the texts
      // at 4.
      if (!object(2, [&](std::string_view name) {
            if (name != "delta") return value(3);
            space();
            // Cleared again for a repeated delta inside the same element, where the last one
            // counts.
            event.has_choice_delta = false;
            event.content = event.reasoning_content = event.reasoning = {};
            if (peek() != '{') return value(3);
            event.has_choice_delta = true;
            return object(3, [&](std::string_view key) {
              if (key == "content") return text_value(event.content, 4);
              if (key == "reasoning_content") return text_value(event.reasoning_content, 4);
              if (key == "reasoning") return text_value(event.reasoning, 4);
              return value(4);
            });
          })) {
        return false;
      }
    } else if (!value(2)) {
      return false;
    }
    while (take(',')) {
      if (!value(2)) return false;
    }
    return take(']');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<SkimmedEvent> skim_event(std::string_view payload) { return Skimmer(payload).run(); }

}  // namespace core
