/*
 * Turns a comma list of toolchains into compiler versions, words where a gate holds, and decides
 * which gated code no listed toolchain builds. The grouping step takes outcomes already computed
 * for each gate, merges the gates that sit on one item, and pairs items by scope and twin name, so
 * that a warning can point at the twin that is built. The helpers that walk tokens expect a vector
 * lexed from the same source text they are given, and jump from an opening delimiter to its close
 * through `partner`.
 */
#include "coverage.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "check.hpp"
#include "failure.hpp"
#include "rustc.hpp"

namespace kg::tool {

namespace {

// The bound is tested first, so callers may look ahead past the end of an item and get false
// instead of reading out of range.
bool is_word(std::string_view source, const std::vector<lexer::Token>& tokens, size_t i, size_t end,
             std::string_view word) {
  return i < end && tokens[i].kind == lexer::Kind::Ident && lexer::text(source, tokens[i]) == word;
}

}  // namespace

Expected<std::vector<Toolchain>> read_toolchains(std::string_view list, const AskToolchain& ask) {
  std::vector<Toolchain> out;
  // The last entry is handled before the loop breaks, so a trailing comma counts as an empty
  // entry: `1.60,` leaves `lo` at 5, the length of the list, where `substr` gives an empty string.
  for (size_t lo = 0;;) {
    const size_t comma = list.find(',', lo);
    std::string name(list.substr(lo, comma == std::string_view::npos ? std::string_view::npos : comma - lo));
    // A list copied from a CI matrix may keep its spaces.
    const size_t first = name.find_first_not_of(' ');
    // For ` 1.70.1 ` the first non-space is at 1 and the last at 6, so 6 - 1 + 1 = 6 characters
    // are kept.
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.empty()) return Failure("`--toolchains " + std::string(list) + "`: an entry is empty");
    Toolchain t{name, std::nullopt};
    // Release numbers are tried first, so they never reach `ask`. `msrv` passes both branches with
    // no version, which the caller has to fill in for each package.
    if (std::optional<Floor> floor = read_floor(name)) {
      t.version = release_at(*floor);
    } else if (name != "msrv") {
      Expected<Version> asked = ask(name);
      if (!asked) {
        std::string message = "`--toolchains`: `" + name + "` is neither a release number like 1.70, nor `msrv`, ";
        message += "nor a toolchain that `rustup run " + name;
        message += " rustc -vV` resolves: " + asked.failure().message;
        return Failure(message);
      }
      t.version = *asked;
    }
    out.push_back(std::move(t));
    if (comma == std::string_view::npos) break;
    lo = comma + 1;
  }
  return out;
}

Expected<Version> ask_rustup(const std::string& name) { return ask_version({"rustup", "run", name, "rustc"}); }

Version release_at(Floor floor) { return Version{floor.minor, floor.patch, Channel{}}; }

bool below_floor(const Version& v, Floor floor) {
  return v.minor < floor.minor || (v.minor == floor.minor && v.patch < floor.patch);
}

std::string version_text(const Version& v) {
  std::string out = "1." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  switch (v.channel.kind) {
    case Channel::Kind::Stable:
      return out;
    case Channel::Kind::Beta:
      return out + "-beta";
    case Channel::Kind::Nightly:
      return out + "-nightly " + v.channel.date.text();
    case Channel::Kind::Dev:
      return out + "-dev";
  }
  return out;
}

// The bare name needs a stored version, a stable channel and a name that reads as a release
// number. `stable` fails the last test, and `msrv` the first, so both show the version from `v`.
std::string toolchain_text(const Toolchain& t, const Version& v) {
  const std::string version = version_text(v);
  // `1.70` says what it is; `1.70` for `1.70.0` too.
  if (t.version && t.version->channel.kind == Channel::Kind::Stable && read_floor(t.name)) return t.name;
  return t.name + " (" + version + ")";
}

std::string holds_phrase(const std::string& on, const std::string& open, const std::string& off) {
  const std::string decides = " as its `cfg` decides";
  if (open.empty() && off.empty()) return "holds on every toolchain listed: " + on;
  if (open.empty() && on.empty()) return "holds on none of the toolchains listed: " + off;
  if (on.empty() && off.empty()) return "holds on every toolchain listed" + decides + ": " + open;
  // At least two of the lists are non-empty from here on, as the returns above took the cases with
  // one.
  std::string out = "holds";
  if (!on.empty()) out += " on " + on;
  if (!open.empty()) out += (on.empty() ? " on " : "; on ") + open + decides;
  if (!off.empty()) out += "; not on " + off;
  return out;
}

