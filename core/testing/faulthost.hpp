// A `kg_host` in front of another one that fails its allocating operations on
// a schedule, as a compiler out of resources would: only the nth, or the nth
// and every one after it. An operation that fails still takes over what it
// was given, so the host behind keeps exact counts of the live handles.
#pragma once

#include <cstddef>

#include "kestrelgate.h"

namespace kg::testing {

class FaultHost {
 public:
  enum class Mode { Once, FromThenOn };

  /// Serves every operation through `inner`, which must outlive this host.
  explicit FaultHost(const kg_host* inner);
  FaultHost(const FaultHost&) = delete;
  FaultHost& operator=(const FaultHost&) = delete;

  /// The operation table to hand to the core.
  const kg_host* host() const { return &table_; }

  /// Fails the `n`th allocating operation from now on (1 = the next one) and,
  /// for FromThenOn, every one after it; 0 turns failing off.
  void fail(size_t n, Mode mode) {
    fail_at_ = n == 0 ? 0 : allocations_ + n;
    mode_ = mode;
  }
  /// The allocating operations asked for so far, failed ones included.
  size_t allocations() const { return allocations_; }
  /// How many of them failed.
  size_t failures() const { return failures_; }

  /// True while an operation of a host behind some FaultHost runs on this
  /// thread, so that a test failing the core's own memory can spare the host's.
  static bool inside_host() { return depth() > 0; }

 private:
  static FaultHost& self(void* ctx) { return *static_cast<FaultHost*>(ctx); }
  static int& depth() {
    thread_local int d = 0;
    return d;
  }

  template <class Op>
  auto pass(Op op) {
    struct Inside {
      Inside() { ++depth(); }
      ~Inside() { --depth(); }
    } inside;
    return op(inner_);
  }

  bool fails() {
    ++allocations_;
    bool fail = fail_at_ != 0 && (mode_ == Mode::Once ? allocations_ == fail_at_ : allocations_ >= fail_at_);
    if (fail) ++failures_;
    return fail;
  }

  const kg_host* inner_;
  kg_host table_{};
  size_t allocations_ = 0;
  size_t fail_at_ = 0;
  size_t failures_ = 0;
  Mode mode_ = Mode::Once;
};

inline FaultHost::FaultHost(const kg_host* inner) : inner_(inner) {
  table_.ctx = this;
  table_.call_site = [](void* c) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->call_site(h->ctx); });
  };
  table_.stream_new = [](void* c) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_stream{} : f.pass([&](const kg_host* h) { return h->stream_new(h->ctx); });
  };
  table_.stream_parse = [](void* c, const char* text, size_t len) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_stream{} : f.pass([&](const kg_host* h) { return h->stream_parse(h->ctx, text, len); });
  };
  table_.stream_from_tree = [](void* c, kg_tree t) noexcept {
    FaultHost& f = self(c);
    if (f.fails()) {
      f.pass([&](const kg_host* h) { h->release_tree(h->ctx, t); });
      return kg_stream{0};
    }
    return f.pass([&](const kg_host* h) { return h->stream_from_tree(h->ctx, t); });
  };
  table_.stream_push = [](void* c, kg_stream s, kg_tree t) noexcept {
    self(c).pass([&](const kg_host* h) { h->stream_push(h->ctx, s, t); });
  };
  table_.stream_extend = [](void* c, kg_stream s, kg_stream more) noexcept {
    self(c).pass([&](const kg_host* h) { h->stream_extend(h->ctx, s, more); });
  };
  table_.stream_into_iter = [](void* c, kg_stream s) noexcept {
    FaultHost& f = self(c);
    if (f.fails()) {
      f.pass([&](const kg_host* h) { h->release_stream(h->ctx, s); });
      return kg_iter{0};
    }
    return f.pass([&](const kg_host* h) { return h->stream_into_iter(h->ctx, s); });
  };
  table_.stream_iter = [](void* c, kg_stream s) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_iter{} : f.pass([&](const kg_host* h) { return h->stream_iter(h->ctx, s); });
  };
  table_.iter_next = [](void* c, kg_iter it, kg_tree_info* info) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->iter_next(h->ctx, it, info); });
  };
  table_.tree_kind = [](void* c, kg_tree t) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->tree_kind(h->ctx, t); });
  };
  table_.tree_span = [](void* c, kg_tree t) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->tree_span(h->ctx, t); });
  };
  table_.tree_set_span = [](void* c, kg_tree t, kg_span span) noexcept {
    self(c).pass([&](const kg_host* h) { h->tree_set_span(h->ctx, t, span); });
  };
  table_.tree_text = [](void* c, kg_tree t, const char** text) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->tree_text(h->ctx, t, text); });
  };
  table_.punct_char = [](void* c, kg_tree t) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->punct_char(h->ctx, t); });
  };
  table_.group_delimiter = [](void* c, kg_tree t) noexcept {
    return self(c).pass([&](const kg_host* h) { return h->group_delimiter(h->ctx, t); });
  };
  table_.group_iter = [](void* c, kg_tree t) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_iter{} : f.pass([&](const kg_host* h) { return h->group_iter(h->ctx, t); });
  };
  table_.group_new = [](void* c, int delimiter, kg_stream s) noexcept {
    FaultHost& f = self(c);
    if (f.fails()) {
      f.pass([&](const kg_host* h) { h->release_stream(h->ctx, s); });
      return kg_tree{0};
    }
    return f.pass([&](const kg_host* h) { return h->group_new(h->ctx, delimiter, s); });
  };
  table_.ident_new = [](void* c, const char* text, size_t len, kg_span span) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_tree{} : f.pass([&](const kg_host* h) { return h->ident_new(h->ctx, text, len, span); });
  };
  table_.punct_new = [](void* c, uint32_t ch, int spacing) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_tree{} : f.pass([&](const kg_host* h) { return h->punct_new(h->ctx, ch, spacing); });
  };
  table_.literal_string = [](void* c, const char* text, size_t len) noexcept {
    FaultHost& f = self(c);
    return f.fails() ? kg_tree{} : f.pass([&](const kg_host* h) { return h->literal_string(h->ctx, text, len); });
  };
  table_.release_stream = [](void* c, kg_stream s) noexcept {
    self(c).pass([&](const kg_host* h) { h->release_stream(h->ctx, s); });
  };
  table_.release_tree = [](void* c, kg_tree t) noexcept {
    self(c).pass([&](const kg_host* h) { h->release_tree(h->ctx, t); });
  };
  table_.release_iter = [](void* c, kg_iter it) noexcept {
    self(c).pass([&](const kg_host* h) { h->release_iter(h->ctx, it); });
  };
}

}  // namespace kg::testing
