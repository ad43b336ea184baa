// The core's own small types: a string view, an optional, a growable array
// and an owned string, with the move helpers they need. They stand in for
// standard headers that cost more to parse than most units' own code, so this
// header includes C headers and <new> only. Call the helpers qualified
// (`kg::move`): unqualified, argument lookup may also find the standard ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>

namespace kg {

namespace detail {
template <class T>
struct RemoveRef {
  using type = T;
};
template <class T>
struct RemoveRef<T&> {
  using type = T;
};
template <class T>
struct RemoveRef<T&&> {
  using type = T;
};
template <class A, class B>
struct IsSame {
  static constexpr bool value = false;
};
template <class A>
struct IsSame<A, A> {
  static constexpr bool value = true;
};
template <bool Condition>
struct EnableIf {};
template <>
struct EnableIf<true> {
  using type = int;
};
}  // namespace detail

template <class T>
constexpr typename detail::RemoveRef<T>::type&& move(T&& value) noexcept {
  return static_cast<typename detail::RemoveRef<T>::type&&>(value);
}

template <class T>
constexpr T&& forward(typename detail::RemoveRef<T>::type& value) noexcept {
  return static_cast<T&&>(value);
}

/// Replaces `target` with `next`; gives the old value.
template <class T, class U = T>
constexpr T exchange(T& target, U&& next) {
  T old = kg::move(target);
  target = kg::forward<U>(next);
  return old;
}

/// A view of characters owned elsewhere; usable in constant expressions.
class Str {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  constexpr Str() = default;
  constexpr Str(const char* data, size_t size) : data_(data), size_(size) {}
  /// A NUL-terminated text.
  constexpr Str(const char* text)
      : data_(text), size_(__builtin_strlen(text)) {}  // NOLINT(google-explicit-constructor)
  /// Anything with `data()` and `size()`, such as a standard string or view.
  template <class S, class = decltype(static_cast<const char*>(static_cast<const S*>(nullptr)->data())),
            class = decltype(static_cast<size_t>(static_cast<const S*>(nullptr)->size()))>
  constexpr Str(const S& text) : data_(text.data()), size_(text.size()) {}  // NOLINT(google-explicit-constructor)

  /// The same characters as a standard string or view, for code that speaks those.
  template <class S, class = decltype(S(static_cast<const char*>(nullptr), size_t{0}))>
  operator S() const {  // NOLINT(google-explicit-constructor)
    return S(data_, size_);
  }

  constexpr const char* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const char* begin() const { return data_; }
  constexpr const char* end() const { return data_ + size_; }
  constexpr char operator[](size_t i) const { return data_[i]; }
  constexpr char front() const { return data_[0]; }
  constexpr char back() const { return data_[size_ - 1]; }

  /// At most `n` characters from `pos`; empty when `pos` is past the end.
  constexpr Str substr(size_t pos, size_t n = npos) const {
    if (pos > size_) pos = size_;
    size_t rest = size_ - pos;
    return Str(data_ + pos, n < rest ? n : rest);
  }
  /// The position of the first `ch` at or after `pos`, or npos.
  constexpr size_t find(char ch, size_t pos = 0) const {
    for (size_t i = pos; i < size_; ++i)
      if (data_[i] == ch) return i;
    return npos;
  }
  constexpr bool starts_with(Str prefix) const { return substr(0, prefix.size_) == prefix; }
  /// Drops the first `n` characters, which must exist.
  constexpr void remove_prefix(size_t n) {
    data_ += n;
    size_ -= n;
  }
  /// Drops the last `n` characters, which must exist.
  constexpr void remove_suffix(size_t n) { size_ -= n; }

  friend constexpr bool operator==(Str a, Str b) {
    if (a.size_ != b.size_) return false;
    for (size_t i = 0; i < a.size_; ++i)
      if (a.data_[i] != b.data_[i]) return false;
    return true;
  }
  friend constexpr bool operator!=(Str a, Str b) { return !(a == b); }

 private:
  const char* data_ = "";
  size_t size_ = 0;
};

/// The empty state of any Optional.
struct None {};
constexpr None none{};

namespace detail {
// Values that copy as bytes keep the Optional trivially copyable, and so
// usable in constant expressions; the others are built and destroyed in place.
template <class T, bool = __is_trivially_copyable(T)>
struct OptionalBase {
  union {
    char empty_;
    T value_;
  };
  bool has_;

  constexpr OptionalBase() : empty_(), has_(false) {}
  constexpr OptionalBase(T value) : value_(value), has_(true) {}
  constexpr void destroy() { has_ = false; }
};

template <class T>
struct OptionalBase<T, false> {
  union {
    char empty_;
    T value_;
  };
  bool has_;

  OptionalBase() : empty_(), has_(false) {}
  OptionalBase(T&& value) : value_(kg::move(value)), has_(true) {}
  OptionalBase(const OptionalBase& o) : empty_(), has_(false) {
    if (o.has_) construct(o.value_);
  }
  OptionalBase(OptionalBase&& o) noexcept : empty_(), has_(false) {
    if (o.has_) construct(kg::move(o.value_));
  }
  OptionalBase& operator=(const OptionalBase& o) {
    if (this != &o) {
      destroy();
      if (o.has_) construct(o.value_);
    }
    return *this;
  }
  OptionalBase& operator=(OptionalBase&& o) noexcept {
    if (this != &o) {
      destroy();
      if (o.has_) construct(kg::move(o.value_));
    }
    return *this;
  }
  ~OptionalBase() { destroy(); }

  template <class... Args>
  void construct(Args&&... args) {
    ::new (static_cast<void*>(&value_)) T(kg::forward<Args>(args)...);
    has_ = true;
  }
  void destroy() {
    if (has_) {
      has_ = false;
      value_.~T();
    }
  }
};
}  // namespace detail

/// A value or nothing.
template <class T>
class Optional : private detail::OptionalBase<T> {
  using Base = detail::OptionalBase<T>;

