/*
 * Turns the core's raw kg_answer into an Answer that can be compared and printed, checking on the
 * way that it fits the macro and the input of the call. read_answer does this, and reports a
 * breach as an Answer of kind Malformed that carries the reason. flatten lists the trees at the
 * top level of a run of records, seeing through invisible groups. selector_end and const_position
 * search such a list and return positions in it, not record indices. same and describe then look
 * at the fields that an answer's kind uses.
 */
#include "answer.hpp"

#include <string_view>
#include <utility>

namespace kg::fuzz {

namespace {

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
    "expected `(` after `cfg`",
    "expected a `#[cfg]` predicate in `cfg(..)`",
    "`cfg(..)` takes one predicate: join several with `any(..)` or `all(..)`",
    kFailedMessage,
};

// Accepted from Macro::Attr alone; from another macro the same text counts as unknown.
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

// A record's text, as the core reads it.
std::string_view text_of(const Records& records, uint32_t index) {
  const kg_token& t = records.tokens[index];
  return std::string_view(records.text + t.text_offset, t.text_len);
}

bool is_ident(const Records& records, uint32_t index, std::string_view word) {
  return records.tokens[index].kind == KG_IDENT && text_of(records, index) == word;
}

bool is_punct(const Records& records, uint32_t index, char ch) {
  return records.tokens[index].kind == KG_PUNCT && records.tokens[index].ch == static_cast<unsigned char>(ch);
}

// Whether `span` is the call site or the span of a record of `input`.
bool known_span(const kg_input& input, uint32_t span) {
  if (span == KG_CALL_SITE) return true;
  for (uint32_t k = 0; k < input.args_len; ++k)
    if (input.args[k].span == span) return true;
  // The item pointer can be null, so it is tested before the loop reads through it.
  for (uint32_t k = 0; input.item != nullptr && k < input.item_len; ++k)
    if (input.item[k].span == span) return true;
  return false;
}

bool has(const std::vector<uint32_t>& indices, uint32_t index) {
  for (uint32_t k : indices)
    if (k == index) return true;
  return false;
}

Answer malformed(std::string what) {
  Answer a;
  a.kind = Answer::Malformed;
  a.message = std::move(what);
  return a;
}

// The answer's predicate as text, each tree of the user's as its records'
// kinds, texts and spans; empty when a piece is off.
std::string predicate_of(const kg_input& input, const kg_answer& answer) {
  // The empty string is free to mean failure: an answer without pieces is refused here, and each
  // accepted piece adds at least one character.
  if (answer.pieces_len == 0 || answer.pieces_len > input.pieces_capacity || input.pieces == nullptr) return "";
  const Records args{input.args, input.args_len, input.text};
  std::string out;
  for (uint32_t k = 0; k < answer.pieces_len; ++k) {
    const kg_piece& p = input.pieces[k];
    // Indexed by kind, so its order has to follow the KG_PIECE_ constants. The pieces `all(`, a
    // run of trees and `)` come out as `all([..])`.
    static const char* const kWords[] = {"", "all()", "any()", "not(", "any(", "all(", ")", ","};
    if (p.kind >= KG_PIECE_TRUE && p.kind <= KG_PIECE_COMMA) {
      out += kWords[p.kind];
      continue;
    }
    if (p.kind != KG_PIECE_TREES || p.first >= p.last || p.last > args.len) return "";
    // Whole trees of one group's contents as the cursor reads them: an
    // invisible group may hold the end, as the comma after P.
    out += "[";
    for (uint32_t r = p.first; r < p.last;) {
      const kg_token& t = args.tokens[r];
      if (t.kind == KG_GROUP && t.delimiter == KG_NONE) {
        // Only the header is skipped, so the group's contents are read as if they stood at this
        // level.
        ++r;
        continue;
      }
      if (t.end > p.last) return "";
      for (; r < t.end; ++r) {
        const kg_token& u = args.tokens[r];
        // The span is part of the text, so two predicates that read alike but point at different
        // tokens do not count as the same.
        out += std::to_string(u.kind) + std::to_string(u.delimiter) + ":" + std::string(text_of(args, r)) +
               std::to_string(u.ch) + "@" + std::to_string(u.span) + " ";
      }
    }
    out += "]";
  }
  return out;
}

}  // namespace

