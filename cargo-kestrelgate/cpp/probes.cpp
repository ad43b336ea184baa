/*
 * Works out, without running it, which cfgs a Rust build script sets and under which compiler
 * versions and channels. The source is lexed, the script's top-level functions and structs are
 * indexed, and `main` is then walked statement by statement. Expressions become abstract Values,
 * and `guard_` carries the condition under which the current statement runs, so a cfg found on the
 * way is recorded with that condition. Calls of the script's own functions are walked in place,
 * with `env_` as the stack of bound names. At the end the places that set the same cfg are joined,
 * and the cfg is either mapped to a compiler condition or kept with a reason; other effects are
 * listed as remaining.
 */
#include "probes.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include "check.hpp"
#include "lexer.hpp"
#include "modules.hpp"
#include "quote.hpp"
#include "report.hpp"

namespace kg::tool {

namespace {

using lexer::Kind;
using lexer::Token;

// How deep helper functions are followed: scripts call a few levels at most,
// and a function that calls itself must not recurse without end.
constexpr int kMaxCalls = 16;

// What an expression of the script is, as far as the compiler's version goes.
struct Value {
  // Inside Value this name hides `lexer::Kind`. In Reader a bare `Kind` is a token's kind, and a
  // value's kind has to be written `Value::Kind`.
  enum class Kind : uint8_t {
    Unknown,  // `cond` says what it tests
    Bool,     // holds under `cond`
    Int,
    Str,
    Minor,    // the compiler's minor version
    Version,  // a version whose comparisons take the channel into account when `semver`
    Meta,     // rustc_version's `VersionMeta`
    Channel,  // the compiler's channel
    ChannelName,
    Release,  // a version written in the script
    Rustc,    // the compiler's path
    Output,   // what the compiler said of itself, or its text
    Text,
    AutoCfg,
    Struct,  // a helper's answer of several fields
  };
  Kind kind = Kind::Unknown;
  // Read for Bool and Unknown; for an Unknown it carries the reason that may end up in the report.
  Condition cond;
  // The number of an Int, or the minor version of a Release, whose major version is 1: "1.36.2"
  // has `n` 36 and `patch` 2.
  uint64_t n = 0;
  uint32_t patch = 0;
  bool semver = false;
  // The text of a Str, or the variant's name for a ChannelName.
  std::string s;
  // Runs parallel to `fields`: the name at an index belongs to the value at the same index, so
  // both must grow together.
  std::vector<std::string> field_names;
  std::vector<Value> fields;
};

Value of(Value::Kind kind) {
  Value v;
  v.kind = kind;
  return v;
}

Value boolean(Condition c) {
  Value v = of(Value::Kind::Bool);
  v.cond = std::move(c);
  return v;
}

// The wording of `what` matters beyond display: settle() searches it for "feature probe" to choose
// how the reason is phrased.
Value unknown_value(std::string what) {
  Value v;
  v.cond = unknown(std::move(what));
  return v;
}

// Positions are token indexes, not byte offsets. `returns` is the text between `->` and the body,
// empty when there is no arrow.
struct Function {
  size_t params = 0;  // its `(...)`
  size_t body = 0;    // its `{`
  std::string returns;
};

// One place that sets a cfg. The same name may occur several times under different conditions;
// settle() joins them.
struct Emission {
  std::string name;
  Condition when;
  uint32_t line = 0;
};

// A command given one of these is taken to ask the compiler for its version; rustc run without
// them is taken to compile code. They are matched as parts of a literal, so a longer string
// holding one counts too.
constexpr const char* kVersionFlags[] = {"--version", "-vV", "-V", "--verbose"};

class Reader {
 public:
  Reader(std::string_view source, const std::vector<Token>& tokens)
      : src_(source), t_(tokens), lines_(source), end_(tokens.size()) {}

  // The index has to be complete before the walk, since `main` may call functions written below
  // it, and settle() needs every emission. The result is moved out, so a Reader runs once.
  Probes run() {
    items();
    auto main = functions_.find("main");
    if (main == functions_.end()) {
      out_.error = "no `fn main`";
      return std::move(out_);
    }
    walk_body(main->second.body, channel(Condition::Kind::Always));
    settle();
    return std::move(out_);
  }

 private:
  std::string_view text(size_t i) const { return lexer::text(src_, t_[i]); }
  // These three tests check the bound themselves, so callers may look a few tokens ahead without
  // testing for the end first.
  bool ident(size_t i, std::string_view name) const { return i < end_ && t_[i].kind == Kind::Ident && text(i) == name; }
  bool punct(size_t i, char c) const { return i < end_ && t_[i].kind == Kind::Punct && t_[i].ch == c; }
  bool open(size_t i, char c) const { return i < end_ && t_[i].kind == Kind::Open && t_[i].ch == c; }
  // Steps over a whole group when `i` opens one, which keeps a scan on one nesting level. `i` must
  // be a valid token index.
  size_t after(size_t i) const { return t_[i].kind == Kind::Open ? t_[i].partner + 1 : i + 1; }
  uint32_t line(size_t i) { return lines_.locate(Range{t_[i].lo, t_[i].lo}).line; }
  // Text of more than 60 bytes is cut to its first 57 and "...", so the quoted part stays within
  // 60.
  std::string shown(size_t b, size_t e) const {
    if (b >= e) return "";
    std::string s = one_line(src_.substr(t_[b].lo, t_[e - 1].hi - t_[b].lo));
    if (s.size() > 60) s = s.substr(0, 57) + "...";
    return "`" + s + "`";
  }
  // Empty for a token that is not a literal as well as for one rust_value() has no string for;
  // postfix() relies on that to go on and try a number.
  std::optional<std::string> literal(size_t i) const {
    if (i >= end_ || t_[i].kind != Kind::Literal) return std::nullopt;
    return quote::rust_value(text(i));
  }
  // The first token at or after `i` and before `e` that is `c` outside any group.
  size_t find_punct(size_t i, size_t e, char c) const {
    while (i < e && !punct(i, c)) i = after(i);
    // Not finding it is no special value: the result is then not below `e`, which is what callers
    // test.
    return i;
  }
  // Groups of other brackets are jumped whole, so a `{` inside a call's arguments is not mistaken
  // for the block that follows.
  size_t find_open(size_t i, size_t e, char c) const {
    while (i < e && !open(i, c)) i = after(i);
    return i;
  }
  // Visits every token of the range, nested groups included, unlike the find functions above.
  bool contains_literal(size_t b, size_t e, std::string_view needle) const {
    for (size_t i = b; i < e; ++i)
      if (std::optional<std::string> s = literal(i); s && s->find(needle) != std::string::npos) return true;
    return false;
  }
  bool contains_ident(size_t b, size_t e, std::string_view name) const {
    for (size_t i = b; i < e; ++i)
      if (ident(i, name)) return true;
    return false;
  }

  // The script's functions and structs, at its top level.
  void items() {
    // Stepping with after() skips bodies, so a function nested in another is not indexed.
    for (size_t i = 0; i < end_; i = after(i)) {
      if (ident(i, "fn") && i + 2 < end_ && t_[i + 1].kind == Kind::Ident && open(i + 2, '(')) {
        Function f;
        f.params = i + 2;
        // The first `{` outside any group after the parameters is the body; a return type in
        // between is passed over.
        size_t body = find_open(after(i + 2), end_, '{');
        if (body >= end_) break;
        size_t arrow = after(i + 2);
        if (punct(arrow, '-') && punct(arrow + 1, '>') && arrow + 2 < body)
          f.returns = one_line(src_.substr(t_[arrow + 2].lo, t_[body - 1].hi - t_[arrow + 2].lo));
        f.body = body;
        // emplace() leaves an existing entry alone, so the first function of a name wins.
        functions_.emplace(std::string(text(i + 1)), f);
        // Left on the `{`, so that the loop's own step jumps the whole body.
        i = body;
      } else if (ident(i, "struct") && i + 2 < end_ && t_[i + 1].kind == Kind::Ident && open(i + 2, '{')) {
        structs_.emplace(std::string(text(i + 1)), i + 2);
        i = i + 2;
      }
    }
  }

