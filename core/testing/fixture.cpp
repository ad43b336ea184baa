/*
 * Renders the core's answers, errors and predicates as text, so that tests can compare them with
 * plain strings. `render` picks the form by the answer's kind and takes the predicate, the
 * attributes and the item from the records of the same input, so an answer must be rendered with
 * the input it was made from. Ranges or kinds that make no sense become a text in angle brackets,
 * which then fails the comparison with a readable reason.
 */
#include "testing/fixture.hpp"

#include <cstdlib>
#include <vector>

#include "lib.hpp"
#include "time.hpp"

namespace kg::testing {

namespace {
// Messages that show an example date show a fixed one while this package name is set.
const bool kFixedExampleDate = [] { return setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1) == 0; }();

// Trees joined as MemHost::dump joins them.
void join(std::string& out, bool& joint, const std::string& tree, bool tree_joint) {
  // `joint` describes the tree before this one, so callers start it as true to avoid a leading
  // space. For `a`, a joint `:`, a lone `:` and `b`, the result is `a :: b`.
  if (!joint) out += ' ';
  out += tree;
  joint = tree_joint;
}

// The kind is tested first, so a tree that is no punct never joins, whatever its spacing field
// holds.
bool is_joint(TokenTree tree) { return tree.record().kind == KG_PUNCT && tree.record().spacing == KG_JOINT; }

std::string with_allowance(const std::string& item) {
  return item.empty() ? std::string(kAllowance) : std::string(kAllowance) + " " + item;
}
}  // namespace

// The variable is set during static initialisation, where no test can fail, so its outcome is
// checked after every test instead.
void HostTest::TearDown() { EXPECT_TRUE(kFixedExampleDate); }

std::string HostTest::describe(const Error& error) const {
  return std::string(error.message()) + " @ " + mh.mark(error.start(), error.end());
}

std::string HostTest::compile_error(const kg_answer& answer) const {
  if (answer.kind != KG_ERROR) return "<not an error: kind " + std::to_string(answer.kind) + ">";
  // The length is checked before the message is read by it, so a wrong count gives a text instead
  // of a read past the capacity.
  if (answer.message_len > KG_MESSAGE_CAPACITY) return "<message too long>";
  return std::string(answer.message, answer.message_len) + " @ " + mh.mark(Span{answer.span}, Span{answer.end_span});
}

