#include "scope.hpp"

#include "attr.hpp"
#include "expr.hpp"
#include "predicate.hpp"
#include "token.hpp"

namespace kg::scope {

namespace {

constexpr Str kPathError = "expected a path to kestrelgate, like `kestrelgate` or `::kg`";

// The record after the tree at `i`, a group's contents included.
uint32_t after(const Records& records, uint32_t i) { return records.tokens[i].end; }

TokenTree tree_at(const Records& records, uint32_t i) { return TokenTree{&records, i}; }

// Whether the two trees at `i` are `::`, both before `end`.
bool is_path_sep(const Records& records, uint32_t i, uint32_t end) {
  return i + 1 < end && tree_at(records, i).is_punct(':') && tree_at(records, i + 1).is_punct(':');
}

// The words after which `!` is a negation, not a macro call: `if !(a)`.
bool takes_expression(Str word) {
  constexpr Str kWords[] = {"if", "while", "match", "return", "break", "in", "mut", "yield", "box"};
  for (Str w : kWords)
    if (word == w) return true;
  return false;
}

// The gate names a scope decides.
bool is_gate_name(Str word) {
  constexpr Str kNames[] = {"stable", "beta", "nightly", "since", "before", "not", "any", "all", "attr"};
  for (Str n : kNames)
    if (word == n) return true;
  return false;
}

// The gate an attribute's contents [begin, end) hold, when they are
// `path::name` and at most one delimited group.
struct Gate {
  TokenTree name;
  TokenRange args;  // the group's contents; empty without one
};

Optional<Gate> gate_of(const Path& path, const Records& records, uint32_t begin, uint32_t end) {
  uint32_t i = begin;
  if (is_path_sep(records, i, end)) i += 2;
  if (path.tokens.begin == path.tokens.end) {
    if (i >= end || !tree_at(records, i).is_ident("kestrelgate")) return none;
    ++i;
  } else {
    for (uint32_t p = path.tokens.begin; p < path.tokens.end; p = after(*path.tokens.records, p)) {
      TokenTree word = tree_at(*path.tokens.records, p);
      if (!word.is_ident()) continue;
      if (i >= end || !tree_at(records, i).is_ident(word.text())) return none;
      ++i;
      if (p + 1 < path.tokens.end) {
        if (!is_path_sep(records, i, end)) return none;
        i += 2;
      }
    }
  }
  if (!is_path_sep(records, i, end)) return none;
  i += 2;
  if (i >= end || !tree_at(records, i).is_ident() || !is_gate_name(tree_at(records, i).text())) return none;
  Gate gate{tree_at(records, i), TokenRange{&records, end, end}};
  ++i;
  if (i == end) return gate;
  TokenTree group = tree_at(records, i);
  if (!group.is_group() || group.is_group(Delimiter::None) || after(records, i) != end) return none;
  gate.args = group_of(group).contents;
  return gate;
}

// Where a holding gate's element takes no lint attribute: a macro call,
// `path!(..)`, with any attributes before it. The compiler would warn that
// the allowance is unused there.
bool is_macro_call(const Records& records, uint32_t i, uint32_t end) {
  while (i + 1 < end && tree_at(records, i).is_punct('#') && tree_at(records, i + 1).is_group(Delimiter::Bracket))
    i = after(records, i + 1);
  if (is_path_sep(records, i, end)) i += 2;
  if (i >= end || !tree_at(records, i).is_ident() || tree_at(records, i).is_ident("macro_rules")) return false;
  ++i;
  while (is_path_sep(records, i, end) && i + 2 < end && tree_at(records, i + 2).is_ident()) i += 3;
  return i + 1 < end && tree_at(records, i).is_punct('!') && tree_at(records, i + 1).is_group() &&
         !tree_at(records, i + 1).is_group(Delimiter::None);
}

// A gate's predicate: the edits' pieces [first, last).
struct Pred {
  uint32_t first = 0;
  uint32_t last = 0;
};

class Writer {
 public:
  explicit Writer(kg_edits& out) : out_(out) {}

