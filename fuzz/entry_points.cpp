// The ten macros on arbitrary token records, decided against a version that
// the input chooses too. Each call goes through the C entry point, as the
// compiler's side makes it, and must answer as the macro's body does on the
// compiled-in version; each answer must have one of its macro's shapes (see
// answer.hpp), and the macros must agree with one another on the input's
// version: a selector attribute answers exactly as `cfg!` of its own name
// with its arguments, errors and spans included, `attr` changes the item
// exactly when its selector holds, and `not` turns a `cfg!` over. The
// derived calls are made of the very records of the input, so spans compare.
// The arguments' records, every group with its contents, are also a scope's
// item: each edit must replace an attribute `#[..]` whose gate, decided by
// the selector attribute of its name, answers as the edit says.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "answer.hpp"
#include "expand.hpp"
#include "input.hpp"
#include "kestrelgate.h"
#include "lib.hpp"
#include "time.hpp"

namespace kg::fuzz {
namespace {

using Entry = void (*)(const kg_input*, kg_answer*) noexcept;

constexpr Entry kEntries[] = {kg_stable, kg_beta, kg_nightly, kg_since, kg_before,
                              kg_not,    kg_any,  kg_all,     kg_attr,  kg_cfg};

// The records of a call made from the input's: a keyword and parentheses of
// the library's own, at the call site, around copies of the input's trees,
// each with its own span, in the input's text.
class Derived {
 public:
  explicit Derived(const kg_input& base) : text_(base.text, base.text_len) {}

  void keyword(const char* word) {
    kg_token t{};
    t.kind = KG_IDENT;
    t.end = size() + 1;
    t.span = KG_CALL_SITE;
    t.text_offset = static_cast<uint32_t>(text_.size());
    t.text_len = static_cast<uint32_t>(std::strlen(word));
    text_ += word;
    tokens_.push_back(t);
  }
  uint32_t open() {
    kg_token t{};
    t.kind = KG_GROUP;
    t.delimiter = KG_PARENTHESIS;
    t.end = size() + 1;
    t.span = KG_CALL_SITE;
    tokens_.push_back(t);
    return size() - 1;
  }
  void close(uint32_t group) { tokens_[group].end = size(); }
  // The tree at `index` of `from`, all its records.
  void tree(const Records& from, uint32_t index) {
    const uint32_t shift = size() - index;
    for (uint32_t k = index; k < from.tokens[index].end; ++k) {
      kg_token t = from.tokens[k];
      t.end += shift;
      tokens_.push_back(t);
    }
  }
  kg_input input() const {
    pieces_.resize(KG_PIECES_FOR(size()));
    return kg_input{tokens_.data(), size(),       nullptr,        0,
                    text_.data(),   text_.size(), pieces_.data(), static_cast<uint32_t>(pieces_.size())};
  }

 private:
  uint32_t size() const { return static_cast<uint32_t>(tokens_.size()); }
  std::vector<kg_token> tokens_;
  std::string text_;
  mutable std::vector<kg_piece> pieces_;
};

class Run {
 public:
  explicit Run(const Case& c)
      : c_(c), in_(input_of(c)), args_{in_.args, in_.args_len, in_.text}, item_{in_.item, in_.item_len, in_.text} {}

  void check() {
    Answer entry = through_entry();
    Answer body = call(COMPILER_VERSION, "the body on the compiled-in version");
    if (!same(entry, body)) fail("the entry point answered " + describe(entry) + ", its body " + describe(body));
    check_scope();
    Answer answer = call(c_.version, "the body");
    switch (c_.macro) {
      case Macro::Cfg:
        check_not(answer);
        break;
      case Macro::Attr:
        check_attr(answer);
        break;
      default:
        check_same_as_cfg(answer);
        break;
    }
  }

 private:
  // The call as the compiler's side makes it. The answer starts out as
  // garbage, so that a field the core leaves unwritten shows.
  Answer through_entry() {
    kg_answer out;
    std::memset(&out, 0xAB, sizeof out);
    kEntries[static_cast<size_t>(c_.macro)](&in_, &out);
    return checked(read_answer(c_.macro, in_, out), "the entry point");
  }

