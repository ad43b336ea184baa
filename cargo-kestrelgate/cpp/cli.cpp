// The command line of `cargo kestrelgate`: `eval`, `audit` and `--version`.
// The Rust `main` hands the arguments over to `kg_tool_main` and exits with
// what it returns.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit.hpp"
#include "check.hpp"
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

int version(const std::vector<std::string>& args) {
  std::optional<std::string> rustc;
  for (size_t i = 1; i < args.size(); ++i) {
    if (std::optional<std::string> v = option(args, i, "--rustc"))
      rustc = v;
    else
      unknown(args[i], "--version");
  }
  put(stdout, describe(rustc_version(rustc_program(rustc))) + "\n");
  return 0;
}

int eval(const std::vector<std::string>& args) {
  std::optional<std::string> rustc;
  std::optional<std::string> selector;
  bool positional_only = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!positional_only && (a == "-h" || a == "--help")) {
      put(stdout, kHelp);
      return 0;
    }
    if (!positional_only && a == "--") {
      positional_only = true;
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
    put(stderr, render(d, lines));
    return 2;
  }
  Parsed parsed = parse_selector(*selector, lexed);
  if (!parsed.expr) {
    d.message = parsed.message;
    d.range = parsed.mark;
    put(stderr, render(d, lines));
    return 2;
  }
  const Version v = rustc_version(rustc_program(rustc));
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

int audit_command(const std::vector<std::string>& args) {
  AuditOptions options;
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
    } else if (!have_path && !a.empty() && a[0] != '-') {
      options.path = a;
      have_path = true;
    } else {
      unknown(a, "audit");
    }
  }
  if (!channels.empty()) options.channels = channels_of(channels);
  return audit(options, stdout, stderr);
}

int run(std::vector<std::string> args) {
  // `cargo kestrelgate ...` runs `cargo-kestrelgate kestrelgate ...`.
  if (!args.empty() && args[0] == "kestrelgate") args.erase(args.begin());
  if (args.empty()) {
    put(stderr, kHelp);
    return 2;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "-h" || command == "--help") {
    put(stdout, kHelp);
    return 0;
  }
  if (command == "--version" || command == "-V") return version(args);
  if (command == "eval") return eval(args);
  if (command == "audit") return audit_command(args);
  throw Failure("unknown command `" + command + "`; see `cargo kestrelgate --help`");
}

}  // namespace

}  // namespace kg::tool

extern "C" int kg_tool_main(int argc, const char* const* argv) noexcept {
  int code = 2;
  try {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    code = kg::tool::run(std::move(args));
  } catch (const kg::tool::Failure& f) {
    kg::tool::put(stderr, "error: " + f.message + "\n");
  } catch (const std::exception& e) {
    kg::tool::put(stderr, std::string("error: ") + e.what() + "\n");
  } catch (...) {
    kg::tool::put(stderr, "error: cargo-kestrelgate failed\n");
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
