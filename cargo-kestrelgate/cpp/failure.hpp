// Errors as values: a function that can fail returns an Expected, and the
// Failure travels up unchanged, or wrapped in a sentence that names what it
// concerns, until the one place that reports it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kg::tool {

/// Why something could not be done, in one line; the tool prints it as
/// `error: message` and exits with 2.
struct Failure {
  explicit Failure(std::string message) : message(std::move(message)) {}
  std::string message;
};

/// A value, or the Failure that prevented it.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT(google-explicit-constructor)
  Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return v_.index() == 0; }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const Failure& failure() const& { return std::get<1>(v_); }
  Failure&& failure() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Failure> v_;
};

/// Done, or the Failure that prevented it.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : failure_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !failure_; }
  const Failure& failure() const& { return *failure_; }
  Failure&& failure() && { return std::move(*failure_); }

 private:
  std::optional<Failure> failure_;
};

}  // namespace kg::tool

#define KG_TOOL_CONCAT_INNER(a, b) a##b
#define KG_TOOL_CONCAT(a, b) KG_TOOL_CONCAT_INNER(a, b)

/// Evaluates `expr` (an Expected); on a Failure returns it from the
/// enclosing function, otherwise moves the value into `decl`.
#define KG_TOOL_TRY(decl, expr) KG_TOOL_TRY_IMPL(KG_TOOL_CONCAT(kg_tool_expected_, __LINE__), decl, expr)
#define KG_TOOL_TRY_IMPL(tmp, decl, expr)    \
  auto tmp = (expr);                         \
  if (!tmp) return std::move(tmp).failure(); \
  decl = *std::move(tmp)

/// Evaluates `expr` (an Expected<void>); on a Failure returns it from the
/// enclosing function.
#define KG_TOOL_CHECK(expr)                                      \
  do {                                                           \
    auto kg_tool_done = (expr);                                  \
    if (!kg_tool_done) return std::move(kg_tool_done).failure(); \
  } while (0)