  // What a call of the script's own function `name` answers.
  Value call_local(const std::string& name, const Function& f, size_t args_open) {
    const size_t b = f.body + 1, e = t_[f.body].partner;
    // A helper that mentions `Command` is never walked. It is judged by the literals in its body
    // and by its return type.
    bool runs_rustc = contains_ident(b, e, "Command");
    bool asks_version = false;
    for (const char* flag : kVersionFlags) asks_version = asks_version || contains_literal(b, e, flag);
    if (runs_rustc && !asks_version)
      return unknown_value("`fn " + name + "`, which compiles code with rustc: a feature probe");
    if (runs_rustc) return version_answer(name, f, b, e);
    // `calls_` counts the calls being walked right now. At the limit the call answers an unknown
    // instead of being walked, which ends recursion.
    if (calls_ >= kMaxCalls) return unknown_value("`" + name + "`");
    ++calls_;
    // Taken before the parameters are bound, so that the cut after the walk removes them as well.
    const size_t scope = env_.size();
    bind_params(f, args_open);
    // Walking under the current guard gives a cfg set in the helper the conditions of the place
    // that calls it.
    Value v = walk_body(f.body, guard_);
    env_.resize(scope);
    --calls_;
    return v;
  }

  // What a helper that asks the compiler for its version answers, from its
  // return type: a number is the minor version, a flag whether it is a
  // nightly, a struct of the script both by their fields' names.
  Value version_answer(const std::string& name, const Function& f, size_t b, size_t e) {
    const std::string& r = f.returns;
    auto has = [&](std::string_view w) { return r.find(w) != std::string::npos; };
    // The type's text is searched, not parsed, so `Option<u32>` counts as a number just as `u32`
    // does. Numbers are tried before flags and structs.
    if (has("u8") || has("u16") || has("u32") || has("u64") || has("usize") || has("i32"))
      return of(Value::Kind::Minor);
    // A flag is believed to mean nightly only when the body also holds a literal with that word;
    // any other flag goes on to the unknown answer at the end.
    if (has("bool") && contains_literal(b, e, "nightly")) return boolean(channel(Condition::Kind::Nightly));
    for (const auto& [sname, open_at] : structs_) {
      if (!has(sname)) continue;
      Value v = of(Value::Kind::Struct);
      for (size_t i = open_at + 1; i < t_[open_at].partner; i = after(i)) {
        // Only `name:` starts a field. A visibility word has no colon after it, and the last test
        // rejects the `::` of a path.
        if (t_[i].kind != Kind::Ident || !punct(i + 1, ':') || punct(i + 2, ':')) continue;
        const std::string field(text(i));
        const size_t type_end = find_punct(i + 2, t_[open_at].partner, ',');
        const std::string type = one_line(src_.substr(t_[i + 2].lo, t_[type_end - 1].hi - t_[i + 2].lo));
        v.field_names.push_back(field);
        // Needs both the name `minor` and a type that starts with `u`; a `minor` of another type
        // becomes an unknown that names the field and the helper.
        if (field == "minor" && type.find('u') == 0)
          v.fields.push_back(of(Value::Kind::Minor));
        else if (type == "bool" && field.find("nightly") != std::string::npos && contains_literal(b, e, "nightly"))
          v.fields.push_back(boolean(channel(Condition::Kind::Nightly)));
        else
          v.fields.push_back(unknown_value(std::string("`").append(field).append("` of `").append(name).append("`")));
        // At the comma, or at the struct's closing brace for a last field without one; the loop
        // steps on from there.
        i = type_end;
        if (i >= t_[open_at].partner) break;
      }
      return v;
    }
    return unknown_value("what `fn " + name + "` reads of the compiler");
  }

  void bind_params(const Function& f, size_t args_open) {
    std::vector<std::string> names;
    // Names come from `name:` pairs outside any group, so `mut` and a bare `self` yield none, and
    // neither does a path in a type, because of its `::`.
    for (size_t i = f.params + 1; i < t_[f.params].partner; i = after(i))
      if (t_[i].kind == Kind::Ident && punct(i + 1, ':') && !punct(i + 2, ':')) names.emplace_back(text(i));
    // Arguments are evaluated before any parameter is pushed. In `helper(minor)` with a parameter
    // also called `minor`, the argument must still mean the caller's.
    std::vector<Value> args;
    if (args_open < end_) {
      const size_t e = t_[args_open].partner;
      for (size_t i = args_open + 1; i < e;) {
        const size_t comma = find_punct(i, e, ',');
        args.push_back(eval(i, comma));
        i = comma + 1;
      }
    }
    // A parameter with no matching argument is bound to an unknown of its own name; surplus
    // arguments are dropped.
    for (size_t k = 0; k < names.size(); ++k)
      env_.emplace_back(names[k], k < args.size() ? args[k] : unknown_value("`" + names[k] + "`"));
  }

  // Searches from the newest binding back, so that a shadowing `let` or a parameter hides an older
  // one of the same name. An unknown is reported under the name asked for, not under the reason it
  // was first given.
  Value lookup(std::string_view name) const {
    for (size_t k = env_.size(); k-- > 0;)
      if (env_[k].first == name) {
        const Value& v = env_[k].second;
        // What the script computed is named as it names it.
        if (v.kind == Value::Kind::Unknown) return unknown_value("`" + std::string(name) + "`");
        return v;
      }
    return unknown_value("`" + std::string(name) + "`");
  }

  // ---- statements ----

  // Walks the block whose `{` is `open` under `when`; the value of its tail
  // expression, if it has one.
  Value walk_body(size_t open, Condition when) {
    // if_chain() may narrow `guard_` while the block is walked. Restoring it confines that to the
    // block: an early return in a helper must not limit what its caller does afterwards.
    Condition saved = guard_;
    guard_ = std::move(when);
    const size_t scope = env_.size();
    Value tail = walk(open + 1, t_[open].partner);
    env_.resize(scope);
    guard_ = std::move(saved);
    return tail;
  }

  // Whether the statements [b, e) end in a `return` on every path.
  bool returns_ = false;

  Value walk(size_t b, size_t e) {
    Value tail = of(Value::Kind::Unknown);
    // `returns_` is a second result of this function: cleared here, set by a `return` or an
    // exhaustive chain, and read by if_chain() straight after the block.
    returns_ = false;
    for (size_t i = b; i < e;) {
      const size_t s = i;
      size_t stop = statement_end(i, e);
      const bool has_semi = stop < e && punct(stop, ';');
      const size_t next = has_semi ? stop + 1 : stop;
      tail = statement(s, stop);
      // What follows a `return` cannot run, so it is not walked and sets nothing.
      if (returns_) return of(Value::Kind::Unknown);
      // As in Rust, a `;` discards the value; only a last expression without one is the block's
      // answer.
      if (has_semi) tail = of(Value::Kind::Unknown);
      i = next;
    }
    return tail;
  }