  // The macro's body on the case's records, decided for `v`.
  Answer call(const Version& v, const char* what) {
    kg_answer out{};
    Pieces pieces{in_.pieces, in_.pieces_capacity, 0};
    try {
      if (c_.macro == Macro::Cfg)
        lib::output(lib::cfg(v, all_of(args_), &pieces), out);
      else if (c_.macro == Macro::Attr)
        lib::output(lib::attr(v, all_of(args_), all_of(item_), &pieces), out);
      else
        lib::output(expand::cfg(v, name(c_.macro), all_of(args_), &pieces), out);
    } catch (const std::exception& e) {
      fail(std::string(what) + " threw " + e.what());
    }
    return checked(read_answer(c_.macro, in_, out), what);
  }

  // `cfg!` of the derived records on the case's version.
  Answer cfg(const Derived& d, const std::string& what) {
    const kg_input in = d.input();
    const Records records{in.args, in.args_len, in.text};
    kg_answer out{};
    Pieces pieces{in.pieces, in.pieces_capacity, 0};
    try {
      lib::output(lib::cfg(c_.version, all_of(records), &pieces), out);
    } catch (const std::exception& e) {
      fail(what + " threw " + e.what());
    }
    return checked(read_answer(Macro::Cfg, in, out), what.c_str());
  }

  Answer checked(Answer answer, const char* what) {
    if (answer.kind == Answer::Malformed) fail(std::string(what) + ": " + answer.message);
    if (answer.kind == Answer::Error && answer.message == kFailedMessage)
      fail(std::string(what) + " failed with nothing failing underneath");
    return answer;
  }

  // The attribute `name(args)` answers as `cfg!(name(args))` with the name and
  // parentheses at the call site, and as `cfg!(name)` without arguments.
  void check_same_as_cfg(const Answer& answer) {
    Derived d(in_);
    d.keyword(name(c_.macro));
    if (args_.len > 0) {
      uint32_t group = d.open();
      for (uint32_t k = 0; k < args_.len; k = args_.tokens[k].end) d.tree(args_, k);
      d.close(group);
    }
    Answer expected = cfg(d, std::string("cfg!(") + name(c_.macro) + "(...))");
    // With a `cfg(P)` operand both give the same predicate.
    bool agree = answer.kind == Answer::Error || answer.kind == Answer::Predicate
                     ? same(answer, expected)
                     : expected.kind != Answer::Error && expected.kind != Answer::Predicate &&
                           (answer.kind == Answer::Kept) == (expected.kind == Answer::True);
    if (!agree) fail("the attribute answered " + describe(answer) + ", cfg! " + describe(expected));
  }

  // `cfg!(not(x))` is the opposite of `cfg!(x)`, unless `not` crosses the depth limit.
  void check_not(const Answer& answer) {
    if (answer.kind == Answer::Error) return;
    Derived d(in_);
    d.keyword("not");
    uint32_t group = d.open();
    for (uint32_t k = 0; k < args_.len; k = args_.tokens[k].end) d.tree(args_, k);
    d.close(group);
    Answer negated = cfg(d, "cfg!(not(...))");
    if (negated.kind == Answer::Error && negated.message == "selector nests more than 256 levels deep") return;
    if (answer.kind == Answer::Predicate) {
      if (negated.kind != Answer::Predicate || negated.predicate != "not(" + answer.predicate + ")")
        fail("cfg! answered " + describe(answer) + " and with not() " + describe(negated));
      return;
    }
    if (negated.kind == Answer::Error || (negated.kind == Answer::True) == (answer.kind == Answer::True))
      fail("cfg! answered " + describe(answer) + " and with not() " + describe(negated));
  }