namespace {

// The argument trees [first, last) as the cursor reads them, each attribute
// apart when `each`: what goes after the predicate of a `cfg_attr`.
std::vector<std::string> attributes(const MemHost& mh, const Records& args, uint32_t first, uint32_t last, bool each) {
  // Starts with one entry, so the result is never empty and a caller may take element 0 even for
  // an empty range.
  std::vector<std::string> out(1);
  IterImpl it(TokenRange{&args, first, last});
  bool joint = true;
  while (Optional<TokenTree> tree = it.next()) {
    if (each && tree->is_punct(',')) {
      out.emplace_back();
      // A new attribute starts as a fresh text, without a space in front.
      joint = true;
      continue;
    }
    join(out.back(), joint, mh.dump(*tree), is_joint(*tree));
  }
  // A trailing comma opens an entry that nothing fills: `inline , doc = "a" ,` splits into three,
  // and the empty third is dropped. An empty entry in the middle stays and shows in the output.
  if (each && out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

}  // namespace

std::string HostTest::predicate(const kg_answer& answer, const kg_input& input) const {
  if (answer.pieces_len > input.pieces_capacity) return "<pieces out of range>";
  return predicate(input.pieces, answer.pieces_len, mh.args_of(input));
}

// The pieces are a flat list in which the opening ones bring their own parenthesis and a close
// piece ends them. Any, false, comma and trees, then close, read `any (any () , unix)`. Balance is
// not checked; a missing close simply shows in the text.
std::string HostTest::predicate(const kg_piece* pieces, uint32_t len, const Records& args) const {
  std::string out;
  for (uint32_t k = 0; k < len; ++k) {
    const kg_piece& p = pieces[k];
    switch (p.kind) {
      case KG_PIECE_TRUE:
        out += "all ()";
        break;
      case KG_PIECE_FALSE:
        out += "any ()";
        break;
      case KG_PIECE_NOT:
        out += "not (";
        break;
      case KG_PIECE_ANY:
        out += "any (";
        break;
      case KG_PIECE_ALL:
        out += "all (";
        break;
      case KG_PIECE_CLOSE:
        out += ")";
        break;
      case KG_PIECE_COMMA:
        out += " , ";
        break;
      case KG_PIECE_TREES:
        // An empty range is refused too, since it would leave an operand with no text.
        if (p.first >= p.last || p.last > args.len) return "<trees out of range>";
        out += attributes(mh, args, p.first, p.last, false)[0];
        break;
      default:
        return "<unknown piece>";
    }
  }
  return out;
}

std::string HostTest::render(const kg_answer& answer, const kg_input& input) const {
  const Records& args = mh.args_of(input);
  const Records& item = mh.item_trees(input);
  std::string whole_item = mh.dump(item);
  auto then_item = [&](const std::string& attribute) {
    return whole_item.empty() ? attribute : attribute + " " + whole_item;
  };
  switch (answer.kind) {
    case KG_REMOVE:
      return "";
    case KG_KEEP:
      return with_allowance(whole_item);
    case KG_UNCHANGED:
      return whole_item;
    case KG_TRUE:
      return "true";
    case KG_FALSE:
      return "false";
    case KG_CFG_MACRO:
      return "core :: cfg ! (" + predicate(answer, input) + ")";
    case KG_CFG:
      return with_allowance(then_item("# [cfg (" + predicate(answer, input) + ")]"));
    case KG_CFG_ATTR:
    case KG_CFG_ATTR_EACH:
    case KG_CFG_ATTR_WHEN:
    case KG_CFG_ATTR_WHEN_EACH: {
      // Checked before the cursor is built on the range, which indexes the argument records.
      if (answer.first > answer.last || answer.last > args.len) return "<attribute out of range>";
      const bool when = answer.kind == KG_CFG_ATTR_WHEN || answer.kind == KG_CFG_ATTR_WHEN_EACH;
      const bool each = answer.kind == KG_CFG_ATTR_EACH || answer.kind == KG_CFG_ATTR_WHEN_EACH;
      // The kinds without a predicate stand for a condition that already holds, written as the
      // always true `all ()`.
      const std::string pred = when ? predicate(answer, input) : "all ()";
      std::string out;
      for (const std::string& a : attributes(mh, args, answer.first, answer.last, each)) {
        if (!out.empty()) out += ' ';
        out.append("# [cfg_attr (").append(pred).append(" , ").append(a).append(")]");
      }
      return with_allowance(then_item(out));
    }
    case KG_CONST:
    case KG_CONST_WHEN: {
      // The item's trees as the cursor reads them, the item's own records
      // and the compiler's whole trees side by side, with `const` in front
      // of record `first`.
      Records records{input.item, input.item_len, input.text};
      // Both cursors advance one tree per round. `first` counts in the item's own records, so the
      // place for `const` is found with one cursor, while the text comes from the compiler's whole
      // trees through the other.
      IterImpl by_record(all_of(records));
      IterImpl whole(all_of(item));
      std::string out;
      bool joint = true;
      bool placed = false;
      while (Optional<TokenTree> tree = whole.next()) {
        Optional<TokenTree> record = by_record.next();
        if (!record) return "<the item's records end early>";
        if (record->index == answer.first) {
          join(out, joint, "const", false);
          placed = true;
        }
        join(out, joint, mh.dump(*tree), is_joint(*tree));
      }
      // An index that no tree starts at would otherwise lose the `const` silently.
      if (!placed) return "<no item record " + std::to_string(answer.first) + ">";
      if (Span{answer.span} == Span::call_site()) return "<const at the call site>";
      if (answer.kind == KG_CONST) return with_allowance(out);
      const std::string pred = predicate(answer, input);
      // The item appears twice under opposite predicates, with `const` and without, so exactly one
      // of the two survives.
      return with_allowance("# [cfg (" + pred + ")] " + out) + " # [cfg (not (" + pred + "))] " + whole_item;
    }
    case KG_ERROR:
      return compile_error(answer);
    default:
      return "<unknown answer " + std::to_string(answer.kind) + ">";
  }
}

// Goes through `lib::output`, so errors and answers end up in the same switch as an answer from
// the entry point.
std::string HostTest::render(const Result<Answer>& result, const kg_input& input) const {
  kg_answer answer{};
  lib::output(result, answer);
  return render(answer, input);
}

std::string describe(const Version& v) {
  // Indexed by the channel's kind, so the names must keep the order of its enumerators.
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = kChannels[static_cast<int>(v.channel.kind)];
  out += " 1." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
  return out;
}

}  // namespace kg::testing