  // Where the statement that starts at `i` ends: at its `;`, or after the
  // block that closes it.
  size_t statement_end(size_t i, size_t e) const {
    // These end at a closing brace and need no `;`. Rust allows no bare struct literal in their
    // heads, so the first `{` outside any group is the block.
    if (ident(i, "if") || ident(i, "match") || ident(i, "for") || ident(i, "while") || ident(i, "loop") ||
        ident(i, "unsafe") || open(i, '{')) {
      size_t j = open(i, '{') ? i : find_open(i + 1, e, '{');
      if (j >= e) return e;
      j = after(j);
      // Carries the statement over each `else` and `else if`, so that if_chain() gets the whole
      // chain in one range.
      while (ident(j, "else")) {
        j = find_open(j + 1, e, '{');
        if (j >= e) return e;
        j = after(j);
      }
      return j;
    }
    // Ends at the `;` of a form such as `struct A;`, or after the braces, whichever comes first.
    if (ident(i, "fn") || ident(i, "struct") || ident(i, "impl") || ident(i, "mod")) {
      size_t j = i;
      while (j < e && !punct(j, ';') && !open(j, '{')) j = after(j);
      return j < e && open(j, '{') ? after(j) : j;
    }
    // An attribute is the `#` and the group after it, taken as a statement of its own; what it
    // stands on is then walked like any other statement.
    if (punct(i, '#')) return i + 1 < e ? after(i + 1) : e;
    return find_punct(i, e, ';');
  }

  Value statement(size_t b, size_t e) {
    if (b >= e) return of(Value::Kind::Unknown);
    // Declarations have no effect when reached. A `const` is not bound either, so using its name
    // later gives an unknown.
    if (punct(b, '#') || ident(b, "use") || ident(b, "fn") || ident(b, "struct") || ident(b, "const") ||
        ident(b, "static") || ident(b, "impl") || ident(b, "mod") || ident(b, "extern"))
      return of(Value::Kind::Unknown);
    if (ident(b, "let")) {
      let(b, e);
      return of(Value::Kind::Unknown);
    }
    // The returned expression is not read: a helper that answers through `return x;` gives an
    // unknown, while a tail expression gives its value.
    if (ident(b, "return")) {
      returns_ = true;
      return of(Value::Kind::Unknown);
    }
    // A chain is walked for its effects only and has no value, even as the tail of a block.
    if (ident(b, "if")) return if_chain(b, e);
    if (ident(b, "match")) {
      const size_t arms = find_open(b + 1, e, '{');
      if (arms < e) match(eval(b + 1, arms), arms);
      return of(Value::Kind::Unknown);
    }
    if (open(b, '{')) return walk_body(b, guard_);
    // Nothing in the loop's body is read; the loop as a whole is left as one remaining entry.
    if (ident(b, "for") || ident(b, "while") || ident(b, "loop")) {
      remaining(b, "a loop the tool does not follow");
      return of(Value::Kind::Unknown);
    }
    if (punct(b + 1, '!') && open(b + 2, '(') && t_[b].kind == Kind::Ident) {
      macro(b, e);
      return of(Value::Kind::Unknown);
    }
    return expression_statement(b, e);
  }

  // Binds a plain name or the one inside `Some(...)` or `Ok(...)`. Both get the whole value,
  // because an optional answer is represented by the answer itself.
  void let(size_t b, size_t e) {
    size_t i = b + 1;
    if (ident(i, "mut")) ++i;
    std::string name;
    if ((ident(i, "Some") || ident(i, "Ok")) && open(i + 1, '(')) {
      size_t k = i + 2;
      if (ident(k, "mut")) ++k;
      if (t_[k].kind == Kind::Ident) name = std::string(text(k));
    } else if (i < e && t_[i].kind == Kind::Ident) {
      name = std::string(text(i));
    }
    const size_t eq = find_punct(i, e, '=');
    // `let x;` has no value to read and binds nothing.
    if (eq >= e) return;
    // For a `let ... else` the value stops at the `else`. That block is not walked, and the name
    // is bound as if the pattern had matched.
    size_t value_end = e;
    // `let PAT = EXPR else { ... };`
    for (size_t k = eq + 1; k < e; k = after(k))
      if (ident(k, "else")) value_end = k;
    Value v = eval(eq + 1, value_end);
    // Only an unreadable value can hide an effect worth reporting: `env::var("RUSTC")` is
    // understood and stays silent, while another variable is listed as reading the environment.
    if (v.kind == Value::Kind::Unknown) describe_unknown(b, e);
    // Unknown values are bound too, so that they hide an older binding of the same name.
    if (!name.empty()) env_.emplace_back(name, std::move(v));
  }

  // A statement whose value the tool cannot read: remaining when it does
  // something the tool can name.
  void describe_unknown(size_t b, size_t e) {
    // The first test that holds decides, so one statement leaves at most one entry, and none when
    // nothing here applies.
    if (contains_ident(b, e, "env") && (contains_ident(b, e, "var") || contains_ident(b, e, "var_os")))
      remaining(b, "reads the environment");
    else if (contains_ident(b, e, "File") || contains_ident(b, e, "write") || contains_ident(b, e, "create_dir_all"))
      remaining(b, "writes a file");
    else if (contains_ident(b, e, "Command"))
      remaining(b, "runs a program");
  }

  Value if_chain(size_t b, size_t e) {
    // Each branch runs under the guard, the failure of the branches above and its own test. For
    // `if minor >= 36 {A} else if nightly {B} else {C}`, A needs 1.36, B needs nightly and not
    // 1.36, and C needs neither.
    Condition rest = channel(Condition::Kind::Always);  // no earlier branch of the chain held
    bool all_return = true;
    bool has_else = false;
    for (size_t i = b; i < e;) {
      if (ident(i, "if")) {
        const size_t block = find_open(i + 1, e, '{');
        if (block >= e) return of(Value::Kind::Unknown);
        // Evaluated before the pattern's name is bound, since the tested expression cannot see
        // that name.
        Condition c = condition(i + 1, block);
        const size_t scope = env_.size();
        bind_if_let(i + 1, block);
        walk_body(block, both(guard_, both(rest, c)));
        env_.resize(scope);
        all_return = all_return && returns_;
        // Cleared so that a `return` in one branch does not end the surrounding walk; whether the
        // whole chain returns is decided after the loop.
        returns_ = false;
        rest = both(std::move(rest), negate(std::move(c)));
        i = after(block);
      } else if (open(i, '{')) {
        has_else = true;
        walk_body(i, both(guard_, rest));
        all_return = all_return && returns_;
        returns_ = false;
        i = after(i);
      } else if (ident(i, "else")) {
        ++i;
      } else {
        break;
      }
    }
    // After `if minor < 36 { return; }` the rest of the block runs only from 1.36 on, and `guard_`
    // is narrowed to say so. The enclosing walk_body() puts the old guard back.
    if (all_return && !has_else) {
      // Only where no branch held does the block go on.
      guard_ = both(std::move(guard_), std::move(rest));
    } else if (all_return) {
      // With an `else` and a return in every branch nothing can follow, so the enclosing walk
      // stops.
      returns_ = true;
    }
    return of(Value::Kind::Unknown);
  }

  // `if let Some(x) = EXPR`: x is what EXPR answers, which the tool takes
  // as read.
  void bind_if_let(size_t b, size_t e) {
    // The binding is left on `env_`; if_chain() cuts it off after the block. A pattern holding
    // `true` or `false` binds nothing, as condition() treats it as a test.
    if (!ident(b, "let")) return;
    const size_t eq = find_punct(b, e, '=');
    if ((ident(b + 1, "Some") || ident(b + 1, "Ok")) && open(b + 2, '(') && t_[b + 3].kind == Kind::Ident &&
        !ident(b + 3, "true") && !ident(b + 3, "false") && eq < e)
      env_.emplace_back(std::string(text(b + 3)), eval(eq + 1, e));
  }

