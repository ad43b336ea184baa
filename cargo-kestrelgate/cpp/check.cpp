#include "check.hpp"

#include <utility>
#include <variant>

#include "attr.hpp"
#include "expand.hpp"
#include "iter.hpp"

namespace kg::tool {

namespace {

// The range from the first to the last of the tokens [begin, end), or
// `fallback` when there are none.
Range extent(const std::vector<lexer::Token>& tokens, size_t begin, size_t end, Range fallback) {
  if (begin >= end) return fallback;
  return Range{tokens[begin].lo, tokens[end - 1].hi};
}

// An unknown character stops the compiler before any macro runs; it is
// reported as the compiler would, at its place.
std::optional<Outcome> unknown_in(std::string_view source, const std::vector<lexer::Token>& tokens, size_t begin,
                                  size_t end) {
  for (size_t i = begin; i < end; ++i) {
    if (tokens[i].kind != lexer::Kind::Unknown) continue;
    Outcome out;
    out.kind = Outcome::Kind::Malformed;
    out.message = "unknown start of token: `" + std::string(lexer::text(source, tokens[i])) + "`";
    out.mark = Range{tokens[i].lo, tokens[i].hi};
    return out;
  }
  return std::nullopt;
}

// One selector filling the records, as `cfg!` reads its input.
Result<Expr> whole_selector(TokenRange input) {
  IterImpl it(input);
  return expand::parse_selector(it);
}

// What the records producer refused, reported at its place as the compiler
// would have refused the source.
Outcome refused(const lexer::LexError& error) {
  Outcome out;
  out.kind = Outcome::Kind::Malformed;
  out.message = error.message;
  out.mark = Range{error.offset, error.offset};
  return out;
}

// The subtree at `at` of `e` on `v`, with each `cfg(P)` operand possibly
// either: nullopt where those operands decide. Nesting is bounded by the
// grammar, so the recursion stays shallow.
std::optional<bool> eval_open(const Expr& e, uint32_t at, const Version& v) {
  const Expr::Node& n = e.node(at);
  switch (n.kind) {
    case Expr::Kind::Cfg:
      return std::nullopt;
    case Expr::Kind::Not: {
      const std::optional<bool> inner = eval_open(e, at + 1, v);
      if (!inner) return std::nullopt;
      return !*inner;
    }
    case Expr::Kind::Any:
    case Expr::Kind::All: {
      // The operand that settles `any` is one that holds, `all` one that fails.
      const bool settles = n.kind == Expr::Kind::Any;
      bool open = false;
      for (uint32_t k = at + 1; k < at + n.size; k += e.node(k).size) {
        const std::optional<bool> r = eval_open(e, k, v);
        if (!r)
          open = true;
        else if (*r == settles)
          return settles;
      }
      if (open) return std::nullopt;
      return !settles;
    }
    default:
      return e.eval_at(at, v);
  }
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    // No space inside the parentheses or before a comma, as a selector is written on one line.
    if (space && out.back() != '(' && out.back() != '[' && c != ')' && c != ']' && c != ',') out += ' ';
    space = false;
    out += c;
  }
  return out;
}

Outcome check_use(std::string_view source, const std::vector<lexer::Token>& tokens, const Use& use, SourceHost& host,
                  Floor floor, Channels channels, const std::vector<Version>& versions) {
  const Range call{use.call_lo, use.call_hi};
  const bool has_args = use.args != kNoArgs;
  const size_t inner_begin = has_args ? use.args + 1 : 0;
  const size_t inner_end = has_args ? tokens[use.args].partner : 0;
  const std::string_view name = macro_name(use.macro);

  Outcome out;
  out.macro = use.macro;
  // What the macro decides: the selector attributes read their own name
  // with the arguments, `attr` its first argument, `cfg!` its whole input.
  size_t sel_end = inner_end;
  if (use.macro == Macro::Attr) {
    for (sel_end = inner_begin; sel_end < inner_end;
         sel_end = tokens[sel_end].kind == lexer::Kind::Open ? tokens[sel_end].partner + 1 : sel_end + 1)
      if (tokens[sel_end].kind == lexer::Kind::Punct && tokens[sel_end].ch == ',') break;
  }
  if (use.macro == Macro::Attr || use.macro == Macro::Cfg) {
    out.mark = extent(tokens, inner_begin, sel_end, call);
    out.selector = one_line(source.substr(out.mark.lo, out.mark.hi - out.mark.lo));
  } else {
    out.mark = extent(tokens, use.name, has_args ? inner_end + 1 : use.name + 1, call);
    out.selector = std::string(name);
    if (has_args && inner_begin < inner_end)
      out.selector +=
          "(" + one_line(source.substr(tokens[inner_begin].lo, tokens[inner_end - 1].hi - tokens[inner_begin].lo)) +
          ")";
  }

  for (size_t i = inner_begin; i < inner_end; ++i) {
    if (tokens[i].kind == lexer::Kind::Punct && tokens[i].ch == '$') {
      out.kind = Outcome::Kind::Skipped;
      return out;
    }
  }
  if (std::optional<Outcome> unknown = unknown_in(source, tokens, inner_begin, inner_end)) {
    unknown->macro = use.macro;
    unknown->selector = out.selector;
    return std::move(*unknown);
  }

  host.clear();
  host.set_call_site(call);
  std::variant<TokenRange, lexer::LexError> args = host.arguments(inner_begin, inner_end);
  if (const lexer::LexError* bad = std::get_if<lexer::LexError>(&args)) {
    Outcome refusal = refused(*bad);
    refusal.macro = use.macro;
    refusal.selector = out.selector;
    return refusal;
  }
  const TokenRange& inner = std::get<TokenRange>(args);
  std::optional<Expr> selector;
  std::optional<Error> error;
  if (use.macro == Macro::Attr) {
    Result<AttrArgs> parsed = attr::parse(inner);
    if (parsed) {
      out.constness = parsed.value().addition.kind == AttrAddition::Kind::Const;
      selector = std::move(parsed.value().selector);
    } else {
      error = parsed.error();
    }
  } else {
    // A selector attribute reads its own name with the arguments, as the library does.
    Result<Expr> parsed = use.macro == Macro::Cfg ? whole_selector(inner) : expr::parse_attribute(name, inner);
    if (parsed)
      selector = std::move(parsed).value();
    else
      error = parsed.error();
  }

  if (error) {
    out.kind = Outcome::Kind::Malformed;
    out.message = error->message();
    out.mark = Range{host.range(error->start()).lo, host.range(error->end()).hi};
    return out;
  }
  // A `cfg(P)` operand is known on no toolchain: the version operands
  // decide where they settle the selector whatever it is.
  for (const Version& v : versions) {
    const std::optional<bool> holds = eval_open(*selector, 0, v);
    out.kept.push_back(holds.value_or(false));
    if (selector->has_cfg()) out.open.push_back(!holds);
  }
  switch (decide(*selector, floor, channels)) {
    case Verdict::Always:
      out.kind = Outcome::Kind::Always;
      break;
    case Verdict::Never:
      out.kind = Outcome::Kind::Never;
      break;
    case Verdict::Depends:
      out.kind = Outcome::Kind::Depends;
      break;
  }
  if (out.kind == Outcome::Kind::Depends && selector->has_cfg()) {
    // P as the user wrote it: from its first tree to the end of its last.
    const Records& records = *inner.records;
    const CfgText text = [&](RecordRange p) {
      uint32_t last = p.first;
      for (uint32_t at = p.first; at < p.last;
           at = records.tokens[at].kind == KG_GROUP ? records.tokens[at].end : at + 1)
        last = at;
      const uint32_t lo = host.range(Span{records.tokens[p.first].span}).lo;
      const uint32_t hi = host.range(Span{records.tokens[last].span}).hi;
      return one_line(source.substr(lo, hi - lo));
    };
    if (std::optional<std::string> only = cfg_only(*selector, floor, channels, text)) out.cfg_only = std::move(*only);
  }
  return out;
}

std::vector<bool> may_hold(const Outcome& o) {
  std::vector<bool> out = o.kept;
  for (size_t t = 0; t < o.open.size() && t < out.size(); ++t) out[t] = out[t] || o.open[t];
  return out;
}

Parsed parse_selector(std::string_view text, const lexer::Lexed& lexed) {
  const std::vector<lexer::Token>& tokens = lexed.tokens;
  Parsed out;
  const Range whole = extent(tokens, 0, tokens.size(), Range{0, static_cast<uint32_t>(text.size())});
  if (std::optional<Outcome> unknown = unknown_in(text, tokens, 0, tokens.size())) {
    out.message = unknown->message;
    out.mark = unknown->mark;
    return out;
  }
  SourceHost host(text, tokens);
  host.set_call_site(whole);
  std::variant<TokenRange, lexer::LexError> input = host.arguments(0, tokens.size());
  if (const lexer::LexError* bad = std::get_if<lexer::LexError>(&input)) {
    out.message = bad->message;
    out.mark = refused(*bad).mark;
    return out;
  }
  Result<Expr> parsed = whole_selector(std::get<TokenRange>(input));
  if (parsed) {
    out.expr = std::move(parsed).value();
  } else {
    out.message = parsed.error().message();
    out.mark = Range{host.range(parsed.error().start()).lo, host.range(parsed.error().end()).hi};
  }
  return out;
}

}  // namespace kg::tool
