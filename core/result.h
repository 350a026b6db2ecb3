// Result<T>: a value or the error text a user sees; the one way every operation reports failure.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/texts.h"

namespace plenatrix {

// What kind of failure it was, for callers that act on the kind rather than on the text.
enum class ErrorCode {
  Failed,           // any other failure
  InvalidArgument,  // the caller's arguments were rejected
  NotFound,         // a file, folder or command that was asked for is not there
  Cancelled,        // the work was cancelled by the user
  ToolFailed,       // yt-dlp or ffmpeg ran and failed
  Network,          // a download or request over the network failed
};

// The code's short snake_case name, as command replies carry it ("not_found").
std::string_view error_code_name(ErrorCode code);

// The English text a user is shown (the page shows it in its language when `key` names its catalogue entry in
// core/texts.json: the entry's text with its "{}" slots filled by `args`, in order).
struct Failure {
  std::string text;
  ErrorCode code = ErrorCode::Failed;
  std::string key;
  std::vector<std::string> args;
};

// A failure with a text made at run time: its catalogue entry is the host failure entry whose English text,
// slots filled, is the text (none when no entry gives it).
Failure text_failure(std::string text, ErrorCode code);

// A text made at run time, used as it is. String literals go through the format overloads below, so
// that their "{}" slots are checked against the arguments when compiling.
template <class S>
requires(std::is_convertible_v<S&&, std::string> && !std::is_array_v<std::remove_reference_t<S>>) Failure
    fail(S&& text) {
  return text_failure(std::string(std::forward<S>(text)), ErrorCode::Failed);
}
template <class S>
requires(std::is_convertible_v<S&&, std::string> && !std::is_array_v<std::remove_reference_t<S>>) Failure
    fail(ErrorCode code, S&& text) {
  return text_failure(std::string(std::forward<S>(text)), code);
}

namespace detail {
// The number of replacement fields ("{}", "{:.6f}") in a format text; "{{" and "}}" are literal braces.
consteval std::size_t replacement_fields(std::string_view text) {
  std::size_t fields = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      ++i;
    } else if (text[i] == '{') {
      ++fields;
      while (i < text.size() && text[i] != '}') ++i;
    }
  }
  return fields;
}
// Not constexpr: reaching it while compiling is the error the compiler reports.
void format_text_needs_one_argument_per_slot();

// The replacement fields of a format text, in order ("{}", "{:.3f}").
std::vector<std::string_view> replacement_field_texts(std::string_view text);

// Each argument formatted by its own replacement field, as a slot value of the catalogue entry.
template <class... A>
std::vector<std::string> slot_values(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) return {};
  const auto fields = replacement_field_texts(format);
  std::vector<std::string> values;
  std::size_t i = 0;
  (values.push_back(fmt::format(fmt::runtime(fields[i++]), args)), ...);
  return values;
}

// The failure of a format text: told by the catalogue entry whose English text the format is, else as a
// text made at run time.
Failure format_failure(ErrorCode code, std::string_view format, std::string text, std::vector<std::string> values);
}  // namespace detail

// A fixed format text checked when compiling: fmt checks each slot against its argument, and this also
// refuses an argument that no slot takes (which fmt alone would ignore).
template <class... A>
struct FormatText {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatText(const S& text) : pattern(text) {
    if (detail::replacement_fields(std::string_view(text)) != sizeof...(A))
      detail::format_text_needs_one_argument_per_slot();
  }
  fmt::format_string<A...> pattern;
};
template <class... A>
using FormatTextFor = FormatText<std::type_identity_t<A>...>;

// The text with its slots filled by fmt, in order.
template <class... A>
std::string format_text(FormatTextFor<A...> text, A&&... args) {
  return fmt::format(text.pattern, std::forward<A>(args)...);
}

// A fixed text with its slots filled, as a failure.
template <class... A>
Failure fail(FormatTextFor<A...> text, A&&... args) {
  return fail(ErrorCode::Failed, text, std::forward<A>(args)...);
}
template <class... A>
Failure fail(ErrorCode code, FormatTextFor<A...> text, A&&... args) {
  const fmt::string_view pattern = text.pattern;
  const std::string_view format(pattern.data(), pattern.size());
  auto values = detail::slot_values(format, args...);
  return detail::format_failure(code, format, fmt::format(text.pattern, std::forward<A>(args)...), std::move(values));
}

struct Done {};  // the value of an operation that only succeeds or fails

template <class T>
class [[nodiscard]] Result {
 public:
  // An empty failure; exists only so that the runtime can hold a Result before one is assigned.
  Result() : v_(std::in_place_index<1>, Failure{}) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}
  template <class U>
  requires std::is_constructible_v<T, U&&> &&
      (!std::is_same_v<std::decay_t<U>, Failure>)&&(!std::is_same_v<std::decay_t<U>, T>)Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorCode code() const { return std::get<1>(v_).code; }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

using Status = Result<Done>;

}  // namespace plenatrix