  // The condition an `if` tests, `let` patterns included.
  Condition condition(size_t b, size_t e) {
    if (ident(b, "let")) {
      const size_t eq = find_punct(b, e, '=');
      if (eq >= e) return unknown(shown(b, e));
      Value v = eval(eq + 1, e);
      if ((ident(b + 1, "Some") || ident(b + 1, "Ok")) && open(b + 2, '(')) {
        // `Some(true)` tests the answer itself. With a name in its place the pattern counts as
        // matching always, so an `else` after it gets the negation of that.
        if (ident(b + 3, "true")) return truth(v);
        if (ident(b + 3, "false")) return negate(truth(v));
        return channel(Condition::Kind::Always);
      }
      return unknown(shown(b, e));
    }
    return truth(eval(b, e));
  }

  // An unknown hands on its own condition, which is how its reason travels through guards to
  // settle().
  Condition truth(const Value& v) {
    if (v.kind == Value::Kind::Bool || v.kind == Value::Kind::Unknown) return v.cond;
    return unknown("a value that is not a flag");
  }

  void match(const Value& v, size_t open_at) {
    const size_t e = t_[open_at].partner;
    // Arms are tried in order, as in Rust: each runs only where the patterns above it did not
    // match.
    Condition rest = channel(Condition::Kind::Always);
    for (size_t i = open_at + 1; i < e;) {
      size_t arrow = i;
      while (arrow < e && !(punct(arrow, '=') && punct(arrow + 1, '>'))) arrow = after(arrow);
      if (arrow >= e) return;
      // Has to come before the body is walked, because a pattern such as `Some(v)` binds the name
      // that the body uses.
      Condition c = pattern(v, i, arrow);
      size_t body = arrow + 2;
      size_t body_end;
      if (open(body, '{')) {
        body_end = after(body);
      } else {
        // An arm without braces ends at the next comma outside any group, or at the closing brace
        // of the match.
        body_end = find_punct(body, e, ',');
      }
      Condition arm = both(rest, c);
      const Condition saved = guard_;
      guard_ = both(guard_, arm);
      if (open(body, '{'))
        walk_body(body, guard_);
      else
        statement(body, body_end);
      // A `return` ends only its own arm here; what follows the match is walked under the guard
      // from before it.
      returns_ = false;
      guard_ = saved;
      rest = both(std::move(rest), negate(std::move(c)));
      // The comma after an arm with braces is optional.
      i = body_end < e && punct(body_end, ',') ? body_end + 1 : body_end;
    }
  }

  // What a match arm's pattern `[b, e)` tests of `v`.
  Condition pattern(const Value& v, size_t b, size_t e) {
    // Accepts the underscore as punctuation or as an identifier; the latter must stand alone in
    // the pattern.
    if (punct(b, '_') || (ident(b, "_") && b + 1 == e)) return channel(Condition::Kind::Always);
    // An arm with an `if` guard is not analysed. Its unknown condition also reaches the arms below
    // through `rest`.
    for (size_t k = b; k < e; ++k)
      if (ident(k, "if")) return unknown(shown(b, e));
    if (v.kind == Value::Kind::Channel) {
      // Alternatives are split at `|` and each is read by its last token, so `Channel::Stable` and
      // `Stable` are the same. `Stable | Beta` holds on either one. A first pass looks for
      // `Nightly`, because that decides how `Dev` is treated.
      Condition c = channel(Condition::Kind::Never);
      bool nightly = false;
      for (size_t k = b; k < e; k = find_punct(k, e, '|') + 1)
        nightly = nightly || ident(find_punct(k, e, '|') - 1, "Nightly");
      for (size_t k = b; k < e; k = find_punct(k, e, '|') + 1) {
        const size_t stop = find_punct(k, e, '|');
        // The `nightly` selector holds on development builds too.
        if (nightly && ident(stop - 1, "Dev")) {
          if (stop >= e) break;
          continue;
        }
        Condition one = channel_named(text(stop - 1));
        // One alternative that cannot be expressed, such as `Dev` without `Nightly`, makes the
        // whole pattern unknown.
        if (one.kind == Condition::Kind::Unknown) return one;
        c = either(std::move(c), std::move(one));
        if (stop >= e) break;
      }
      return c;
    }
    if (v.kind == Value::Kind::Bool) {
      // `Some(true)` and plain `true` are read alike, since the flag stands for its optional form
      // too; `None` and `Err` then never match.
      size_t k = (ident(b, "Some") || ident(b, "Ok")) && open(b + 1, '(') ? b + 2 : b;
      if (ident(k, "true")) return v.cond;
      if (ident(k, "false")) return negate(v.cond);
      if (ident(b, "None") || ident(b, "Err")) return channel(Condition::Kind::Never);
    }
    // Exactly one name in the parentheses: the pattern's word, `(`, the name, and `)` as the
    // fourth token, at `b + 3`.
    if ((ident(b, "Some") || ident(b, "Ok")) && open(b + 1, '(') && b + 3 == t_[b + 1].partner &&
        t_[b + 2].kind == Kind::Ident) {
      // Stays bound until the enclosing walk_body() cuts `env_` back.
      env_.emplace_back(std::string(text(b + 2)), v);
      return channel(Condition::Kind::Always);
    }
    if (ident(b, "None") || ident(b, "Err")) return channel(Condition::Kind::Never);
    return unknown(shown(b, e));
  }

  // Serves both match patterns and `==` comparisons. A name with no selector of its own, such as
  // `Dev`, comes back as an unknown.
  Condition channel_named(std::string_view name) const {
    if (name == "Nightly") return channel(Condition::Kind::Nightly);
    if (name == "Beta") return channel(Condition::Kind::Beta);
    if (name == "Stable") return channel(Condition::Kind::Stable);
    return unknown("a `" + std::string(name) + "` compiler alone");
  }