  // `attr` changes the item exactly when `cfg!` of its selector holds, and
  // fails after a good selector only for what follows it.
  void check_attr(const Answer& answer) {
    const std::vector<uint32_t> flat = flatten(args_, 0, args_.len);
    const size_t comma = selector_end(args_, flat);
    if (comma == 0) {
      if (answer.kind != Answer::Error) fail("attr succeeded without a selector and a comma: " + describe(answer));
      return;
    }
    Derived d(in_);
    for (size_t k = 0; k < comma; ++k) d.tree(args_, flat[k]);
    Answer decided = cfg(d, "cfg! of attr's selector");
    if (decided.kind == Answer::Error) {
      if (answer.kind != Answer::Error) fail("attr succeeded on a selector that cfg! rejects: " + describe(answer));
      return;
    }
    // A `cfg(P)` operand leaves it to the compiler, under the same predicate.
    const bool holds = decided.kind == Answer::True || decided.kind == Answer::Predicate;
    const std::string predicate = decided.kind == Answer::Predicate ? decided.predicate : "";
    const std::vector<uint32_t> rest(flat.begin() + static_cast<std::ptrdiff_t>(comma) + 1, flat.end());
    const auto is_comma = [&](size_t k) {
      return args_.tokens[rest[k]].kind == KG_PUNCT && args_.tokens[rest[k]].ch == ',';
    };
    const kg_token& first = args_.tokens[rest.empty() ? 0 : rest[0]];
    const bool is_const = !rest.empty() && first.kind == KG_IDENT &&
                          std::string(args_.text + first.text_offset, first.text_len) == "const";
    Answer expected;
    if (rest.empty()) {
      expected.kind = Answer::Error;
      expected.message = "expected one or more attrs";
    } else if (is_const && rest.size() > 1 && !(rest.size() == 2 && is_comma(1))) {
      // What follows `const` and one optional comma is the first token too many.
      expected.kind = Answer::Error;
      expected.message = "unexpected token";
      expected.span = expected.end_span = args_.tokens[rest[is_comma(1) ? 2 : 1]].span;
    } else if (!holds) {
      expected.kind = Answer::Unchanged;
    } else if (!is_const) {
      expected.kind = Answer::WithAttribute;
      expected.first = rest[0];
      expected.last = args_.len;
      expected.predicate = predicate;
      expected.each = c_.version.minor < 33;
    } else {
      const std::vector<uint32_t> flat_item = flatten(item_, 0, item_.len);
      const size_t at = const_position(item_, flat_item);
      const uint32_t const_span = first.span;
      if (at == kNoFn) {
        expected.kind = Answer::Error;
        expected.message = "only allowed on a fn item";
        expected.span = expected.end_span = const_span;
      } else {
        expected.kind = Answer::WithConst;
        expected.first = flat_item[at];
        expected.span = const_span;
        expected.predicate = predicate;
      }
    }
    if (!same(answer, expected)) fail("attr answered " + describe(answer) + ", expected " + describe(expected));
  }

