// The host's one "value or error text" type. Every API that can fail returns one of these; the
// text is what the caller shows or passes on unchanged. A result nobody reads is an error
// dropped, so the compiler warns about one; drop one on purpose with static_cast<void> and say why.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace common {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : content_(std::move(value)) {}  // NOLINT: implicit by design
  static Result failure(std::string error_text) { return Result(Error{std::move(error_text)}); }

  explicit operator bool() const { return content_.index() == 0; }
  T& value() { return std::get<0>(content_); }
  const T& value() const { return std::get<0>(content_); }
  const std::string& error() const { return std::get<1>(content_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit Result(Error error) : content_(std::move(error)) {}
  std::variant<T, Error> content_;
};

// The success value of an operation that has nothing to return.
struct Done {};
using Status = Result<Done>;

}  // namespace common
