// The ten macros on arbitrary token trees, decided against a version that the
// input chooses too. Each answer must have one of its macro's shapes (see
// answer.hpp), and the macros must agree with one another: a selector
// attribute keeps its item exactly when `cfg!` of the same selector is true,
// `attr` changes the item exactly when its selector holds, and `not` turns a
// `cfg!` over. The C entry points, which decide against the compiled-in
// version, must answer as the bodies they guard. Nothing may be left live.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "answer.hpp"
#include "expand.hpp"
#include "input.hpp"
#include "kestrelgate.h"
#include "lib.hpp"
#include "testing/memhost.hpp"
#include "time.hpp"

namespace kg::fuzz {
namespace {

using testing::MemHost;

class Run {
 public:
  explicit Run(const Case& c) : c_(c) {}

  void check() {
    Answer answer = call(c_.version, "the body");
    switch (c_.macro) {
      case Macro::Cfg:
        check_not(answer);
        break;
      case Macro::Attr:
        check_attr_selector(answer);
        break;
      default:
        check_same_as_cfg(answer);
        break;
    }
    check_entry_point();
    released();
  }

 private:
  // One call of the macro's body on fresh trees of the case; checks the
  // shape of the answer and releases the output.
  Answer call(const Version& v, const char* what, std::string* dump = nullptr) {
    TokenStream args = mh_.lex(c_.args);
    TokenStream item = mh_.lex(c_.item);
    std::vector<View> args_view = mh_.view(args);
    std::vector<View> item_view = mh_.view(item);
    TokenStream out(mh_.host());
    try {
      if (c_.macro == Macro::Cfg)
        out = lib::output(mh_.host(), lib::cfg(v, std::move(args)));
      else if (c_.macro == Macro::Attr)
        out = lib::output(mh_.host(), lib::attr(v, std::move(args), std::move(item)));
      else
        out = lib::output(mh_.host(), expand::cfg(v, name(c_.macro), std::move(args), std::move(item)));
    } catch (const std::exception& e) {
      fail(std::string(what) + " threw " + e.what());
    }
    return read(out, args_view, item_view, what, dump);
  }

  Answer read(const TokenStream& out, const std::vector<View>& args, const std::vector<View>& item, const char* what,
              std::string* dump) {
    Answer answer = read_answer(c_.macro, mh_, args, item, mh_.view(out));
    if (answer.kind == Answer::Malformed) fail(std::string(what) + ": " + answer.message + "\n  " + mh_.dump(out));
    if (answer.kind == Answer::Error && answer.message == kFailedMessage)
      fail(std::string(what) + " failed with nothing failing underneath");
    if (dump != nullptr) *dump = mh_.dump(out);
    return answer;
  }

  // `cfg!` of `selector` as source text on the case's version.
  Answer cfg(const std::string& selector) {
    TokenStream out(mh_.host());
    try {
      out = lib::output(mh_.host(), lib::cfg(c_.version, mh_.lex(selector)));
    } catch (const std::exception& e) {
      fail("cfg!(" + selector + ") threw " + e.what());
    }
    Answer answer = read_answer(Macro::Cfg, mh_, {}, {}, mh_.view(out));
    if (answer.kind == Answer::Malformed) fail("cfg!(" + selector + "): " + answer.message);
    return answer;
  }

  // The selector attribute `name(args)` decides as `cfg!(name(args))`.
  void check_same_as_cfg(const Answer& answer) {
    bool no_args = mh_.view(mh_.lex(c_.args)).empty();
    std::string selector = no_args ? name(c_.macro) : std::string(name(c_.macro)) + "(" + c_.args + ")";
    Answer expected = cfg(selector);
    bool agree = answer.kind == Answer::Error ? expected.kind == Answer::Error && expected.message == answer.message
                                              : (answer.kind == Answer::Kept) == (expected.kind == Answer::True) &&
                                                    expected.kind != Answer::Error;
    if (!agree)
      fail(std::string("the attribute answered ") + kind_name(answer.kind) + " " + answer.message + ", cfg!(" +
           selector + ") " + kind_name(expected.kind) + " " + expected.message);
  }

