// The C entry points on records as arbitrary bytes make them, most close to
// the contract of kestrelgate.h and some breaking one of its rules or
// several: a kind, delimiter or spacing that does not exist, a group's end
// before it or past the group around it, a text outside the text, a missing
// pointer. Records that keep the contract must be answered as the macro's
// body answers them; records that the core could not read safely must be
// answered with the core's one failure at the call site; the rest, which
// break only rules the core need not read (a punct with a text, the item of
// a macro that reads none), may be answered either way. Nothing may read
// outside what it was given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

enum class Verdict { Kept, Loose, Broken };

Verdict worse(Verdict a, Verdict b) { return a > b ? a : b; }

// The records [begin, end) of `tokens`, which must hold whole trees, by the
// rules as the header states them; recursive, as the records are few.
Verdict judge(const kg_token* tokens, uint32_t begin, uint32_t end, size_t text_len) {
  Verdict v = Verdict::Kept;
  for (uint32_t i = begin; i < end;) {
    const kg_token& t = tokens[i];
    const bool text_inside = t.text_offset <= text_len && t.text_len <= text_len - t.text_offset;
    if (t.reserved != 0 || !text_inside) v = worse(v, Verdict::Loose);
    switch (t.kind) {
      case KG_GROUP:
        if (t.delimiter < KG_PARENTHESIS || t.delimiter > KG_NONE) return Verdict::Broken;
        if (t.end <= i || t.end > end) return Verdict::Broken;
        if (t.spacing != 0 || t.ch != 0 || t.text_len != 0) v = worse(v, Verdict::Loose);
        v = worse(v, judge(tokens, i + 1, t.end, text_len));
        if (v == Verdict::Broken) return v;
        i = t.end;
        continue;
      case KG_PUNCT:
        if (t.spacing != KG_ALONE && t.spacing != KG_JOINT) return Verdict::Broken;
        if (t.delimiter != 0 || t.text_len != 0) v = worse(v, Verdict::Loose);
        break;
      case KG_IDENT:
      case KG_LITERAL:
        if (!text_inside) return Verdict::Broken;
        if (t.delimiter != 0 || t.spacing != 0 || t.ch != 0) v = worse(v, Verdict::Loose);
        break;
      default:
        return Verdict::Broken;
    }
    if (t.end != i + 1) return Verdict::Broken;
    ++i;
  }
  return v;
}

// Only `attr` reads the item, so for the other macros a broken item is a
// rule they need not read.
Verdict judge(const RawCall& c) {
  const kg_input in = c.input();
  if ((in.args == nullptr && in.args_len > 0) || (in.text == nullptr && in.text_len > 0)) return Verdict::Broken;
  Verdict item =
      in.item == nullptr && in.item_len > 0 ? Verdict::Broken : judge(c.item.data(), 0, in.item_len, in.text_len);
  if (c.macro != Macro::Attr && item == Verdict::Broken) item = Verdict::Loose;
  return worse(judge(c.args.data(), 0, in.args_len, in.text_len), item);
}

[[noreturn]] void fail(const RawCall& c, const std::string& what) {
  std::fprintf(stderr, "\n%s on %zu argument and %zu item records: %s\n", name(c.macro), c.args.size(), c.item.size(),
               what.c_str());
  std::abort();
}

void check(const RawCall& c) {
  const kg_input in = c.input();
  kg_answer out;
  std::memset(&out, 0xAB, sizeof out);
  kEntries[static_cast<size_t>(c.macro)](&in, &out);
  const bool failed = out.kind == KG_ERROR && out.span == KG_CALL_SITE && out.end_span == KG_CALL_SITE &&
                      std::string(out.message, out.message_len) == kFailedMessage;
  const Verdict verdict = judge(c);
  if (verdict == Verdict::Broken) {
    if (!failed) fail(c, "records that break the contract were read");
    return;
  }
  if (failed) {
    if (verdict == Verdict::Kept) fail(c, "records that keep the contract were refused");
    return;
  }
  const Answer entry = read_answer(c.macro, in, out);
  if (entry.kind == Answer::Malformed) fail(c, "the entry point: " + entry.message);
  // The body on the same records, which the entry point took as they are.
  const Records args{in.args, in.args_len, in.text != nullptr ? in.text : ""};
  const Records item{in.item, in.item_len, args.text};
  kg_answer body_out{};
  const Version& v = COMPILER_VERSION;
  Pieces pieces{in.pieces, in.pieces_capacity, 0};
  if (c.macro == Macro::Cfg)
    lib::output(lib::cfg(v, all_of(args), &pieces), body_out);
  else if (c.macro == Macro::Attr)
    lib::output(lib::attr(v, all_of(args), all_of(item), &pieces), body_out);
  else
    lib::output(expand::cfg(v, name(c.macro), all_of(args), &pieces), body_out);
  const Answer body = read_answer(c.macro, in, body_out);
  if (!same(entry, body)) fail(c, "the entry point answered " + describe(entry) + ", its body " + describe(body));
}

}  // namespace
}  // namespace kg::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kg::fuzz::check(kg::fuzz::decode_records(data, size));
  return 0;
}