std::optional<std::string> twin_name(std::string_view source, const std::vector<lexer::Token>& tokens,
                                     const ItemSpan& item) {
  const size_t end = item.end;
  size_t i = item.body;
  auto word = [&](size_t k, std::string_view w) { return is_word(source, tokens, k, end, w); };
  if (word(i, "pub")) {
    ++i;
    if (i < end && tokens[i].kind == lexer::Kind::Open && tokens[i].ch == '(') i = tokens[i].partner + 1;
  }
  // Qualifiers, up to the keyword that names what the item is.
  for (;;) {
    // `const` is a qualifier only before `fn` or another qualifier. In `const X: u8` it is the
    // item's own keyword, and skipping it would leave `X` to be read as one.
    const bool const_fn = word(i, "const") &&
                          (word(i + 1, "fn") || word(i + 1, "unsafe") || word(i + 1, "async") || word(i + 1, "extern"));
    if (word(i, "extern")) {
      ++i;
      if (i < end && tokens[i].kind == lexer::Kind::Literal) ++i;
    } else if (const_fn || word(i, "default") || word(i, "unsafe") || word(i, "async") || word(i, "safe")) {
      ++i;
    } else {
      break;
    }
  }
  // A foreign block such as `extern "C" { }` ends here: after the ABI string comes a brace, not a
  // keyword.
  if (i >= end || tokens[i].kind != lexer::Kind::Ident) return std::nullopt;
  const std::string keyword(lexer::text(source, tokens[i]));
  if (keyword == "macro_rules") {
    if (i + 2 < end && tokens[i + 1].kind == lexer::Kind::Punct && tokens[i + 1].ch == '!' &&
        tokens[i + 2].kind == lexer::Kind::Ident)
      return "macro_rules! " + std::string(lexer::text(source, tokens[i + 2]));
    return std::nullopt;
  }
  if (keyword == "impl") {
    // A trait's impl for a type, its header as written on one line; an
    // inherent `impl` may be written twice.
    bool has_for = false;
    size_t last = i;
    for (size_t k = i + 1; k < end && !(tokens[k].kind == lexer::Kind::Open && tokens[k].ch == '{'); ++k) {
      // Bounds after `where` are left out of the name, so two impls that differ only there share
      // one.
      if (word(k, "where")) break;
      has_for = has_for || word(k, "for");
      // A bracketed group is stepped over whole: a brace inside it, as in `[u8; { 4 }]`, is not
      // mistaken for the body, yet `last` keeps the group in the header text.
      last = tokens[k].kind == lexer::Kind::Open ? tokens[k].partner : k;
      k = last;
    }
    if (!has_for) return std::nullopt;
    return one_line(source.substr(tokens[i].lo, tokens[last].hi - tokens[i].lo));
  }
  static const char* const kNamed[] = {"fn", "struct", "enum", "union", "type", "trait", "mod", "static", "const"};
  for (const char* k : kNamed) {
    if (keyword != k) continue;
    size_t at = i + 1;
    // `mut` is dropped from the name, so `static mut S` and `static S` can be twins.
    if (keyword == "static" && word(at, "mut")) ++at;
    if (at >= end || tokens[at].kind != lexer::Kind::Ident) return std::nullopt;
    const std::string_view name = lexer::text(source, tokens[at]);
    // `const _` defines no name and may be repeated in a scope.
    if (name == "_") return std::nullopt;
    return keyword + " " + std::string(name);
  }
  return std::nullopt;
}

CfgBranches cfg_branches(std::string_view source, const std::vector<lexer::Token>& tokens, uint32_t call_lo,
                         uint32_t call_hi) {
  std::optional<size_t> first = token_at(tokens, call_lo);
  if (!first || *first == 0 || !is_word(source, tokens, *first - 1, tokens.size(), "if")) return CfgBranches::Value;
  // The call ends at its arguments' close; a block must follow at once.
  size_t last = *first;
  while (last < tokens.size() && tokens[last].hi < call_hi) ++last;
  // `last` is the first token that ends at or after `call_hi`. It must end exactly there, or the
  // range given is not that of a whole call.
  const size_t block = last + 1;
  if (last >= tokens.size() || tokens[last].hi != call_hi || block >= tokens.size() ||
      tokens[block].kind != lexer::Kind::Open || tokens[block].ch != '{')
    return CfgBranches::Value;
  // Only the word `else` is looked at, so an `else if` counts as IfElse too.
  return is_word(source, tokens, tokens[block].partner + 1, tokens.size(), "else") ? CfgBranches::IfElse
                                                                                   : CfgBranches::If;
}

// One pass serves all the targets: `i` and the stack `open` carry over from one to the next, which
// is why `at` must increase. The target itself is not consumed before its answer is taken, so an
// opening delimiter reports the scope around it.
std::vector<size_t> scopes_of(const std::vector<lexer::Token>& tokens, const std::vector<size_t>& at) {
  std::vector<size_t> out;
  out.reserve(at.size());
  std::vector<size_t> open;
  size_t i = 0;
  for (size_t target : at) {
    for (; i < target && i < tokens.size(); ++i) {
      if (tokens[i].kind == lexer::Kind::Open) open.push_back(i);
      if (tokens[i].kind == lexer::Kind::Close && !open.empty()) open.pop_back();
    }
    out.push_back(open.empty() ? tokens.size() : open.back());
  }
  return out;
}