  // `println!` and its kin.
  void macro(size_t b, size_t e) {
    const std::string_view name = text(b);
    // The caller has checked the shape `name!(`, so the group opens two tokens after the name.
    const size_t args = b + 2;
    if (name != "println" && name != "print") {
      if (name == "eprintln" || name == "eprint")
        remaining(b, "prints a message");
      else
        remaining(b, "`" + std::string(name) + "!`");
      (void)e;
      return;
    }
    std::optional<std::string> format = literal(args + 1);
    if (!format) return remaining(b, "prints to cargo");
    std::string directive = *format;
    // One `{}` or `{name}`, filled from the next argument or the name.
    const size_t brace = directive.find('{');
    if (brace != std::string::npos) {
      const size_t close = directive.find('}', brace);
      if (close == std::string::npos) return remaining(b, "prints to cargo");
      const std::string inline_name = directive.substr(brace + 1, close - brace - 1);
      Value arg;
      // A name in the braces is looked up as a variable. For `{}`, all that follows the first
      // comma is evaluated as one expression.
      if (!inline_name.empty()) {
        arg = lookup(inline_name);
      } else {
        const size_t comma = find_punct(args + 1, t_[args].partner, ',');
        arg = comma < t_[args].partner ? eval(comma + 1, t_[args].partner) : of(Value::Kind::Unknown);
      }
      // Only a known string can complete the directive. Otherwise a cfg is kept with an empty
      // name, as it cannot be told, and a check-cfg line is passed over without an entry.
      if (arg.kind != Value::Kind::Str) {
        if (directive.find("rustc-check-cfg") != std::string::npos) return;
        if (directive.find("rustc-cfg") != std::string::npos)
          return kept(b, "", "the script makes the cfg's name as it runs");
        return remaining(b, "prints to cargo");
      }
      // `println!("cargo:rustc-cfg={}", "has_x")` becomes `cargo:rustc-cfg=has_x` and is then
      // handled like a plain literal.
      directive = directive.substr(0, brace) + arg.s + directive.substr(close + 1);
    }
    std::string_view d = directive;
    // The longer prefix must be tested first: `cargo::` also starts with `cargo:`, and stripping
    // only that would leave a colon at the front of the key.
    if (d.substr(0, 7) == "cargo::")
      d.remove_prefix(7);
    else if (d.substr(0, 6) == "cargo:")
      d.remove_prefix(6);
    else
      return remaining(b, "prints to cargo");
    // Splits at the first `=` only, since the value may hold another. Without any, the whole text
    // is the key and the value is empty.
    const size_t eq = d.find('=');
    const std::string_view key = d.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? "" : d.substr(eq + 1);
    if (key == "rustc-cfg") {
      // For `rustc-cfg=backend="simd"` the value is `backend="simd"`; it is kept under the name
      // `backend`, because only plain names are mapped.
      if (value.find('=') != std::string_view::npos)
        return kept(b, std::string(value.substr(0, value.find('='))), "it is set with a value");
      // The guard at this point holds every branch condition on the way here, including those of
      // the calling functions.
      emissions_.push_back(Emission{std::string(value), guard_, line(b)});
    } else if (key == "rustc-check-cfg") {
      check_cfg(b, value);
    } else if (key == "rerun-if-changed" || key == "rerun-if-env-changed") {
      // Only this script's own reruns: they go with it.
    } else if (key.substr(0, 10) == "rustc-link") {
      remaining(b, "links a library");
    } else if (key == "rustc-env") {
      remaining(b, "sets an environment variable for the compile");
    } else if (key == "warning") {
      remaining(b, "prints a warning");
    } else {
      remaining(b, "prints `cargo:" + std::string(key) + "`");
    }
  }

  void check_cfg(size_t at, std::string_view value) {
    CheckCfgLine c;
    c.line = line(at);
    // From `cfg(has_a, has_b, values("x"))` the outer parentheses are removed, then the names
    // `has_a` and `has_b` are taken and reading stops at `values(`. A value of another form is
    // recorded by its line alone, without names.
    if (value.substr(0, 4) == "cfg(") {
      std::string_view inner = value.substr(4);
      inner = inner.substr(0, inner.rfind(')'));
      while (!inner.empty()) {
        const size_t comma = inner.find(',');
        std::string_view name = inner.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.substr(0, 7) == "values(") break;
        if (!name.empty()) c.names.emplace_back(name);
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
      }
    }
    out_.check_cfg.push_back(std::move(c));
  }

  Value expression_statement(size_t b, size_t e) {
    // `ac.emit_...(...)`, `autocfg::emit(...)`, calls of the script's functions.
    size_t last = b;
    // Finds the last call outside any group, the one that acts: `emit_rustc_version` in
    // `autocfg::new().emit_rustc_version(1, 36)`. Without a call, `last` stays at the start.
    for (size_t k = b; k < e; k = after(k))
      if (t_[k].kind == Kind::Ident && open(k + 1, '(')) last = k;
    const std::string_view method = text(last);
    auto string_arg = [&](size_t nth) -> std::optional<std::string> {
      if (!open(last + 1, '(')) return std::nullopt;
      size_t k = last + 2;
      const size_t stop = t_[last + 1].partner;
      for (size_t n = 0; n < nth && k < stop; ++n) k = find_punct(k, stop, ',') + 1;
      return literal(k);
    };
    auto number_arg = [&](size_t nth) -> std::optional<uint32_t> {
      if (!open(last + 1, '(')) return std::nullopt;
      size_t k = last + 2;
      const size_t stop = t_[last + 1].partner;
      for (size_t n = 0; n < nth && k < stop; ++n) k = find_punct(k, stop, ',') + 1;
      if (k >= stop || t_[k].kind != Kind::Literal) return std::nullopt;
      const std::string_view s = text(k);
      if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
      // stoul() stops at the first character that is no digit, so a suffixed `36u32` still reads
      // as 36.
      return static_cast<uint32_t>(std::stoul(std::string(s)));
    };
    if (last > b && punct(last - 1, '.')) {
      // Everything before the dot is the receiver, whether a variable or a chain such as
      // `autocfg::new()`.
      Value recv = eval(b, last - 1);
      if (recv.kind == Value::Kind::AutoCfg) {
        if (method == "emit_rustc_version") {
          std::optional<uint32_t> major = number_arg(0), minor = number_arg(1);
          // `ac.emit_rustc_version(1, 36)` sets `rustc_1_36`, which holds from 1.36 on and only
          // where the guard does.
          if (major && minor && *major == 1)
            emissions_.push_back(Emission{"rustc_1_" + std::to_string(*minor), both(guard_, since(*minor)), line(b)});
          return of(Value::Kind::Unknown);
        }
        if (method.substr(0, 5) == "emit_") {
          // The cfg's name is looked for as a string in the second argument; when none is there
          // the entry has an empty name.
          std::optional<std::string> name = string_arg(1);
          kept(b, name ? *name : "", "autocfg's `" + std::string(method) + "` compiles code: a feature probe");
          return of(Value::Kind::Unknown);
        }
        // These only configure later probes, so they are dropped without an entry.
        if (method == "set_no_std" || method == "set_edition") return of(Value::Kind::Unknown);
      }
    }
    if (ident(b, "autocfg") && punct(b + 1, ':')) {
      if (method == "emit") {
        if (std::optional<std::string> name = string_arg(0)) emissions_.push_back(Emission{*name, guard_, line(b)});
        return of(Value::Kind::Unknown);
      }
      // Declares a name without setting it, so it is recorded like a printed check-cfg line.
      if (method == "emit_possibility") {
        if (std::optional<std::string> name = string_arg(0)) {
          CheckCfgLine c;
          c.line = line(b);
          c.names.push_back(*name);
          out_.check_cfg.push_back(std::move(c));
        }
        return of(Value::Kind::Unknown);
      }
      if (method == "rerun_path" || method == "rerun_env") return of(Value::Kind::Unknown);
    }
    // This also walks a call of the script's own function, which is how the cfgs a helper prints
    // are collected.
    Value v = eval(b, e);
    // The statement is nothing but a call of a function whose effects were already recorded by the
    // walk, so an unknown answer is not reported again.
    const bool local_call =
        t_[b].kind == Kind::Ident && open(b + 1, '(') && after(b + 1) == e && functions_.count(std::string(text(b)));
    if (v.kind == Value::Kind::Unknown && !local_call) describe_statement(b, e);
    return v;
  }

  void describe_statement(size_t b, size_t e) {
    // Unlike describe_unknown(), this ends in a catch-all that quotes the statement, so an unread
    // statement is not lost; only autocfg calls and `rerun_path` are exempt. The first test that
    // holds gives the wording.
    if (contains_ident(b, e, "cc") || contains_ident(b, e, "Build"))
      remaining(b, "compiles C code");
    else if (contains_ident(b, e, "File") || contains_ident(b, e, "write") || contains_ident(b, e, "fs"))
      remaining(b, "writes a file");
    else if (contains_ident(b, e, "env"))
      remaining(b, "reads the environment");
    else if (contains_ident(b, e, "Command"))
      remaining(b, "runs a program");
    else if (!(ident(b, "autocfg") || contains_ident(b, e, "rerun_path")))
      remaining(b, "does more than set cfgs: " + shown(b, e));
  }

