// Errors as values: a message and the source range it points at. Every
// reader returns a Result; the first Error travels up unchanged and becomes
// the answer only at the entry point.
#pragma once

#include "base.hpp"
#include "host.hpp"
#include "kestrelgate.h"

namespace kg {

/// A message written in pieces, as long as an answer can carry; a longer one
/// is cut at a character boundary.
struct Message {
  char text[KG_MESSAGE_CAPACITY];
  uint32_t len = 0;

  Message() = default;
  Message(Str piece) { add(piece); }  // NOLINT(google-explicit-constructor)
  Message& add(Str piece);
  Str str() const { return Str(text, len); }
};

class Error {
 public:
  /// No message at the call site; what a Result holds beside its value.
  Error() = default;
  /// An error at one span.
  static Error new_(Span span, Str message) { return Error(span, span, message); }
  /// An error over the range from `start` to `end`.
  static Error new2(Span start, Span end, Str message) { return Error(start, end, message); }
  /// An error over the contents of `group`: its first to its last top-level
  /// tree, or the whole group when it is empty.
  static Error group(const Group& group, Str message);

  /// The answer that reports this error: `core::compile_error! { "message" }`
  /// with the path and `!` at the start span, the braces and literal at the end.
  void into_compile_error(kg_answer& answer) const;

  Str message() const { return message_.str(); }
  Span start() const { return start_; }
  Span end() const { return end_; }

 private:
  Error(Span start, Span end, Str message) : message_(message), start_(start), end_(end) {}
  Message message_;
  Span start_;
  Span end_;
};

struct Ok {};

/// A value or the Error that prevented it. Both are plain, so this holds
/// both side by side rather than one in an Optional: each instantiation
/// costs the compiler a few trivial bodies, not an Optional's.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(kg::move(value)), ok_(true) {}  // NOLINT(google-explicit-constructor)
  Result(const Error& error) : error_(error) {}            // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return ok_; }
  // The value or the error must be there.
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return kg::move(value_); }
  const Error& error() const { return error_; }

 private:
  T value_{};
  Error error_;
  bool ok_ = false;
};

using Status = Result<Ok>;

}  // namespace kg

#define KG_CONCAT_INNER(a, b) a##b
#define KG_CONCAT(a, b) KG_CONCAT_INNER(a, b)

/// Evaluates `expr` (a Result); on error returns it from the enclosing
/// function, otherwise moves the value into `decl`.
#define KG_TRY(decl, expr) KG_TRY_IMPL(KG_CONCAT(kg_result_, __LINE__), decl, expr)
#define KG_TRY_IMPL(tmp, decl, expr)      \
  auto tmp = (expr);                      \
  if (!tmp) return kg::move(tmp).error(); \
  decl = kg::move(tmp).value()

/// Evaluates `expr` (a Status); on error returns it from the enclosing function.
#define KG_CHECK(expr)                                  \
  do {                                                  \
    auto kg_status = (expr);                            \
    if (!kg_status) return kg::move(kg_status).error(); \
  } while (0)