 public:
  constexpr Optional() = default;
  constexpr Optional(None) {}                             // NOLINT(google-explicit-constructor)
  constexpr Optional(T value) : Base(kg::move(value)) {}  // NOLINT(google-explicit-constructor)

  constexpr bool has_value() const { return this->has_; }
  constexpr explicit operator bool() const { return this->has_; }
  // The value must be present.
  constexpr T& operator*() & { return this->value_; }
  constexpr const T& operator*() const& { return this->value_; }
  constexpr T&& operator*() && { return kg::move(this->value_); }
  constexpr T* operator->() { return &this->value_; }
  constexpr const T* operator->() const { return &this->value_; }
  constexpr T value_or(T fallback) const { return this->has_ ? this->value_ : fallback; }

  /// Drops the value, if any.
  constexpr void reset() { this->destroy(); }
  /// Takes the value out, leaving nothing behind.
  Optional take() {
    Optional out = kg::move(*this);
    reset();
    return out;
  }

  friend constexpr bool operator==(const Optional& a, const T& b) { return a.has_ && a.value_ == b; }
  friend constexpr bool operator!=(const Optional& a, const T& b) { return !(a == b); }
  friend constexpr bool operator==(const Optional& a, const Optional& b) {
    return a.has_ == b.has_ && (!a.has_ || a.value_ == b.value_);
  }
  friend constexpr bool operator!=(const Optional& a, const Optional& b) { return !(a == b); }
};

/// A growable array that owns its elements; move-only.
template <class T>
class Vec {
 public:
  Vec() = default;
  Vec(Vec&& o) noexcept
      : data_(kg::exchange(o.data_, nullptr)), size_(kg::exchange(o.size_, 0)), cap_(kg::exchange(o.cap_, 0)) {}
  Vec& operator=(Vec&& o) noexcept {
    if (this != &o) {
      free_all();
      data_ = kg::exchange(o.data_, nullptr);
      size_ = kg::exchange(o.size_, 0);
      cap_ = kg::exchange(o.cap_, 0);
    }
    return *this;
  }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  ~Vec() { free_all(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  // Indexes and ends must be in range.
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  void push_back(T value) { emplace_back(kg::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == cap_) return grow_emplace(kg::forward<Args>(args)...);
    T* slot = ::new (static_cast<void*>(data_ + size_)) T(kg::forward<Args>(args)...);
    ++size_;
    return *slot;
  }
  void pop_back() { data_[--size_].~T(); }
  void clear() {
    while (size_ > 0) pop_back();
  }
  /// Room for `n` elements without another allocation.
  void reserve(size_t n) {
    if (n > cap_) adopt(allocate(n), n);
  }

 private:
  static T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  // Moves the elements into `fresh`, which holds `n`, and frees the old storage.
  void adopt(T* fresh, size_t n) {
    for (size_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(kg::move(data_[i]));
      data_[i].~T();
    }
    ::operator delete(data_);
    data_ = fresh;
    cap_ = n;
  }
  // The new element is made before the old ones move, so arguments that refer
  // to an element stay valid; if making it throws, nothing has changed.
  template <class... Args>
  T& grow_emplace(Args&&... args) {
    size_t n = cap_ == 0 ? 4 : cap_ * 2;
    T* fresh = allocate(n);
    T* slot;
    try {
      slot = ::new (static_cast<void*>(fresh + size_)) T(kg::forward<Args>(args)...);
    } catch (...) {
      ::operator delete(fresh);
      throw;
    }
    adopt(fresh, n);
    ++size_;
    return *slot;
  }

  void free_all() {
    clear();
    ::operator delete(data_);
    data_ = nullptr;
    cap_ = 0;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

/// An owned, growable text.
class String {
 public:
  String() = default;
  explicit String(Str text) { append(text); }
  String(String&&) = default;
  String& operator=(String&&) = default;
  String(const String& o) { append(o.str()); }
  String& operator=(const String& o) {
    if (this != &o) {
      chars_.clear();
      append(o.str());
    }
    return *this;
  }

  String& append(Str text) {
    // The text may be part of this string, which growing would move.
    const char* old = chars_.data();
    bool inside = old != nullptr && text.data() >= old && text.data() < old + chars_.size();
    size_t offset = inside ? static_cast<size_t>(text.data() - old) : 0;
    chars_.reserve(chars_.size() + text.size());
    const char* from = inside ? chars_.data() + offset : text.data();
    for (size_t i = 0; i < text.size(); ++i) chars_.push_back(from[i]);
    return *this;
  }
  String& push_back(char ch) {
    chars_.push_back(ch);
    return *this;
  }
  String& operator+=(Str text) { return append(text); }

  Str str() const { return Str(data(), size()); }
  /// A copy as a standard string, or a view of it; Str converts by its own constructor.
  template <class S, class = decltype(S(static_cast<const char*>(nullptr), size_t{0})),
            typename detail::EnableIf<!detail::IsSame<S, Str>::value>::type = 0>
  operator S() const {  // NOLINT(google-explicit-constructor)
    return S(data(), size());
  }
  // Never null, so that the standard types accept it even when empty.
  const char* data() const { return chars_.empty() ? "" : chars_.data(); }
  size_t size() const { return chars_.size(); }
  bool empty() const { return chars_.empty(); }

  friend bool operator==(const String& a, Str b) { return a.str() == b; }
  friend bool operator!=(const String& a, Str b) { return a.str() != b; }

 private:
  Vec<char> chars_;
};

inline String operator+(Str a, Str b) {
  String out(a);
  out.append(b);
  return out;
}

}  // namespace kg
