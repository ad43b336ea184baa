// The command line of `cargo kestrelgate`: `eval`, `audit` and `--version`.
// The Rust `main` hands the arguments over to `kg_tool_main` and exits with
// what it returns.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "audit.hpp"
#include "cargo_check.hpp"
#include "cargo_config.hpp"
#include "check.hpp"
#include "color.hpp"
#include "failure.hpp"
#include "lexer.hpp"
#include "report.hpp"
#include "rustc.hpp"

namespace kg::tool {

namespace {

constexpr std::string_view kHelp =
    "Decide kestrelgate selectors outside the compiler.\n"
    "\n"
    "Usage:\n"
    "  cargo kestrelgate eval SELECTOR [--rustc PATH]\n"
    "  cargo kestrelgate audit [PATH] [--msrv 1.N[.P]] [--channel stable] [--message-format human|json]\n"
    "  cargo kestrelgate --version [--rustc PATH]\n"
    "\n"
    "eval      Decides SELECTOR, such as 'all(since(1.80), not(nightly))', against a compiler:\n"
    "          PATH, else $RUSTC, else `rustc`. Prints `true` and exits 0, or prints `false`\n"
    "          and exits 1; a malformed selector is an error and exits 2.\n"
    "\n"
    "audit     Finds every use of the kestrelgate macros in the package at or above PATH\n"
    "          (src/, tests/, examples/, benches/ and the build script) and decides each\n"
    "          selector over every compiler from the package's `rust-version` (or --msrv)\n"
    "          on. A gate that always holds can go; one that never holds guards dead code.\n"
    "          Both are reported, as are malformed selectors.\n"
    "          --channel stable   only stable compilers (also beta, nightly, dev; a comma\n"
    "                             list or the flag repeated); every channel by default\n"
    "          --message-format   human (default) or json: one object per finding and a\n"
    "                             summary object\n"
    "          Exits 0 when nothing was found, 1 when something was, 2 on bad input.\n"
    "          --fix --no-check   rewrite without `cargo check` before and after, which\n"
    "                             otherwise puts every file back if the fix breaks the\n"
    "                             build (--offline: that check offline)\n"
    "          The analysis is exact for release numbers and channels. A nightly's date\n"
    "          is not tied to its release number, so a date decides only when the answer\n"
    "          follows from the selector alone: `since(2025-01-01)` never holds on stable,\n"
    "          but on nightly it depends.\n"
    "\n"
    "--version Prints the version read from `rustc -vV`: release, channel, nightly date.\n";

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

/// The value of option `name` at args[i], as `--name value` or `--name=value`.
std::optional<std::string> option(const std::vector<std::string>& args, size_t& i, std::string_view name) {
  const std::string& a = args[i];
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=')
    return a.substr(name.size() + 1);
  if (a != name) return std::nullopt;
  if (i + 1 >= args.size()) throw Failure("`" + std::string(name) + "` needs a value");
  return args[++i];
}

[[noreturn]] void unknown(const std::string& arg, std::string_view command) {
  throw Failure("unexpected argument `" + arg + "` for `" + std::string(command) + "`; see `cargo kestrelgate --help`");
}

std::string describe(const Version& v) {
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = "rustc 1." + std::to_string(v.minor) + "." + std::to_string(v.patch) + " " +
                    kChannels[static_cast<int>(v.channel.kind)];
  if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
  return out;
}

/// What the whole command line shares: the tool's own version, and where colour goes.
struct Context {
  std::string_view version;
  bool color_out = false;
  bool color_err = false;
};

int version(const std::vector<std::string>& args, const Context& ctx) {
  if (args.size() > 1) unknown(args[1], "--version");
  put(stdout, "cargo-kestrelgate " + std::string(ctx.version) + "\n");
  return 0;
}

// `--color` anywhere before `--`, as cargo takes it; the last one counts.
std::optional<std::string> color_flag(std::vector<std::string>& args) {
  std::optional<std::string> flag;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--") break;
    size_t at = i;
    if (std::optional<std::string> v = option(args, i, "--color")) {
      flag = v;
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(at), args.begin() + static_cast<std::ptrdiff_t>(i + 1));
      i = at;
    } else {
      ++i;
    }
  }
  return flag;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

int eval(const std::vector<std::string>& args, const Context& ctx) {
  std::optional<std::string> rustc;
  std::optional<std::string> selector;
  bool positional_only = false;
  bool verbose = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!positional_only && (a == "-h" || a == "--help")) {
      put(stdout, kHelp);
      return 0;
    }
    if (!positional_only && a == "--") {
      positional_only = true;
    } else if (!positional_only && (a == "-v" || a == "--verbose")) {
      verbose = true;
    } else if (std::optional<std::string> v = positional_only ? std::nullopt : option(args, i, "--rustc")) {
      rustc = v;
    } else if (!selector && (positional_only || a.empty() || a[0] != '-')) {
      selector = a;
    } else {
      unknown(a, "eval");
    }
  }
  if (!selector) throw Failure("`eval` needs a selector, such as `cargo kestrelgate eval 'since(1.80)'`");

  // A malformed selector is reported before any compiler is asked.
  lexer::Lexed lexed = lexer::lex(*selector);
  Lines lines(*selector);
  Diagnostic d;
  d.level = "error";
  if (lexed.error) {
    d.message = lexed.error->message;
    d.range = Range{lexed.error->offset, lexed.error->offset + 1};
    put(stderr, ctx.color_err ? paint(render(d, lines)) : render(d, lines));
    return 2;
  }
  Parsed parsed = parse_selector(*selector, lexed);
  if (!parsed.expr) {
    d.message = parsed.message;
    d.range = parsed.mark;
    put(stderr, ctx.color_err ? paint(render(d, lines)) : render(d, lines));
    return 2;
  }
  std::error_code ec;
  const CompilerChoice choice = choose_rustc(rustc, std::filesystem::current_path(ec), process_env());
  const Version v = rustc_version(choice.program);
  if (verbose) put(stderr, describe(v) + ", from `" + choice.program + "` (" + choice.from + ")\n");
  const bool holds = parsed.expr->eval(v);
  put(stdout, holds ? "true\n" : "false\n");
  return holds ? 0 : 1;
}

