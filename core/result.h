// Result<T>: a value or the error text a user sees; the one way every operation reports failure.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace plenatrix {

struct Failure {
  std::string text;
};

// Fills each "{}" of a fixed text template with the next argument, in order.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args);

inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  return Failure{fill(tmpl, args)};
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
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

using Status = Result<Done>;

}  // namespace plenatrix