namespace {

// An item under gates, for `--toolchains`: where all of them hold.
struct CoveredItem {
  ItemSpan span;
  // The conjunction over its gates: [yes, no] with [yes, yes] leaves [yes, no].
  std::vector<bool> built;    // on each toolchain
  // Indices into `covered`, not into `uses`.
  std::vector<size_t> gates;  // its gates, in source order
  std::optional<std::string> twin_name;
  size_t scope = 0;  // the delimiter around it
};

}  // namespace

// Works in three passes: collect the items and combine their gates, file them by scope and twin
// name, then judge each gate. Judging reads the `built` of other items, so it has to wait until
// every gate has been merged.
std::vector<GateCoverage> group_coverage(std::string_view text, const std::vector<lexer::Token>& tokens,
                                         const AttributeRuns& runs, const std::vector<Use>& uses,
                                         const std::vector<std::pair<size_t, Outcome>>& covered) {
  std::vector<GateCoverage> out(covered.size());
  std::map<size_t, CoveredItem> items;  // by first token, in source order
  std::vector<size_t> item_of(covered.size(), SIZE_MAX);
  for (size_t k = 0; k < covered.size(); ++k) {
    const Use& use = uses[covered[k].first];
    // Gates skipped here or below keep SIZE_MAX in `item_of` and are judged by their own outcome
    // alone.
    if (use.macro == Macro::Attr || use.macro == Macro::Cfg || text[use.call_lo] != '#') continue;
    std::optional<size_t> hash = token_at(tokens, use.call_lo);
    if (!hash || !is_outer_attribute(tokens, *hash)) continue;
    std::optional<ItemSpan> span = item_at(text, tokens, runs, *hash);
    if (!span) continue;
    // Gates on one item share the key `span->first`; the first inserts the item and later ones
    // narrow it. The outcomes must all cover the same toolchains in the same order, as they are
    // combined by index.
    auto [it, fresh] =
        items.try_emplace(span->first, CoveredItem{*span, may_hold(covered[k].second), {}, std::nullopt, 0});
    if (!fresh)
      for (size_t t = 0; t < it->second.built.size(); ++t)
        it->second.built[t] = it->second.built[t] && may_hold(covered[k].second)[t];
    it->second.gates.push_back(k);
    item_of[k] = span->first;
  }
  // The map yields its keys in ascending order, as `scopes_of` requires.
  std::vector<size_t> firsts;
  for (const auto& [first, item] : items) firsts.push_back(first);
  const std::vector<size_t> scopes = scopes_of(tokens, firsts);
  std::map<std::pair<size_t, std::string>, std::vector<size_t>> twins;  // by scope and name: the items
  for (size_t k = 0; k < firsts.size(); ++k) {
    CoveredItem& item = items[firsts[k]];
    item.scope = scopes[k];
    item.twin_name = twin_name(text, tokens, item.span);
    if (item.twin_name) twins[{item.scope, *item.twin_name}].push_back(firsts[k]);
  }
  auto none = [](const std::vector<bool>& v) { return std::none_of(v.begin(), v.end(), [](bool b) { return b; }); };
  auto all = [](const std::vector<bool>& v) { return std::all_of(v.begin(), v.end(), [](bool b) { return b; }); };
  for (size_t k = 0; k < covered.size(); ++k) {
    const Outcome& o = covered[k].second;
    const CoveredItem* item = item_of[k] == SIZE_MAX ? nullptr : &items[item_of[k]];
    // A `cfg!` has two sides: the code that needs it `false` never runs
    // where it always holds, unless it only skips an `if` block.
    const Use& use = uses[covered[k].first];
    const CfgBranches branches =
        use.macro == Macro::Cfg ? cfg_branches(text, tokens, use.call_lo, use.call_hi) : CfgBranches::Value;
    out[k].branches = branches;
    if (use.macro == Macro::Cfg && all(o.kept) && branches != CfgBranches::If) {
      out[k].warn = true;
      out[k].true_side = false;
      continue;
    }
    // An item never built is reported once: on its first gate that holds
    // nowhere, else on its last.
    bool warn = none(may_hold(o));
    if (item != nullptr) {
      // With one gate holding only on the first toolchain and another only on the second, the item
      // is never built though neither gate holds nowhere, so `on` stays at the last gate and the
      // other keeps silent.
      size_t on = item->gates.back();
      for (size_t g : item->gates)
        if (none(may_hold(covered[g].second))) {
          on = g;
          break;
        }
      warn = none(item->built) && on == k;
    }
    out[k].warn = warn;
    // The item cannot find itself here: it is built nowhere, and the search takes the first one
    // that is built somewhere.
    if (warn && item != nullptr && item->twin_name)
      for (size_t other : twins[{item->scope, *item->twin_name}])
        if (!none(items[other].built)) {
          out[k].twin = items[other].gates.front();
          out[k].twin_name = item->twin_name;
          break;
        }
  }
  return out;
}

}  // namespace kg::tool