Channels channels_of(const std::vector<std::string>& values) {
  Channels c{false, false, false, false};
  for (const std::string& value : values) {
    size_t lo = 0;
    for (;;) {
      size_t comma = value.find(',', lo);
      std::string name = value.substr(lo, comma == std::string::npos ? std::string::npos : comma - lo);
      if (name == "stable")
        c.stable = true;
      else if (name == "beta")
        c.beta = true;
      else if (name == "nightly")
        c.nightly = true;
      else if (name == "dev")
        c.dev = true;
      else
        throw Failure("`--channel " + value + "`: expected stable, beta, nightly or dev");
      if (comma == std::string::npos) break;
      lo = comma + 1;
    }
  }
  return c;
}

int audit_command(const std::vector<std::string>& args, const Context& ctx) {
  AuditOptions options;
  options.color = ctx.color_out;
  bool have_path = false;
  std::vector<std::string> channels;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      put(stdout, kHelp);
      return 0;
    }
    if (std::optional<std::string> v = option(args, i, "--msrv")) {
      options.msrv = v;
    } else if (std::optional<std::string> c = option(args, i, "--channel")) {
      channels.push_back(*c);
    } else if (std::optional<std::string> f = option(args, i, "--message-format")) {
      if (*f != "human" && *f != "json") throw Failure("`--message-format " + *f + "`: expected human or json");
      options.json = *f == "json";
    } else if (std::optional<std::string> p = a == "-p" ? option(args, i, "-p") : option(args, i, "--package")) {
      options.packages.push_back(*p);
    } else if (a.size() > 2 && a.compare(0, 2, "-p") == 0) {
      options.packages.push_back(a.substr(2));
    } else if (a == "--workspace" || a == "--all") {
      options.workspace = true;
    } else if (a == "--fix") {
      options.fix = true;
    } else if (a == "--allow-dirty") {
      options.allow_dirty = true;
    } else if (a == "--allow-no-vcs") {
      options.allow_no_vcs = true;
    } else if (a == "--no-check") {
      options.check = false;
    } else if (a == "--offline") {
      options.offline = true;
    } else if (!have_path && !a.empty() && a[0] != '-') {
      options.path = a;
      have_path = true;
    } else {
      unknown(a, "audit");
    }
  }
  if (!options.fix)
    for (auto [given, flag] : {std::pair{options.allow_dirty, "--allow-dirty"},
                               {options.allow_no_vcs, "--allow-no-vcs"},
                               {!options.check, "--no-check"},
                               {options.offline, "--offline"}})
      if (given) throw Failure(std::string("`") + flag + "` goes with `--fix`");
  options.cargo = cargo_program(env("CARGO"));
  if (!channels.empty()) options.channels = channels_of(channels);
  return audit(options, stdout, stderr);
}

int run(std::vector<std::string> args, Context& ctx) {
  // `cargo kestrelgate ...` runs `cargo-kestrelgate kestrelgate ...`.
  if (!args.empty() && args[0] == "kestrelgate") args.erase(args.begin());
  const std::optional<std::string> color = color_flag(args);
  const std::optional<std::string> term_color = env("CARGO_TERM_COLOR");
  const std::optional<std::string> no_color = env("NO_COLOR");
  const std::optional<std::string> term = env("TERM");
  ctx.color_err = use_color(color, term_color, no_color, term, is_terminal(2));
  ctx.color_out = use_color(color, term_color, no_color, term, is_terminal(1));
  if (args.empty()) {
    put(stderr, kHelp);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "-h" || command == "--help") {
    put(stdout, kHelp);
    return 0;
  }
  if (command == "--version" || command == "-V") return version(args, ctx);
  if (command == "eval") return eval(args, ctx);
  if (command == "audit") return audit_command(args, ctx);
  throw Failure("unknown command `" + command + "`; see `cargo kestrelgate --help`");
}

void fail(const Context& ctx, const std::string& message) {
  const std::string line = "error: " + message + "\n";
  put(stderr, ctx.color_err ? paint(line) : line);
}

}  // namespace

}  // namespace kg::tool

/// The tool's entry point; `version` is the tool's own, from its manifest.
extern "C" int kg_tool_main(int argc, const char* const* argv, const char* version) noexcept {
  int code = 2;
  kg::tool::Context ctx;
  try {
    ctx.version = version;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    code = kg::tool::run(std::move(args), ctx);
  } catch (const kg::tool::Failure& f) {
    kg::tool::fail(ctx, f.message);
  } catch (const std::exception& e) {
    kg::tool::fail(ctx, e.what());
  } catch (...) {
    kg::tool::fail(ctx, "cargo-kestrelgate failed");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
