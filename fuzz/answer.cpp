#include "answer.hpp"

#include <string_view>

namespace kg::fuzz {

namespace {

constexpr std::string_view kCallSite = "<call_site>";

// Every message a selector can fail with; with CARGO_PKG_NAME set to the
// test package's name the example date is fixed.
constexpr std::string_view kSelectorMessages[] = {
    "expected one of `stable`, `beta`, `nightly`, `since`, `before`, `not`, `any`, `all`",
    "expected `(` after `since`",
    "expected `(` after `before`",
    "expected `(` after `not`",
    "expected `(` after `any`",
    "expected `(` after `all`",
    "expected `(`",
    "expected `,`",
    "unexpected token",
    "expected rustc release number, like 1.31",
    "expected nightly date, like 2025-02-25",
    "expected rustc release number like 1.85, or nightly date like 2025-02-25",
    "selector nests more than 256 levels deep",
    kFailedMessage,
};

constexpr std::string_view kAttrMessages[] = {
    "expected one or more attrs",
    "only allowed on a fn item",
};

bool known_message(Macro macro, std::string_view message) {
  for (std::string_view m : kSelectorMessages)
    if (m == message) return true;
  if (macro == Macro::Attr)
    for (std::string_view m : kAttrMessages)
      if (m == message) return true;
  return false;
}

bool at_call_site(const View& v) {
  return v.span == kCallSite && (v.kind != TreeKind::Group || (v.open == kCallSite && v.close == kCallSite));
}

bool is(const View& v, TreeKind kind, std::string_view text) { return v.kind == kind && v.text == text; }

bool is_group(const View& v, Delimiter d) { return v.kind == TreeKind::Group && v.delimiter == d; }

// A punct of the library's own: call-site span and the given spacing.
bool own_punct(const View& v, char ch, Spacing spacing) {
  return is(v, TreeKind::Punct, std::string(1, ch)) && v.spacing == spacing && at_call_site(v);
}

bool own_ident(const View& v, std::string_view text) { return is(v, TreeKind::Ident, text) && at_call_site(v); }

// `#[name(...)]` of call-site tokens at out[at], out[at + 1]; the trees in
// the parentheses are left to the caller.
const std::vector<View>* own_attribute(const std::vector<View>& out, size_t at, std::string_view name) {
  if (out.size() < at + 2 || !own_punct(out[at], '#', Spacing::Alone)) return nullptr;
  const View& bracket = out[at + 1];
  if (!is_group(bracket, Delimiter::Bracket) || !at_call_site(bracket) || bracket.inner.size() != 2) return nullptr;
  if (!own_ident(bracket.inner[0], name)) return nullptr;
  const View& paren = bracket.inner[1];
  if (!is_group(paren, Delimiter::Parenthesis) || !at_call_site(paren)) return nullptr;
  return &paren.inner;
}

bool is_allowance(const std::vector<View>& out, size_t at) {
  const std::vector<View>* path = own_attribute(out, at, "allow");
  return path != nullptr && path->size() == 4 && own_ident((*path)[0], "clippy") &&
         own_punct((*path)[1], ':', Spacing::Joint) && own_punct((*path)[2], ':', Spacing::Alone) &&
         own_ident((*path)[3], "incompatible_msrv");
}

// a[from..] and b tree for tree the same.
bool same_tail(const std::vector<View>& a, size_t from, const std::vector<View>& b) {
  if (a.size() < from || a.size() - from != b.size()) return false;
  for (size_t k = 0; k < b.size(); ++k)
    if (!same(a[from + k], b[k])) return false;
  return true;
}

// The message of a string literal as Rust escapes it.
std::string unquote(std::string_view literal) {
  std::string out;
  for (size_t k = 1; k + 1 < literal.size(); ++k) {
    if (literal[k] == '\\' && k + 2 < literal.size()) ++k;
    out += literal[k];
  }
  return out;
}

Answer malformed(std::string what) { return Answer{Answer::Malformed, std::move(what)}; }

}  // namespace

bool same(const View& a, const View& b) {
  if (a.kind != b.kind || a.text != b.text || a.delimiter != b.delimiter || a.spacing != b.spacing || a.at != b.at ||
      a.open_at != b.open_at || a.close_at != b.close_at || a.inner.size() != b.inner.size())
    return false;
  for (size_t k = 0; k < a.inner.size(); ++k)
    if (!same(a.inner[k], b.inner[k])) return false;
  return true;
}

std::vector<View> flatten(const std::vector<View>& trees) {
  std::vector<View> out;
  for (const View& t : trees) {
    if (is_group(t, Delimiter::None)) {
      for (View& inner : flatten(t.inner)) out.push_back(std::move(inner));
    } else {
      out.push_back(t);
    }
  }
  return out;
}

size_t selector_end(const std::vector<View>& flat_args) {
  for (size_t k = 1; k <= 2 && k < flat_args.size(); ++k)
    if (is(flat_args[k], TreeKind::Punct, ",")) return k;
  return 0;
}

size_t const_position(const std::vector<View>& flat_item) {
  // The qualifiers in front of `fn` rise strictly: async, unsafe, extern, then
  // an ABI literal; any other tree, or one that does not rise, ends a run.
  enum Level { None, Async, Unsafe, Extern, Abi };
  Level level = None;
  size_t run = 0;
  for (size_t k = 0; k < flat_item.size(); ++k) {
    const View& t = flat_item[k];
    if (is(t, TreeKind::Ident, "fn")) return level == None ? k : run;
    Level next = None;
    if (is(t, TreeKind::Ident, "async")) next = Async;
    if (is(t, TreeKind::Ident, "unsafe")) next = Unsafe;
    if (is(t, TreeKind::Ident, "extern")) next = Extern;
    if (t.kind == TreeKind::Literal && level == Extern) next = Abi;
    if (next > level) {
      if (level == None) run = k;
      level = next;
    } else {
      level = None;
    }
  }
  return kNoFn;
}

const char* kind_name(Answer::Kind kind) {
  static const char* const kNames[] = {"error",     "kept",           "removed",    "true",     "false",
                                       "unchanged", "with attribute", "with const", "malformed"};
  return kNames[kind];
}

Answer read_answer(Macro macro, const testing::MemHost& mh, const std::vector<View>& args,
                   const std::vector<View>& item, const std::vector<View>& out) {
  // An item may well be a `core::compile_error!` invocation itself.
  if (macro == Macro::Attr && same_tail(out, 0, item)) return Answer{Answer::Unchanged, ""};
  if (!out.empty() && is(out[0], TreeKind::Ident, "core")) {
    if (out.size() != 6) return malformed("core::compile_error! not of six trees");
    const View& bang = out[4];
    const View& braces = out[5];
    if (!is(out[1], TreeKind::Punct, ":") || out[1].spacing != Spacing::Joint || !is(out[2], TreeKind::Punct, ":") ||
        out[2].spacing != Spacing::Alone || !is(out[3], TreeKind::Ident, "compile_error") ||
        !is(bang, TreeKind::Punct, "!") || bang.spacing != Spacing::Alone || !is_group(braces, Delimiter::Brace) ||
        braces.inner.size() != 1 || braces.inner[0].kind != TreeKind::Literal)
      return malformed("not `core::compile_error ! { \"message\" }`");
    for (size_t k = 1; k < 5; ++k)
      if (out[k].at != out[0].at) return malformed("the path or `!` not at the error's start");
    if (braces.open_at != braces.at || braces.close_at != braces.at || braces.inner[0].at != braces.at)
      return malformed("braces and message not all at the error's end");
    if (mh.text_of(out[0].at) == "<not a span>" || mh.text_of(braces.at) == "<not a span>")
      return malformed("an error span the host never made");
    std::string message = unquote(braces.inner[0].text);
    if (!known_message(macro, message)) return malformed("unknown message: " + message);
    return Answer{Answer::Error, message};
  }

  switch (macro) {
    case Macro::Cfg:
      if (out.size() == 1 && own_ident(out[0], "true")) return Answer{Answer::True, ""};
      if (out.size() == 1 && own_ident(out[0], "false")) return Answer{Answer::False, ""};
      return malformed("cfg! answered neither `true` nor `false`");

    case Macro::Attr: {
      if (!is_allowance(out, 0)) return malformed("attr changed the item without the allowance");
      std::vector<View> flat_args = flatten(args);
      size_t comma = selector_end(flat_args);
      if (comma == 0) return malformed("attr succeeded without a selector and a comma");
      if (const std::vector<View>* body = own_attribute(out, 2, "cfg_attr")) {
        // `all()`, then the attribute tokens as the cursor read them.
        if (body->size() < 4 || !own_ident((*body)[0], "all") || !is_group((*body)[1], Delimiter::Parenthesis) ||
            !at_call_site((*body)[1]) || !(*body)[1].inner.empty() || !own_punct((*body)[2], ',', Spacing::Alone))
          return malformed("cfg_attr does not start with `all(),`");
        std::vector<View> attribute(flat_args.begin() + static_cast<std::ptrdiff_t>(comma) + 1, flat_args.end());
        if (!same_tail(*body, 3, attribute)) return malformed("cfg_attr holds other tokens than the attribute");
        if (is(attribute[0], TreeKind::Ident, "const")) return malformed("`const` went into cfg_attr");
        if (!same_tail(out, 4, item)) return malformed("the item after cfg_attr is not the item");
        return Answer{Answer::WithAttribute, ""};
      }
      // `const` went in front of the first top-level `fn`, read through invisible groups.
      if (comma + 1 >= flat_args.size() || !is(flat_args[comma + 1], TreeKind::Ident, "const"))
        return malformed("attr inserted something without `const` in its arguments");
      const Span const_span = flat_args[comma + 1].at;
      std::vector<View> flat_item = flatten(item);
      size_t at = const_position(flat_item);
      if (at == kNoFn) return malformed("`const` inserted into an item without a top-level `fn`");
      if (out.size() != flat_item.size() + 3) return malformed("not the item with one tree added");
      if (!is(out[2 + at], TreeKind::Ident, "const") || out[2 + at].at != const_span)
        return malformed("no `const` of the arguments in front of the qualifiers of `fn`");
      for (size_t k = 0; k < flat_item.size(); ++k)
        if (!same(out[k < at ? 2 + k : 3 + k], flat_item[k])) return malformed("the item around `const` changed");
      return Answer{Answer::WithConst, ""};
    }

    default:
      if (out.empty()) return Answer{Answer::Removed, ""};
      if (is_allowance(out, 0) && same_tail(out, 2, item)) return Answer{Answer::Kept, ""};
      return malformed("a selector attribute answered neither nothing nor the allowance and the item");
  }
}

}  // namespace kg::fuzz