  bool has_room(uint32_t edits) const { return out_.capacity - out_.len >= edits; }
  // Without room the gate stays as it is, for the compiler to report.
  void add(uint32_t kind, uint32_t first, uint32_t last, Span span, uint32_t from = 0, uint32_t to = 0,
           Pred pred = Pred{}) {
    if (has_room(1))
      out_.edits[out_.len++] = kg_edit{kind, first, last, from, to, span.index, span.index, pred.first, pred.last};
  }
  // The pieces of `selector`'s predicate, or none without room for them.
  Optional<Pred> add_predicate(const Version& v, const Expr& selector) {
    Pieces room{out_.pieces + out_.pieces_len, out_.pieces_capacity - out_.pieces_len, 0};
    if (!predicate::append(v, selector, room)) return none;
    Pred pred{out_.pieces_len, out_.pieces_len + room.len};
    out_.pieces_len = pred.last;
    return pred;
  }
  // The error's edit, when there is room for it and its message.
  bool add_error(uint32_t first, uint32_t last, const Error& error) {
    Str message = error.message();
    if (!has_room(1) || out_.text_capacity - out_.text_len < message.size()) return false;
    uint32_t from = out_.text_len;
    for (char ch : message) out_.text[out_.text_len++] = ch;
    uint32_t size = static_cast<uint32_t>(message.size());
    out_.edits[out_.len++] =
        kg_edit{KG_EDIT_ERROR, first, last, from, size, error.start().index, error.end().index, 0, 0};
    return true;
  }