  // `cfg!(not(x))` is the opposite of `cfg!(x)`, unless `not` crosses the depth limit.
  void check_not(const Answer& answer) {
    if (answer.kind == Answer::Error) return;
    Answer negated = cfg("not(" + c_.args + ")");
    if (negated.kind == Answer::Error && negated.message == "selector nests more than 256 levels deep") return;
    if (negated.kind == Answer::Error || (negated.kind == Answer::True) == (answer.kind == Answer::True))
      fail(std::string("cfg! answered ") + kind_name(answer.kind) + " and with not() " + kind_name(negated.kind) + " " +
           negated.message);
  }

  // `attr` changes the item exactly when `cfg!` of its selector holds, and
  // fails after a good selector only for what follows it.
  void check_attr_selector(const Answer& answer) {
    std::vector<View> flat = flatten(mh_.view(mh_.lex(c_.args)));
    size_t comma = selector_end(flat);
    if (comma == 0) {
      if (answer.kind != Answer::Error) fail("attr succeeded without a selector and a comma");
      return;
    }
    std::string selector = text_of(std::vector<View>(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(comma)));
    Answer decided = cfg(selector);
    if (decided.kind == Answer::Error) {
      if (answer.kind != Answer::Error) fail("attr succeeded on a selector that cfg! rejects: " + selector);
      return;
    }
    bool holds = decided.kind == Answer::True;
    std::vector<View> rest(flat.begin() + static_cast<std::ptrdiff_t>(comma) + 1, flat.end());
    bool is_const = !rest.empty() && rest[0].kind == TreeKind::Ident && rest[0].text == "const";
    bool const_alone = is_const && (rest.size() == 1 || (rest.size() == 2 && rest[1].text == ","));
    std::string expected;
    if (rest.empty())
      expected = "error expected one or more attrs";
    else if (is_const && !const_alone)
      expected = "error unexpected token";
    else if (!holds)
      expected = "unchanged";
    else if (!is_const)
      expected = "with attribute";
    else
      expected = const_position(flatten(mh_.view(mh_.lex(c_.item)))) != kNoFn ? "with const"
                                                                              : "error only allowed on a fn item";
    std::string got = kind_name(answer.kind);
    if (answer.kind == Answer::Error) got += " " + answer.message;
    if (got != expected) fail("attr answered " + got + ", expected " + expected + " for selector " + selector);
  }

  // The C entry point answers as its body does on the compiled-in version.
  void check_entry_point() {
    std::string expected;
    Answer body = call(COMPILER_VERSION, "the body on the compiled-in version", &expected);
    using Entry = kg_stream (*)(const kg_host*, kg_stream, kg_stream) noexcept;
    static const Entry kEntries[] = {kg_stable, kg_beta, kg_nightly, kg_since, kg_before, kg_not, kg_any, kg_all};
    // cfg! reads no item.
    TokenStream args = mh_.lex(c_.args);
    TokenStream item = mh_.lex(c_.macro == Macro::Cfg ? "" : c_.item);
    std::vector<View> args_view = mh_.view(args);
    std::vector<View> item_view = mh_.view(item);
    kg_stream handle{};
    if (c_.macro == Macro::Cfg) {
      handle = kg_cfg(mh_.host(), args.release());
      mh_.host()->release_stream(mh_.host()->ctx, item.release());
    } else if (c_.macro == Macro::Attr) {
      handle = kg_attr(mh_.host(), args.release(), item.release());
    } else {
      handle = kEntries[static_cast<size_t>(c_.macro)](mh_.host(), args.release(), item.release());
    }
    if (handle.id == 0) fail("the entry point answered no stream");
    TokenStream out(mh_.host(), handle);
    std::string got;
    Answer answer = read(out, args_view, item_view, "the entry point", &got);
    if (answer.kind != body.kind || answer.message != body.message || got != expected)
      fail("the entry point answered\n  " + got + "\nits body\n  " + expected);
  }

  void released() {
    testing::Live live = mh_.live();
    if (live.total() != 0 || mh_.misuses() != 0)
      fail(std::to_string(live.total()) + " handles live, misused:\n" + mh_.misuse_log());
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

  const Case& c_;
  MemHost mh_;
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
