#include "testing/fixture.hpp"

#include <cstdlib>

#include "lib.hpp"
#include "time.hpp"

namespace kg::testing {

namespace {
// Messages that show an example date show a fixed one while this package name is set.
const bool kFixedExampleDate = [] { return setenv("CARGO_PKG_NAME", kg::time::kTestPackage, 1) == 0; }();

// Trees joined as MemHost::dump joins them.
void join(std::string& out, bool& joint, const std::string& tree, bool tree_joint) {
  if (!joint) out += ' ';
  out += tree;
  joint = tree_joint;
}

bool is_joint(TokenTree tree) { return tree.record().kind == KG_PUNCT && tree.record().spacing == KG_JOINT; }

std::string with_allowance(const std::string& item) {
  return item.empty() ? std::string(kAllowance) : std::string(kAllowance) + " " + item;
}
}  // namespace

void HostTest::TearDown() { EXPECT_TRUE(kFixedExampleDate); }

std::string HostTest::describe(const Error& error) const {
  return std::string(error.message()) + " @ " + mh.mark(error.start(), error.end());
}

std::string HostTest::compile_error(const kg_answer& answer) const {
  if (answer.kind != KG_ERROR) return "<not an error: kind " + std::to_string(answer.kind) + ">";
  if (answer.message_len > KG_MESSAGE_CAPACITY) return "<message too long>";
  return std::string(answer.message, answer.message_len) + " @ " + mh.mark(Span{answer.span}, Span{answer.end_span});
}

std::string HostTest::render(const kg_answer& answer, const kg_input& input) const {
  const Records& args = mh.args_of(input);
  const Records& item = mh.item_trees(input);
  std::string whole_item = mh.dump(item);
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
    case KG_CFG_ATTR: {
      if (answer.first > answer.last || answer.last > args.len) return "<attribute out of range>";
      IterImpl it(TokenRange{&args, answer.first, answer.last});
      std::string attribute = "# [cfg_attr (all () , " + mh.dump_rest(it) + ")]";
      return with_allowance(whole_item.empty() ? attribute : attribute + " " + whole_item);
    }
    case KG_CONST: {
      // The item's trees as the cursor reads them, the item's own records
      // and the compiler's whole trees side by side, with `const` in front
      // of record `first`.
      Records records{input.item, input.item_len, input.text};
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
      if (!placed) return "<no item record " + std::to_string(answer.first) + ">";
      if (Span{answer.span} == Span::call_site()) return "<const at the call site>";
      return with_allowance(out);
    }
    case KG_ERROR:
      return compile_error(answer);
    default:
      return "<unknown answer " + std::to_string(answer.kind) + ">";
  }
}

std::string HostTest::render(const Result<Answer>& result, const kg_input& input) const {
  kg_answer answer{};
  lib::output(result, answer);
  return render(answer, input);
}

std::string describe(const Version& v) {
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = kChannels[static_cast<int>(v.channel.kind)];
  out += " 1." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
  return out;
}

}  // namespace kg::testing