 private:
  kg_edits& out_;
};

// The edits of the gate whose `#` is at `hash`, its brackets after it,
// the element following up to `end`.
void decide_gate(const Version& v, const Records& records, uint32_t hash, uint32_t end, const Gate& gate, Writer& out) {
  uint32_t brackets = hash + 1;
  uint32_t last = after(records, brackets);
  Span span = tree_at(records, brackets).span();
  // An error at the end of the gate's arguments points at the gate, as the
  // call site of a gate on an item would.
  auto report = [&](const Error& error) {
    Span start = error.start() == Span::call_site() ? tree_at(records, hash).span() : error.start();
    Span stop = error.end() == Span::call_site() ? span : error.end();
    out.add_error(hash, last, Error::new2(start, stop, error.message()));
  };
  uint32_t holds =
      is_macro_call(records, last, end) ? static_cast<uint32_t>(KG_EDIT_DROP) : static_cast<uint32_t>(KG_EDIT_ALLOW);
  if (!gate.name.is_ident("attr")) {
    Result<Expr> expr = expr::parse_attribute(gate.name.text(), gate.args);
    if (!expr) return report(expr.error());
    if (!expr.value().has_cfg()) {
      out.add(expr.value().eval(v) ? holds : static_cast<uint32_t>(KG_EDIT_REMOVE), hash, last, span);
      return;
    }
    // Only the compiler decides P: the element goes to `#[cfg]`, with the
    // allowance the gate would have if it held.
    if (!out.has_room(2)) return;
    Optional<Pred> pred = out.add_predicate(v, expr.value());
    if (!pred) return;
    out.add(holds, hash, last, span);
    out.add(KG_EDIT_CFG, hash, last, span, 0, 0, *pred);
    return;
  }
  Result<AttrArgs> args = attr::parse(gate.args);
  if (!args) return report(args.error());
  if (args.value().addition.kind == AttrAddition::Kind::Const) return;
  const Expr& selector = args.value().selector;
  bool when = selector.has_cfg();
  if (!when && !selector.eval(v)) {
    out.add(KG_EDIT_DROP, hash, last, span);
    return;
  }
  // One `cfg_attr` per attribute, split at the commas between siblings; the
  // attributes must start at a sibling, not inside an invisible group.
  TokenRange tokens = args.value().addition.tokens;
  uint32_t i = gate.args.begin;
  while (i < tokens.begin) i = after(records, i);
  if (i != tokens.begin) return;
  uint32_t commas = 0;
  for (uint32_t k = i; k < tokens.end; k = after(records, k)) commas += tree_at(records, k).is_punct(',');
  if (!out.has_room(commas + 2)) return;
  Pred pred;
  if (when) {
    Optional<Pred> written = out.add_predicate(v, selector);
    if (!written) return;
    pred = *written;
  }
  out.add(holds, hash, last, span);
  uint32_t kind = when ? static_cast<uint32_t>(KG_EDIT_CFG_ATTR_WHEN) : static_cast<uint32_t>(KG_EDIT_CFG_ATTR);
  uint32_t from = i;
  for (uint32_t k = i; k <= tokens.end; k = k < tokens.end ? after(records, k) : k + 1) {
    if (k < tokens.end && !tree_at(records, k).is_punct(',')) continue;
    if (k > from) out.add(kind, hash, last, span, from, k, pred);
    from = k + 1;
  }
}

// One level of groups being walked: where it ends, and the last three
// siblings seen, nearest first, or `kNone`.
constexpr uint32_t kNone = 0xffffffffu;
struct Level {
  uint32_t end;
  uint32_t seen[3];
};

// Whether the walk goes into the group at `i`: not into the input of a
// macro call, `name!(..)` or `macro_rules! name {..}`.
bool walks_into(const Records& records, const Level& level) {
  auto is = [&](int k, auto&& pred) { return level.seen[k] != kNone && pred(tree_at(records, level.seen[k])); };
  bool bang0 = is(0, [](TokenTree t) { return t.is_punct('!'); });
  if (bang0 && is(1, [](TokenTree t) { return t.is_ident() && !takes_expression(t.text()); })) return false;
  bool bang1 = is(1, [](TokenTree t) { return t.is_punct('!'); });
  return !(bang1 && is(0, [](TokenTree t) { return t.is_ident(); }) &&
           is(2, [](TokenTree t) { return t.is_ident("macro_rules"); }));
}

void see(Level& level, uint32_t i) {
  level.seen[2] = level.seen[1];
  level.seen[1] = level.seen[0];
  level.seen[0] = i;
}

}  // namespace

Result<Path> parse_path(TokenRange args) {
  IterImpl it(args);
  if (it.peek() == nullptr) return Path{args};
  const Records& records = *args.records;
  uint32_t i = args.begin;
  if (is_path_sep(records, i, args.end)) i += 2;
  Path path{TokenRange{&records, i, args.end}};
  for (bool word = true;; word = !word) {
    if (i >= args.end) {
      if (word) return Error::new_(Span::call_site(), kPathError);
      return path;
    }
    TokenTree tree = tree_at(records, i);
    if (word ? !tree.is_ident() : !is_path_sep(records, i, args.end)) return Error::new_(tree.span(), kPathError);
    i += word ? 1 : 2;
  }
}

void decide(const Version& v, const Path& path, TokenRange item, kg_edits& out) {
  const Records& records = *item.records;
  Writer writer(out);
  Vec<Level> levels;
  levels.push_back(Level{item.end, {kNone, kNone, kNone}});
  uint32_t i = item.begin;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (i >= level.end) {
      levels.pop_back();
      continue;
    }
    TokenTree tree = tree_at(records, i);
    if (tree.is_punct('#') && i + 1 < level.end) {
      uint32_t next = i + 1;
      if (tree_at(records, next).is_punct('!') && next + 1 < level.end) ++next;
      if (tree_at(records, next).is_group(Delimiter::Bracket)) {
        // An attribute: decided when it is a gate, never looked into.
        if (next == i + 1) {
          const kg_token& brackets = records.tokens[next];
          if (Optional<Gate> gate = gate_of(path, records, next + 1, brackets.end))
            decide_gate(v, records, i, level.end, *gate, writer);
        }
        see(level, next);
        i = after(records, next);
        continue;
      }
    }
    if (tree.is_group() && after(records, i) > i + 1 && walks_into(records, level)) {
      see(level, i);
      uint32_t end = after(records, i);
      ++i;
      levels.push_back(Level{end, {kNone, kNone, kNone}});
      continue;
    }
    see(level, i);
    i = after(records, i);
  }
}

}  // namespace kg::scope