  // ---- expressions ----

  Value eval(size_t b, size_t e) {
    while (b < e && (punct(b, '&') || ident(b, "mut"))) ++b;
    if (b >= e) return of(Value::Kind::Unknown);
    // `match f() { Some(v) => v, None => return }`: what `f` answers, taken as read.
    if (ident(b, "match")) {
      const size_t arms = find_open(b + 1, e, '{');
      if (arms >= e) return unknown_value(shown(b, e));
      // Looks for an arm that hands back what it unpacked, `Some(v) => v`: seven tokens, with the
      // name at `k + 2` and again at `k + 6`. The match is then worth its subject; the other arms
      // are not read.
      for (size_t k = arms + 1; k + 5 < t_[arms].partner; ++k)
        if ((ident(k, "Some") || ident(k, "Ok")) && open(k + 1, '(') && t_[k + 2].kind == Kind::Ident &&
            punct(k + 4, '=') && punct(k + 5, '>') && k + 6 < end_ && text(k + 6) == text(k + 2))
          return eval(b + 1, arms);
      return unknown_value(shown(b, e));
    }
    // `||` binds loosest, then `&&`.
    for (char op : {'|', '&'}) {
      // Splitting at the loosest operator first makes it the root: `a && b || c` becomes
      // either(both(a, b), c). Two-character operators are two joint tokens, and `k > b` demands a
      // left operand.
      for (size_t k = b; k + 1 < e; k = after(k)) {
        if (punct(k, op) && t_[k].joint && punct(k + 1, op) && k > b) {
          Value l = eval(b, k), r = eval(k + 2, e);
          return boolean(op == '|' ? either(truth(l), truth(r)) : both(truth(l), truth(r)));
        }
      }
    }
    for (size_t k = b; k < e; k = after(k)) {
      if (k == b || t_[k].kind != Kind::Punct) continue;
      const char c = t_[k].ch;
      std::string op;
      // A `<` right after `:`, as in `::<`, and a `>` right after `-` or `=`, as in the arrows,
      // are not comparisons.
      if ((c == '<' || c == '>') && !punct(k - 1, ':') && !punct(k - 1, '-') && !punct(k - 1, '=')) {
        op = std::string(1, c);
        if (t_[k].joint && punct(k + 1, '=')) op += '=';
      } else if ((c == '=' || c == '!') && t_[k].joint && punct(k + 1, '=')) {
        op = std::string(1, c) + "=";
      } else {
        continue;
      }
      // Each character of the operator is one token, so its length is also the distance to the
      // right operand: two for `>=`, one for `>`.
      return compare(eval(b, k), op, eval(k + op.size(), e), b, e);
    }
    // Reached only once no binary operator is left, so in `!a && b` the negation covers `a` alone.
    if (punct(b, '!')) {
      Value v = eval(b + 1, e);
      return boolean(negate(truth(v)));
    }
    return postfix(b, e);
  }

  Value compare(const Value& l, const std::string& op, const Value& r, size_t b, size_t e) {
    using K = Value::Kind;
    static const std::map<std::string, std::string> kFlip{{"<", ">"},   {">", "<"},   {"<=", ">="},
                                                          {">=", "<="}, {"==", "=="}, {"!=", "!="}};
    // Puts the compiler's side on the left so that the cases below need one order only: `36 <=
    // minor` becomes `minor >= 36`.
    if (l.kind == K::Int && (r.kind == K::Minor || r.kind == K::Version)) return compare(r, kFlip.at(op), l, b, e);
    if (l.kind == K::Release && r.kind == K::Version) return compare(r, kFlip.at(op), l, b, e);
    if (l.kind == K::Minor && r.kind == K::Int) {
      // All six operators are built from since(), which means "this minor or later": `> 35` is
      // since(36), `<= 35` is its negation, and `== 36` is since(36) without since(37).
      const uint32_t n = static_cast<uint32_t>(r.n);
      if (op == "<") return boolean(negate(since(n)));
      if (op == "<=") return boolean(negate(since(n + 1)));
      if (op == ">") return boolean(since(n + 1));
      if (op == ">=") return boolean(since(n));
      Condition eq = both(since(n), negate(since(n + 1)));
      return boolean(op == "==" ? std::move(eq) : negate(std::move(eq)));
    }
    if (l.kind == K::Version && r.kind == K::Release) {
      const uint32_t n = static_cast<uint32_t>(r.n);
      // A semver version of a beta or a nightly, `1.N.0-nightly`, is below `1.N.0`.
      auto at_least = [&](uint32_t patch) {
        if (!l.semver || patch != 0) return since(n, patch);
        // For `>= 1.36.0` this gives 1.37 and later on any channel, or 1.36 on stable only. With a
        // patch other than 0 the plain version test is used.
        return either(since(n + 1), both(since(n), channel(Condition::Kind::Stable)));
      };
      if (op == ">=") return boolean(at_least(r.patch));
      if (op == "<") return boolean(negate(at_least(r.patch)));
      // The next patch is the first release above the one named: `> 1.36.0` starts at 1.36.1. No
      // channel test is needed, as a pre-release of 1.36.0 is below it anyway.
      if (op == ">") return boolean(since(n, r.patch + 1));
      if (op == "<=") return boolean(negate(since(n, r.patch + 1)));
    }
    if (l.kind == K::Channel && r.kind == K::ChannelName) {
      Condition c = channel_named(r.s);
      return boolean(op == "==" ? std::move(c) : op == "!=" ? negate(std::move(c)) : unknown(shown(b, e)));
    }
    if (l.kind == K::Bool && r.kind == K::Bool && (op == "==" || op == "!=")) {
      // A flag against `true` or `false`.
      const bool is_true = r.cond.kind == Condition::Kind::Always;
      const bool is_false = r.cond.kind == Condition::Kind::Never;
      // The flag keeps its condition for `== true` and `!= false`, and is negated for `!= true`
      // and `== false`.
      if (is_true || is_false) return boolean((is_true == (op == "==")) ? l.cond : negate(l.cond));
    }
    // Hands on the operand itself, so that its reason survives instead of the comparison's text.
    if (l.kind == K::Unknown) return l;
    if (r.kind == K::Unknown) return r;
    return unknown_value(shown(b, e));
  }

  // A path, call, literal or group, then its `.field`, `.method(...)` and `?`.
  Value postfix(size_t b, size_t e) {
    Value v;
    size_t i = b;
    if (open(i, '(')) {
      v = eval(i + 1, t_[i].partner);
      i = after(i);
    } else if (t_[i].kind == Kind::Literal) {
      if (std::optional<std::string> s = literal(i)) {
        v = of(Value::Kind::Str);
        v.s = *s;
      } else if (std::isdigit(static_cast<unsigned char>(text(i)[0]))) {
        v = of(Value::Kind::Int);
        std::string digits;
        // Reads the leading digits only, so the type suffix of `36u32` is left out.
        for (char c : text(i))
          if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
          else
            break;
        // Nine digits still fit the 32-bit numbers that versions are cast to later; a longer
        // number counts as 0.
        v.n = digits.size() < 10 ? std::stoull(digits) : 0;
      }
      ++i;
    } else if (t_[i].kind == Kind::Ident) {
      std::vector<std::string_view> path{text(i)};
      ++i;
      while (punct(i, ':') && punct(i + 1, ':') && i + 2 < e && t_[i + 2].kind == Kind::Ident) {
        path.push_back(text(i + 2));
        i += 3;
      }
      // A macro used as a value, such as `format!(...)`, is not expanded.
      if (punct(i, '!') && i + 1 < e && t_[i + 1].kind == Kind::Open) {
        v = unknown_value(shown(b, after(i + 1)));
        i = after(i + 1);
      } else if (open(i, '(')) {
        v = call(path, i);
        i = after(i);
      } else {
        v = path_value(path);
      }
    } else {
      return unknown_value(shown(b, e));
    }
    while (i < e) {
      // `?` changes nothing, because the failing case is not modelled.
      if (punct(i, '?')) {
        ++i;
      } else if (punct(i, '.') && i + 1 < e && t_[i + 1].kind == Kind::Ident) {
        const std::string_view name = text(i + 1);
        if (open(i + 2, '(')) {
          v = method(v, name, i + 2);
          i = after(i + 2);
        } else {
          v = field(v, name);
          i += 2;
        }
      } else if (ident(i, "as")) {
        i = e;
      } else {
        // Tokens left over mean an operation that is not modelled, such as `minor + 1`. Answering
        // with the part read so far would be wrong, so the result is unknown.
        return v.kind == Value::Kind::Unknown ? v : unknown_value(shown(b, e));
      }
    }
    return v;
  }

