#include "coverage.hpp"

#include <utility>

#include "check.hpp"
#include "failure.hpp"
#include "rustc.hpp"

namespace kg::tool {

namespace {

bool is_word(std::string_view source, const std::vector<lexer::Token>& tokens, size_t i, size_t end,
             std::string_view word) {
  return i < end && tokens[i].kind == lexer::Kind::Ident && lexer::text(source, tokens[i]) == word;
}

}  // namespace

Expected<std::vector<Toolchain>> read_toolchains(std::string_view list, const AskToolchain& ask) {
  std::vector<Toolchain> out;
  for (size_t lo = 0;;) {
    const size_t comma = list.find(',', lo);
    std::string name(list.substr(lo, comma == std::string_view::npos ? std::string_view::npos : comma - lo));
    // A list copied from a CI matrix may keep its spaces.
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name.empty()) return Failure("`--toolchains " + std::string(list) + "`: an entry is empty");
    Toolchain t{name, std::nullopt};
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
      if (word(k, "where")) break;
      has_for = has_for || word(k, "for");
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
    if (keyword == "static" && word(at, "mut")) ++at;
    if (at >= end || tokens[at].kind != lexer::Kind::Ident) return std::nullopt;
    const std::string_view name = lexer::text(source, tokens[at]);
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
  const size_t block = last + 1;
  if (last >= tokens.size() || tokens[last].hi != call_hi || block >= tokens.size() ||
      tokens[block].kind != lexer::Kind::Open || tokens[block].ch != '{')
    return CfgBranches::Value;
  return is_word(source, tokens, tokens[block].partner + 1, tokens.size(), "else") ? CfgBranches::IfElse
                                                                                   : CfgBranches::If;
}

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

}  // namespace kg::tool