  void check_scope() {
    kg_input in{nullptr, 0, args_.tokens, args_.len, in_.text, in_.text_len, nullptr, 0};
    std::vector<kg_edit> room(args_.len);
    std::vector<char> text(size_t{64} * KG_MESSAGE_CAPACITY);
    std::vector<kg_piece> pieces(args_.len);
    kg_edits edits{room.data(),   args_.len, 0, text.data(), static_cast<uint32_t>(text.size()), 0,
                   pieces.data(), args_.len, 0};
    kg_answer out;
    std::memset(&out, 0xAB, sizeof out);
    kg_scope(&in, &out, &edits);
    if (out.kind != KG_EDITS) fail("scope answered kind " + std::to_string(out.kind));
    if (edits.len > args_.len || edits.text_len > text.size() || edits.pieces_len > pieces.size())
      fail("scope wrote past its room");
    uint32_t after = 0;
    for (uint32_t i = 0; i < edits.len; ++i) {
      const kg_edit& e = room[i];
      const bool shared = i > 0 && e.first == room[i - 1].first && e.last == room[i - 1].last;
      if (!shared && e.first < after) fail("scope's edits overlap or go backwards");
      after = e.last;
      if (e.first + 1 >= e.last || e.last > args_.len) fail("scope's edit is out of range");
      const kg_token& hash = args_.tokens[e.first];
      const kg_token& brackets = args_.tokens[e.first + 1];
      if (hash.kind != KG_PUNCT || hash.ch != '#' || brackets.kind != KG_GROUP || brackets.delimiter != KG_BRACKET ||
          brackets.end != e.last)
        fail("scope's edit is not an attribute");
      const bool when = e.kind == KG_EDIT_CFG || e.kind == KG_EDIT_CFG_ATTR_WHEN;
      if ((e.kind == KG_EDIT_CFG_ATTR || e.kind == KG_EDIT_CFG_ATTR_WHEN) &&
          (e.from <= e.first + 1 || e.to > e.last || e.from >= e.to))
        fail("scope's attribute is not inside its gate");
      if (when ? e.pieces_first >= e.pieces_last || e.pieces_last > edits.pieces_len
               : e.pieces_first != 0 || e.pieces_last != 0)
        fail("scope's predicate is out of its pieces");
      if (e.kind == KG_EDIT_ERROR && (e.from > edits.text_len || e.to > edits.text_len - e.from))
        fail("scope's message is out of its text");
      if (e.kind < KG_EDIT_ALLOW || e.kind > KG_EDIT_CFG_ATTR_WHEN)
        fail("scope's edit has kind " + std::to_string(e.kind));
      // The allowance of a gate the compiler decides comes before its `#[cfg]`.
      const bool decided_later = i + 1 < edits.len && room[i + 1].kind == KG_EDIT_CFG && room[i + 1].first == e.first;
      if (!decided_later) check_gate(e);
    }
  }

  // A selector attribute's gate answers as the selector attribute of its
  // name does on its arguments, decided for the compiled-in version.
  void check_gate(const kg_edit& e) {
    // `#`, `[`, then `kestrelgate`, or `::` and `kestrelgate`, `::` and the name.
    uint32_t k = e.first + 2;
    if (args_.tokens[k].kind == KG_PUNCT) k += 2;
    const kg_token& word = args_.tokens[k + 3];
    const std::string gate(args_.text + word.text_offset, word.text_len);
    const bool to_cfg = e.kind == KG_EDIT_CFG;
    if (gate == "attr" || (e.kind != KG_EDIT_ALLOW && e.kind != KG_EDIT_REMOVE && e.kind != KG_EDIT_DROP && !to_cfg))
      return;
    TokenRange args{&args_, e.last, e.last};
    if (k + 4 < e.last) args = group_of(TokenTree{&args_, k + 4}).contents;
    std::vector<kg_piece> room(KG_PIECES_FOR(args.end - args.begin));
    Pieces pieces{room.data(), static_cast<uint32_t>(room.size()), 0};
    Result<kg::Answer> decided = expand::cfg(COMPILER_VERSION, gate.c_str(), args, &pieces);
    const int want = to_cfg ? KG_CFG : e.kind == KG_EDIT_REMOVE ? KG_REMOVE : KG_KEEP;
    if (!decided || decided.value().kind != want) fail("scope decided `" + gate + "` otherwise than its attribute");
  }

  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "\n%s on %s: %s\n  args: %s\n  item: %s\n", name(c_.macro), version_text(c_.version).c_str(),
                 what.c_str(), c_.args.c_str(), c_.item.c_str());
    std::abort();
  }

  static std::string version_text(const Version& v) {
    static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
    std::string out = "1." + std::to_string(v.minor) + "." + std::to_string(v.patch) + " " +
                      kChannels[static_cast<int>(v.channel.kind)];
    if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
    return out;
  }

  // cfg! reads no item.
  static kg_input input_of(const Case& c) {
    kg_input in = c.call.input();
    if (c.macro == Macro::Cfg) in.item_len = 0;
    return in;
  }

  const Case& c_;
  const kg_input in_;
  const Records args_;
  const Records item_;
};

}  // namespace
}  // namespace kg::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The example date in two messages is then fixed.
  setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kg::fuzz::Case c = kg::fuzz::decode(data, size);
  kg::fuzz::Run(c).check();
  return 0;
}