  Value path_value(const std::vector<std::string_view>& path) {
    if (path.size() == 1) {
      if (path[0] == "true") return boolean(channel(Condition::Kind::Always));
      if (path[0] == "false") return boolean(channel(Condition::Kind::Never));
      return lookup(path[0]);
    }
    // `Channel::Nightly` becomes a name to compare a channel with. The path has at least two parts
    // here, so the index is valid.
    if (path[path.size() - 2] == "Channel") {
      Value v = of(Value::Kind::ChannelName);
      v.s = std::string(path.back());
      return v;
    }
    return unknown_value("`" + std::string(path.back()) + "`");
  }

  // The release in a literal such as "1.36.0".
  std::optional<Value> release_of(const std::optional<std::string>& s) const {
    if (!s || s->substr(0, 2) != "1.") return std::nullopt;
    Value v = of(Value::Kind::Release);
    // In "1.36.2" the second dot is at 4, so the minor is the two characters from 2 and the patch
    // starts at 5. "1.36" has no second dot and keeps patch 0.
    size_t dot = s->find('.', 2);
    const std::string minor = s->substr(2, dot == std::string::npos ? std::string::npos : dot - 2);
    // At most five digits and nothing else: stoul() then cannot fail or overflow, and
    // "1.36.0-nightly" is refused through its patch.
    if (minor.empty() || minor.size() > 5 || minor.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    v.n = std::stoul(minor);
    if (dot != std::string::npos) {
      const std::string patch = s->substr(dot + 1);
      if (patch.empty() || patch.size() > 5 || patch.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      v.patch = static_cast<uint32_t>(std::stoul(patch));
    }
    return v;
  }

  // Each pair is a half-open token range. `()` gives no pair, and a trailing comma adds none.
  std::vector<std::pair<size_t, size_t>> arguments(size_t open_at) const {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t e = t_[open_at].partner;
    for (size_t i = open_at + 1; i < e;) {
      const size_t comma = find_punct(i, e, ',');
      out.emplace_back(i, comma);
      i = comma + 1;
    }
    return out;
  }

  Value call(const std::vector<std::string_view>& path, size_t args) {
    const std::string_view last = path.back();
    const bool qualified = path.size() > 1;
    auto in = [&](std::string_view crate) { return path.front() == crate; };
    // Known library functions are matched first, by the last part of the path; a bare name is
    // accepted for many of them, as a script may import it with `use`. The script's own functions
    // come last.
    const auto list = arguments(args);
    if (last == "is_min_version" && (in("version_check") || !qualified) && !list.empty()) {
      if (std::optional<Value> r = release_of(literal(list[0].first)))
        return boolean(since(static_cast<uint32_t>(r->n), r->patch));
      return unknown_value("a version the tool cannot read");
    }
    if (last == "is_feature_flaggable" && (in("version_check") || !qualified))
      return boolean(channel(Condition::Kind::Nightly));
    if ((last == "read" || last == "read_from") && qualified && path[path.size() - 2] == "Channel")
      return of(Value::Kind::Channel);
    if (last == "read" && qualified && path[path.size() - 2] == "Version") {
      // `semver` stays false, so compare() takes no account of the channel for this version.
      Value v = of(Value::Kind::Version);
      return v;
    }
    if ((last == "parse" || last == "new") && qualified && path[path.size() - 2] == "Version") {
      if (last == "parse" && !list.empty())
        if (std::optional<Value> r = release_of(literal(list[0].first))) return *r;
      if (last == "new" && list.size() == 3) {
        Value major = eval(list[0].first, list[0].second), minor = eval(list[1].first, list[1].second),
              patch = eval(list[2].first, list[2].second);
        // `Version::new(1, 36, 0)` is a release only when all three are plain numbers and the
        // first is 1; anything else is unreadable.
        if (major.kind == Value::Kind::Int && major.n == 1 && minor.kind == Value::Kind::Int &&
            patch.kind == Value::Kind::Int) {
          Value v = of(Value::Kind::Release);
          v.n = minor.n;
          v.patch = static_cast<uint32_t>(patch.n);
          return v;
        }
      }
      return unknown_value("a version the tool cannot read");
    }
    // A script often names its own helper `version`; when it has one, the call must reach the
    // lookup at the end instead.
    if (last == "version" && list.empty() && (in("rustc_version") || !qualified) && !functions_.count("version")) {
      Value v = of(Value::Kind::Version);
      v.semver = true;
      return v;
    }
    if (last == "version_meta" && list.empty() && (in("rustc_version") || !qualified)) return of(Value::Kind::Meta);
    if (last == "new" && (in("autocfg") || (qualified && path[path.size() - 2] == "AutoCfg")))
      return of(Value::Kind::AutoCfg);
    // The wrapper is dropped, which is what lets unwrap(), `?` and `Some(x)` patterns pass the
    // value straight through.
    if ((last == "Some" || last == "Ok") && list.size() == 1) return eval(list[0].first, list[0].second);
    if ((last == "from_utf8" || last == "from_utf8_lossy") && list.size() == 1) {
      Value v = eval(list[0].first, list[0].second);
      // The output stays the same kind once turned into text, so that contains() on it is still
      // understood.
      if (v.kind == Value::Kind::Output) return v;
      return unknown_value("`" + std::string(last) + "`");
    }
    if ((last == "var" || last == "var_os") && (in("env") || in("std"))) {
      // Only this variable leads to the compiler; the Rustc value is what makes a later command
      // recognisable.
      if (!list.empty() && literal(list[0].first) == std::optional<std::string>("RUSTC")) return of(Value::Kind::Rustc);
      return unknown_value("the environment");
    }
    if (last == "new" && qualified && path[path.size() - 2] == "Command" && list.size() == 1) {
      Value v = eval(list[0].first, list[0].second);
      // The command keeps the kind of its path, and method() follows it through arg() to output().
      if (v.kind == Value::Kind::Rustc) return v;
      return unknown_value("a program");
    }
    // Only a bare name can be the script's own function; a path is never looked up there.
    if (!qualified) {
      auto f = functions_.find(std::string(last));
      if (f != functions_.end()) {
        return call_local(std::string(last), f->second, args);
      }
    }
    return unknown_value("`" + std::string(last) + "`");
  }

  Value method(const Value& v, std::string_view name, size_t args) {
    using K = Value::Kind;
    const auto list = arguments(args);
    // Unwrapping leaves the value as it is. The fallback given to unwrap_or() and its like is not
    // read.
    if (name == "unwrap" || name == "expect" || name == "unwrap_or" || name == "unwrap_or_default" || name == "ok" ||
        name == "clone" || name == "unwrap_or_else" || name == "trim")
      return v;
    if (name == "map" || name == "map_or" || name == "is_some_and" || name == "and_then" || name == "map_or_else") {
      if (list.empty()) return unknown_value("`" + std::string(name) + "`");
      // The closure is the last argument: `|c| body`.
      auto [b, e] = list.back();
      if (punct(b, '|') && b + 2 < e && t_[b + 1].kind == Kind::Ident && punct(b + 2, '|')) {
        env_.emplace_back(std::string(text(b + 1)), v);
        Value r = eval(b + 3, e);
        // eval() leaves `env_` at the size it found, so this removes just the closure's parameter.
        env_.pop_back();
        return r;
      }
      return unknown_value("`" + std::string(name) + "`");
    }
    if (v.kind == K::Rustc && (name == "arg" || name == "args")) {
      // Asking for the version keeps the command usable; any other argument is taken to mean that
      // code is compiled, which no version condition can express.
      for (const char* flag : kVersionFlags)
        if (contains_literal(args, t_[args].partner, flag)) return v;
      return unknown_value("rustc run on code: a feature probe");
    }
    if (v.kind == K::Rustc && name == "output") return of(K::Output);
    if ((v.kind == K::Output || v.kind == K::Text) && name == "contains" && list.size() == 1) {
      std::optional<std::string> s = literal(list[0].first);
      // A search of the version text for the channel's word is read as a test of the channel;
      // other words stay unknown.
      if (s == std::optional<std::string>("nightly")) return boolean(channel(Condition::Kind::Nightly));
      if (s == std::optional<std::string>("beta")) return boolean(channel(Condition::Kind::Beta));
      return unknown_value("what the compiler's version says");
    }
    if (v.kind == K::Channel) {
      if (name == "is_nightly" || name == "supports_features") return boolean(channel(Condition::Kind::Nightly));
      if (name == "is_beta") return boolean(channel(Condition::Kind::Beta));
      if (name == "is_stable") return boolean(channel(Condition::Kind::Stable));
      return unknown_value("a `" + std::string(name) + "` compiler alone");
    }
    if (v.kind == K::Version && name == "at_least" && list.size() == 1) {
      if (std::optional<Value> r = release_of(literal(list[0].first)))
        return boolean(since(static_cast<uint32_t>(r->n), r->patch));
    }
    if (v.kind == K::AutoCfg) {
      // Must come before the `probe_` prefix test below, which matches this name too. It only
      // compares versions, so `(1, 36)` is simply 1.36 or later.
      if (name == "probe_rustc_version" && list.size() == 2) {
        Value major = eval(list[0].first, list[0].second), minor = eval(list[1].first, list[1].second);
        if (major.kind == K::Int && major.n == 1 && minor.kind == K::Int)
          return boolean(since(static_cast<uint32_t>(minor.n)));
      }
      if (name.substr(0, 6) == "probe_")
        return unknown_value("autocfg's `" + std::string(name) + "`, which compiles code: a feature probe");
    }
    // An unknown receiver keeps its first reason through a chain of calls, rather than taking the
    // name of the last one.
    if (v.kind == K::Unknown) return v;
    return unknown_value("`" + std::string(name) + "`");
  }

  Value field(const Value& v, std::string_view name) {
    using K = Value::Kind;
    if (v.kind == K::Output && name == "stdout") return v;
    if (v.kind == K::Version && name == "minor") return of(K::Minor);
    if (v.kind == K::Meta && name == "semver") {
      Value s = of(K::Version);
      // Makes `version_meta().semver` compare as `version()` does, with pre-releases below their
      // release.
      s.semver = true;
      return s;
    }
    if (v.kind == K::Meta && name == "channel") return of(K::Channel);
    if (v.kind == K::Struct)
      for (size_t k = 0; k < v.field_names.size(); ++k)
        if (v.field_names[k] == name) return v.fields[k];
    if (v.kind == K::Unknown) return v;
    return unknown_value("`" + std::string(name) + "`");
  }

  // ---- results ----

  void remaining(size_t at, std::string what) { out_.remaining.push_back(Remaining{line(at), std::move(what)}); }

  // `name` may be empty when the script does not give it as readable text.
  void kept(size_t at, std::string name, std::string reason) {
    out_.kept.push_back(KeptCfg{std::move(name), line(at), std::move(reason)});
  }

  // Each cfg set where the compiler alone decides, on any of the places it is set.
  void settle() {
    // `by_name` is sorted by name, so the order of first appearance is kept separately and decides
    // the order of the results.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Emission*>> by_name;
    for (const Emission& em : emissions_) {
      if (!by_name.count(em.name)) order.push_back(em.name);
      // Points into `emissions_`, which must not grow while this function runs.
      by_name[em.name].push_back(&em);
    }
    for (const std::string& name : order) {
      // Never is the neutral start for `either`: a cfg set from 1.36 on in one place and on
      // nightly in another holds on either.
      Condition when = channel(Condition::Kind::Never);
      std::vector<uint32_t> lines;
      for (const Emission* em : by_name[name]) {
        when = either(std::move(when), em->when);
        lines.push_back(em->line);
      }
      // A single unknown left in the joined condition is enough to keep the cfg in the script,
      // with that unknown as the reason.
      if (std::optional<std::string> u = first_unknown(when)) {
        const std::string reason = u->find("feature probe") != std::string::npos
                                       ? "set by " + *u
                                       : "set on more than the compiler: it also tests " + *u;
        out_.kept.push_back(KeptCfg{name, lines.front(), reason});
      } else if (when.kind == Condition::Kind::Always) {
        out_.kept.push_back(KeptCfg{name, lines.front(), "set on every compiler"});
      } else {
        // Takes every condition free of unknowns except Always, so one that came out as Never is
        // mapped as well.
        out_.mapped.push_back(MappedCfg{name, std::move(when), std::move(lines)});
      }
    }
    // Entries were added partly during the walk and partly above. Sorting merges them by line, and
    // a stable sort keeps the order of those on one line.
    std::stable_sort(out_.kept.begin(), out_.kept.end(),
                     [](const KeptCfg& a, const KeptCfg& b) { return a.line < b.line; });
    std::stable_sort(out_.remaining.begin(), out_.remaining.end(),
                     [](const Remaining& a, const Remaining& b) { return a.line < b.line; });
  }

  // The source and the tokens are borrowed, so both must outlive the Reader.
  std::string_view src_;
  const std::vector<Token>& t_;
  Lines lines_;
  size_t end_;
  std::map<std::string, Function> functions_;
  std::map<std::string, size_t> structs_;
  // Used as a stack: new bindings go on the end, and a scope is closed by cutting it back to the
  // size it had before.
  std::vector<std::pair<std::string, Value>> env_;
  std::vector<Emission> emissions_;
  // The condition under which the statement now being walked is reached; each recorded cfg takes a
  // copy.
  Condition guard_ = channel(Condition::Kind::Always);
  int calls_ = 0;
  Probes out_;
};

}  // namespace

Probes read_probes(std::string_view source) {
  lexer::Lexed lexed = lexer::lex(source);
  if (lexed.error) {
    Probes p;
    // A script that does not lex is not read at all: the result holds only the message, as
    // `line:column: text`.
    p.error =
        std::to_string(lexed.error->line) + ":" + std::to_string(lexed.error->column) + ": " + lexed.error->message;
    return p;
  }
  // `lexed` owns the tokens and stays alive until run() has returned its result by value.
  return Reader(source, lexed.tokens).run();
}

}  // namespace kg::tool