std::vector<uint32_t> flatten(const Records& records, uint32_t begin, uint32_t end) {
  // The ends of the invisible groups stepped into: their contents are
  // records up to their end, so a plain walk with a stack of ends suffices.
  std::vector<uint32_t> out;
  // Jumping to `end` steps over a visible group whole, while an invisible one loses just its
  // header. The records of `«a (b)» c` are the invisible group, a, the parenthesis, b and c, and
  // the result is 1, 2, 4. Each `end` has to exceed the record's own index, or the walk would not
  // advance.
  for (uint32_t k = begin; k < end;) {
    const kg_token& t = records.tokens[k];
    if (t.kind == KG_GROUP && t.delimiter == KG_NONE) {
      ++k;
      continue;
    }
    out.push_back(k);
    k = t.end;
  }
  return out;
}

size_t selector_end(const Records& args, const std::vector<uint32_t>& flat_args) {
  // The selector is one tree, as in `stable, x` with the comma at 1, or a word and its group, as
  // in `since(1.34), x` with the comma at 2. No selector ends at 0, so 0 is free to mean that
  // there is no comma.
  for (size_t k = 1; k <= 2 && k < flat_args.size(); ++k)
    if (is_punct(args, flat_args[k], ',')) return k;
  return 0;
}

size_t const_position(const Records& item, const std::vector<uint32_t>& flat_item) {
  // The qualifiers in front of `fn` rise strictly: async, unsafe, extern, then
  // an ABI literal; any other tree, or one that does not rise, ends a run.
  enum Level { None, Async, Unsafe, Extern, Abi };
  Level level = None;
  // Where the current run of qualifiers began; it has a meaning only while level is not None.
  size_t run = 0;
  for (size_t k = 0; k < flat_item.size(); ++k) {
    const uint32_t t = flat_item[k];
    // In `pub unsafe extern "C" fn f`, `pub` leaves level at None, `unsafe` starts the run at 1
    // and the next two raise the level, so the result is 1. In `unsafe async fn f` the step down
    // to `async` ends the run, and the result is 2, the `fn` itself.
    if (is_ident(item, t, "fn")) return level == None ? k : run;
    Level next = None;
    if (is_ident(item, t, "async")) next = Async;
    if (is_ident(item, t, "unsafe")) next = Unsafe;
    if (is_ident(item, t, "extern")) next = Extern;
    // A literal counts as an ABI only straight after `extern`; anywhere else it ends the run.
    if (item.tokens[t].kind == KG_LITERAL && level == Extern) next = Abi;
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
  // Indexed by Answer::Kind, so the two orders have to agree.
  static const char* const kNames[] = {"error",     "kept",           "removed",    "true",      "false",
                                       "unchanged", "with attribute", "with const", "malformed", "predicate"};
  return kNames[kind];
}

bool same(const Answer& a, const Answer& b) {
  // A predicate can come alone, with an attribute or with a `const`, so it is compared whatever
  // the kind. The switch then adds the fields that matter to that kind.
  if (a.kind != b.kind || a.predicate != b.predicate || a.each != b.each) return false;
  switch (a.kind) {
    case Answer::Error:
      return a.message == b.message && a.span == b.span && a.end_span == b.end_span;
    case Answer::WithAttribute:
      return a.first == b.first && a.last == b.last;
    case Answer::WithConst:
      return a.first == b.first && a.span == b.span;
    case Answer::Malformed:
      return a.message == b.message;
    default:
      return true;
  }
}

std::string describe(const Answer& a) {
  std::string out = kind_name(a.kind);
  if (!a.predicate.empty()) out += " of " + a.predicate + " and";
  // With each set, first 2 and last 5, the text reads `with attribute one by one of records 2..5`.
  if (a.each) out += " one by one";
  switch (a.kind) {
    case Answer::Error:
      return out + " `" + a.message + "` at spans " + std::to_string(a.span) + ".." + std::to_string(a.end_span);
    case Answer::WithAttribute:
      return out + " of records " + std::to_string(a.first) + ".." + std::to_string(a.last);
    case Answer::WithConst:
      return out + " of span " + std::to_string(a.span) + " before item record " + std::to_string(a.first);
    case Answer::Malformed:
      return out + ": " + a.message;
    default:
      return out;
  }
}

Answer read_answer(Macro macro, const kg_input& input, const kg_answer& answer) {
  Answer out;
  switch (answer.kind) {
    case KG_ERROR: {
      // Checked before the copy, which would otherwise read past the answer's buffer.
      if (answer.message_len > KG_MESSAGE_CAPACITY) return malformed("a message longer than an answer holds");
      out.kind = Answer::Error;
      out.message.assign(answer.message, answer.message_len);
      out.span = answer.span;
      out.end_span = answer.end_span;
      if (!known_message(macro, out.message)) return malformed("unknown message: " + out.message);
      if (!known_span(input, out.span) || !known_span(input, out.end_span))
        return malformed("an error span the call never had");
      return out;
    }
    case KG_TRUE:
    case KG_FALSE:
      if (macro != Macro::Cfg) return malformed("`true` or `false` from an attribute");
      out.kind = answer.kind == KG_TRUE ? Answer::True : Answer::False;
      return out;
    case KG_KEEP:
    case KG_REMOVE:
      if (macro == Macro::Cfg || macro == Macro::Attr) return malformed("a selector attribute's answer");
      out.kind = answer.kind == KG_KEEP ? Answer::Kept : Answer::Removed;
      return out;
    case KG_UNCHANGED:
      if (macro != Macro::Attr) return malformed("the item unchanged from another macro than attr");
      out.kind = Answer::Unchanged;
      return out;
    case KG_CFG:
    case KG_CFG_MACRO:
      // KG_CFG_MACRO belongs to Macro::Cfg and KG_CFG to the selector attributes, so both sides of
      // the comparison have to agree. Macro::Attr gives neither.
      if ((answer.kind == KG_CFG_MACRO) != (macro == Macro::Cfg) || macro == Macro::Attr)
        return malformed("a predicate in the shape of another macro");
      out.kind = Answer::Predicate;
      out.predicate = predicate_of(input, answer);
      if (out.predicate.empty()) return malformed("a predicate that is none");
      return out;
    case KG_CFG_ATTR:
    case KG_CFG_ATTR_EACH:
    case KG_CFG_ATTR_WHEN:
    case KG_CFG_ATTR_WHEN_EACH: {
      if (macro != Macro::Attr) return malformed("cfg_attr from another macro than attr");
      out.kind = Answer::WithAttribute;
      out.each = answer.kind == KG_CFG_ATTR_EACH || answer.kind == KG_CFG_ATTR_WHEN_EACH;
      if (answer.kind == KG_CFG_ATTR_WHEN || answer.kind == KG_CFG_ATTR_WHEN_EACH) {
        out.predicate = predicate_of(input, answer);
        if (out.predicate.empty()) return malformed("a cfg_attr whose predicate is none");
      }
      out.first = answer.first;
      out.last = answer.last;
      // The range has to be non-empty and within the arguments before the checks below use it to
      // index records.
      if (!(out.first < out.last && out.last <= input.args_len)) return malformed("cfg_attr of no argument records");
      const Records args{input.args, input.args_len, input.text};
      // Whole trees as the cursor reads the arguments, at least one.
      if (!has(flatten(args, 0, args.len), out.first)) return malformed("cfg_attr from inside a tree");
      // Each record in the range has to end within it, headers of invisible groups included.
      for (uint32_t k = out.first; k < out.last; ++k)
        if (args.tokens[k].end > out.last) return malformed("cfg_attr that cuts a group");
      return out;
    }
    case KG_CONST:
    case KG_CONST_WHEN: {
      if (macro != Macro::Attr) return malformed("`const` from another macro than attr");
      out.kind = Answer::WithConst;
      if (answer.kind == KG_CONST_WHEN) {
        out.predicate = predicate_of(input, answer);
        if (out.predicate.empty()) return malformed("a `const` whose predicate is none");
      }
      out.first = answer.first;
      out.span = answer.span;
      if (out.first >= input.item_len) return malformed("`const` in front of no item record");
      const Records item{input.item, input.item_len, input.text};
      // `first` is a record index here, so it is looked up among the flattened list's values, not
      // used as a position in that list.
      if (!has(flatten(item, 0, item.len), out.first)) return malformed("`const` in front of no tree of the item");
      const Records args{input.args, input.args_len, input.text};
      bool from_args = false;
      // A matching span alone is not enough: the argument record that carries it has to be the
      // ident `const` as well.
      for (uint32_t k = 0; k < input.args_len; ++k)
        if (input.args[k].span == out.span && is_ident(args, k, "const")) from_args = true;
      if (!from_args) return malformed("`const` of a span that is not the user's `const`");
      return out;
    }
    default:
      return malformed("an answer of unknown kind " + std::to_string(answer.kind));
  }
}

}  // namespace kg::fuzz
