// The command line of `cargo kestrelgate`: `eval`, `audit`, `migrate` and `--version`.
// The Rust `main` hands the arguments over to `kg_tool_main` and exits with
// what it returns.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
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
#include "coverage.hpp"
#include "failure.hpp"
#include "lexer.hpp"
#include "migrate.hpp"
#include "report.hpp"
#include "rustc.hpp"

namespace kg::tool {

namespace {

// The help of each command in cargo's layout, from these tables: an option
// the parser takes is one line of its command's table.
struct Entry {
  const char* name;  // as the help shows it, such as "-p, --package <NAME>"
  const char* text;  // lines after the first are indented under it
};

// What render() turns into text. `run` also matches the word after `help` against `command`, so
// that field has to equal the name the command is called by.
struct Help {
  const char* command;  // "" for the tool itself
  const char* about;
  const char* usage;
  // For the tool itself these are the commands, and render() heads them "Commands" instead of
  // "Arguments".
  std::vector<Entry> arguments;
  std::vector<Entry> options;
  // Closing text, printed after a blank line. It brings its own final newline; "" leaves the part
  // out.
  const char* after;
};

constexpr Entry kColor{"--color <WHEN>", "Coloring: auto, always, never [default: auto, or $CARGO_TERM_COLOR]"};
constexpr Entry kHelpFlag{"-h, --help", "Print help"};

// Shown by `help`, `-h` and `--help` on standard output, and on standard error when no command is
// given. A new command needs a line here, its own help in the list that `run` searches, and a
// branch at the end of `run`.
Help tool_help() {
  return Help{
      "",
      "Decide kestrelgate selectors outside the compiler",
      "cargo kestrelgate [OPTIONS] <COMMAND>",
      {{"eval", "Decide a selector against a compiler"},
       {"audit", "Find the gates that every compiler from the package's minimum version decides"},
       {"migrate", "Move from a build script's version probes to gates"},
       {"help", "Print this message or the help of the given command"}},
      {kColor, kHelpFlag, {"-V, --version", "Print the tool's version"}},
      "See `cargo kestrelgate help <COMMAND>` for more on a command.\n",
  };
}

Help eval_help() {
  return Help{
      "eval",
      "Decide a selector against a compiler: print `true` and exit 0 when it holds, `false`\n"
      "and exit 1 when it does not; a malformed selector, or a compiler that cannot be\n"
      "asked, is an error and exits 2",
      "cargo kestrelgate eval [OPTIONS] <SELECTOR>",
      {{"<SELECTOR>", "The selector, such as 'all(since(1.80), not(nightly))'"}},
      {{"--rustc <PATH>",
        "The compiler to ask [default: $RUSTC, else `build.rustc` from cargo's\n"
        "configuration ($CARGO_BUILD_RUSTC, the `.cargo/config.toml` files from here\n"
        "up, `$CARGO_HOME/config.toml`), else `rustc`]"},
       {"-v, --verbose", "Print on standard error what the compiler said it is, and which\ncompiler was asked and why"},
       kColor,
       kHelpFlag},
      "The compiler is run as `PATH -vV`; one that has not answered within 10 s is stopped.\n",
  };
}

// The options whose text starts with "With --fix:" are the ones audit_command refuses without
// `--fix`, so a new one of that sort belongs in its table of flags too.
Help audit_help() {
  return Help{
      "audit",
      "Find the gates that every compiler from the package's minimum version decides: a\n"
      "gate that always holds can go and its code stays, one that never holds guards dead\n"
      "code; both are reported, as are malformed selectors and attribute macros, such as\n"
      "`#[derive]`, written above a gate",
      "cargo kestrelgate audit [OPTIONS] [PATH]",
      {{"[PATH]", "The package whose Cargo.toml is at or above PATH [default: .]"}},
      {{"--msrv <VERSION>", "Decide from 1.N or 1.N.P on instead of from the package's `rust-version`"},
       {"--channel <CHANNEL>",
        "Only compilers on these channels: stable, beta, nightly, dev, as a comma\n"
        "list or the option repeated [default: every channel]"},
       {"--message-format <FMT>",
        "human; json: cargo's `compiler-message` records, with rustc's diagnostics, what\n"
        "--fix would rewrite as machine-applicable suggestions, and the tool's own fields\n"
        "under `kestrelgate`; kestrelgate-json: the tool's own objects,\n"
        "one a line; short: `file:line:col: level: message`; github: GitHub Actions\n"
        "workflow commands [default: human]"},
       {"--toolchains <LIST>",
        "Also report which toolchains of a CI matrix build each gate, and warn of code that\n"
        "none of them compiles or runs (either side of a `cfg!`): a comma list of release\n"
        "numbers (1.70, 1.70.1), `msrv` (the package's own floor) and rustup toolchains\n"
        "(stable, beta, nightly, ...)"},
       {"-p, --package <NAME>", "Audit this member of the workspace; may be repeated"},
       {"--workspace", "Audit every member of the workspace [alias: --all]"},
       {"--fix", "Rewrite the gates that are decided, and report what is left"},
       {"--allow-dirty", "With --fix: fix even when the package has uncommitted changes"},
       {"--allow-no-vcs", "With --fix: fix even when git does not keep the package, however dirty"},
       {"--no-check",
        "With --fix: rewrite without `cargo check` before and after, which otherwise puts\n"
        "every file back if the fix breaks the build, and runs the package's build scripts"},
       {"--offline", "With --fix: run that check offline"},
       {"-F, --features <FEATURES>", "With --fix: check with these features, a space or comma list; may be repeated"},
       {"--all-features", "With --fix: check with every feature of the packages"},
       {"--no-default-features", "With --fix: check without the `default` feature"},
       kColor,
       kHelpFlag},
      "Without -p or --workspace: the package at PATH, or at a virtual workspace root its\n"
      "default members, as `cargo metadata` gives them. The sources read are the module\n"
      "trees of the package's targets, as the compiler loads them.\n"
      "\n"
      "The check of --fix builds every target at once, as `cargo check --all-targets`;\n"
      "when that fails before the fix, each target alone, and a target that failed\n"
      "before has no say after it.\n"
      "\n"
      "Exits 0 when nothing was found (with --fix: when nothing is left), 1 when something\n"
      "was (with --toolchains: also a gate that none of them keeps), 2 on bad input.\n"
      "\n"
      "With --toolchains, a rustup name is resolved by `rustup run NAME rustc -vV`, as a CI\n"
      "job on it runs the compiler; a CI matrix `rust: [1.60, stable, nightly]` is\n"
      "`--toolchains 1.60,stable,nightly`.\n"
      "\n"
      "The analysis is exact for release numbers and channels. A nightly's date is not tied\n"
      "to its release number, so a date decides only when the answer follows from the\n"
      "selector alone: `since(2025-01-01)` never holds on stable, but on nightly it depends.\n",
  };
}

// Unlike in audit, the options on the check and on version control stand alone here, since
// migrating is itself the rewriting step; migrate_command therefore has no test of which options
// go together.
Help migrate_help() {
  return Help{
      "migrate",
      "Move from a build script's version probes to gates: read the build script, map each\n"
      "cfg it sets from the compiler's version or channel to a selector, rewrite every\n"
      "`#[cfg]`, `cfg!` and `#[cfg_attr]` of the package that tests one into a gate, add\n"
      "the dependency, and remove the build script when nothing else is left in it",
      "cargo kestrelgate migrate [OPTIONS] [PATH]",
      {{"[PATH]", "The package whose Cargo.toml is at or above PATH [default: .]"}},
      {{"--dry-run", "Report the mapping, where each part came from, and every edit, writing nothing"},
       {"--allow-dirty", "Migrate even when the package has uncommitted changes"},
       {"--allow-no-vcs", "Migrate even when git does not keep the package, however dirty"},
       {"--no-check",
        "Write without `cargo check` before and after, which otherwise refuses a package none\n"
        "of whose targets builds, and puts every file back if the migration breaks a target\n"
        "that built"},
       {"--offline", "Run that check offline"},
       {"--cfg <NAME=SELECTOR>",
        "Map the cfg NAME to SELECTOR, adding to or overriding what the build script\n"
        "gives, such as a feature probe known to hold from 1.36: `--cfg has_x='since(1.36)'`;\n"
        "may be repeated"},
       {"-p, --package <NAME>", "Migrate this member of the workspace; may be repeated"},
       {"--workspace", "Migrate every member of the workspace [alias: --all]"},
       kColor,
       kHelpFlag},
      "Without -p or --workspace: the package at PATH, as for `audit`. Writes only what git\n"
      "keeps committed, as `audit --fix` does.\n"
      "\n"
      "Exits 0 when every package was read and migrated, 2 on bad input or when the\n"
      "migration was not written or was put back.\n",
  };
}

// Lays out the about text, the usage line, the two tables and the closing text, in that order.
// Each table is aligned by itself, so a long argument name does not push the options to the right.
std::string render(const Help& h) {
  // Long options line up under the long option of `-p, --package`, as in cargo.
  auto shown = [](const Entry& e) {
    // Four spaces are the width of "-p, ", so `--color` starts in the same column as the long half
    // of `-h, --help`.
    return (std::string_view(e.name).substr(0, 2) == "--" ? "    " : "") + std::string(e.name);
  };
  auto section = [&](const char* title, const std::vector<Entry>& list) {
    if (list.empty()) return std::string();
    // The widest name, with the indent that shown() adds, sets the column of the texts. In the
    // tool's own options that is `--color <WHEN>` at 4 + 14 = 18, so `-h, --help`, 10 wide, gets
    // 18 - 10 + 2 = 10 spaces and every text starts after 22 characters.
    size_t width = 0;
    for (const Entry& e : list) width = std::max(width, shown(e).size());
    std::string out = std::string("\n") + title + ":\n";
    for (const Entry& e : list) {
      const std::string name = shown(e);
      std::string line = "  " + name + std::string(width - name.size() + 2, ' ');
      // Taken before any text is added, so its length is exactly the column where the text starts.
      const std::string indent(line.size(), ' ');
      // One turn for each line of the text. The last piece has no newline in the table and gets
      // one here; the indent is added only when another line follows, so no line of blanks is left
      // at the end.
      for (std::string_view text = e.text;;) {
        const size_t nl = text.find('\n');
        line += std::string(text.substr(0, nl)) + "\n";
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
        line += indent;
      }
      out += line;
    }
    return out;
  };
  std::string out = std::string(h.about) + "\n\nUsage: " + h.usage + "\n";
  out += section(*h.command == '\0' ? "Commands" : "Arguments", h.arguments);
  out += section("Options", h.options);
  if (*h.after != '\0') out += std::string("\n") + h.after;
  return out;
}

void put(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

/// The value of option `name` at args[i], as `--name value` or `--name=value`;
/// nullopt when args[i] is not that option.
std::optional<Expected<std::string>> option(const std::vector<std::string>& args, size_t& i, std::string_view name) {
  // Callers keep their own reference to this element, so it still names the option after `i` has
  // moved on to the value.
  const std::string& a = args[i];
  // The character after the name must be `=`, so `--features=x` matches `--features` but a longer
  // word with the same start does not. Only this first `=` splits: `--cfg=has_x=since(1.36)` gives
  // `has_x=since(1.36)`. `--rustc=` gives an empty value, not a Failure.
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=')
    return Expected<std::string>(a.substr(name.size() + 1));
  if (a != name) return std::nullopt;
  if (i + 1 >= args.size()) return Expected<std::string>(Failure("`" + std::string(name) + "` needs a value"));
  // Moves `i` onto the value, so that the caller's loop goes on after it. The next argument is
  // taken whatever it looks like, even when it starts with `-`.
  return Expected<std::string>(args[++i]);
}

// Shared by the command parsers for an argument they do not take, be it an option they do not know
// or one positional too many.
Failure unknown(const std::string& arg, std::string_view command) {
  return Failure("unexpected argument `" + arg + "` for `" + std::string(command) +
                 "`; see `cargo kestrelgate --help`");
}

std::string describe(const Version& v) {
  // Indexed by the number of the Channel::Kind, so the names must stay in the order of that enum.
  static const char* const kChannels[] = {"stable", "beta", "nightly", "dev"};
  std::string out = "rustc 1." + std::to_string(v.minor) + "." + std::to_string(v.patch) + " " +
                    kChannels[static_cast<int>(v.channel.kind)];
  // The date is written for a nightly alone; the other channels end with their name.
  if (v.channel.kind == Channel::Kind::Nightly) out += " " + v.channel.date.text();
  return out;
}

/// What the whole command line shares: the tool's own version, and where colour goes.
struct Context {
  // A view of the string given to kg_tool_main, which has to outlive the run.
  std::string_view version;
  // Both stay false until `run` has settled them, so an error raised before that, such as
  // `--color` without a value, is printed plain.
  bool color_out = false;
  bool color_err = false;
};

Expected<int> version(const std::vector<std::string>& args, const Context& ctx) {
  // args[0] is the flag itself, so a second entry is already one too many.
  if (args.size() > 1) return unknown(args[1], "--version");
  put(stdout, "cargo-kestrelgate " + std::string(ctx.version) + "\n");
  return 0;
}

// `--color` anywhere before `--`, as cargo takes it; the last one counts.
Expected<std::optional<std::string>> color_flag(std::vector<std::string>& args) {
  // Takes each `--color` out of `args`, so the commands need not know the option and it may stand
  // before the command as well as after it.
  std::optional<std::string> flag;
  for (size_t i = 0; i < args.size();) {
    // What follows `--` is left alone: `eval -- --color` gets `--color` as its selector.
    if (args[i] == "--") break;
    size_t at = i;
    if (std::optional<Expected<std::string>> v = option(args, i, "--color")) {
      KG_TOOL_TRY(flag, std::move(*v));
      // Erases one entry for `--color=never` and two for `--color never`, as option() has then
      // moved `i` onto the value. With `--color never eval`, `at` is 0 and `i` is 1, so [0, 2)
      // goes and the search resumes at 0, where `eval` now stands.
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(at), args.begin() + static_cast<std::ptrdiff_t>(i + 1));
      i = at;
    } else {
      ++i;
    }
  }
  return flag;
}

// Keeps a variable that is not set (nullopt) apart from one set to the empty string.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Answers through the exit code as well: 0 when the selector holds, 1 when it does not, and 2 for
// errors, either returned here after a diagnostic or left to kg_tool_main for a Failure.
Expected<int> eval(const std::vector<std::string>& args, const Context& ctx) {
  std::optional<std::string> rustc;
  std::optional<std::string> selector;
  // Set by `--`. From then on nothing is read as an option, so a selector may start with `-`.
  bool positional_only = false;
  bool verbose = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!positional_only && (a == "-h" || a == "--help")) {
      put(stdout, render(eval_help()));
      return 0;
    }
    if (!positional_only && a == "--") {
      positional_only = true;
    } else if (!positional_only && (a == "-v" || a == "--verbose")) {
      verbose = true;
    } else if (std::optional<Expected<std::string>> v = positional_only ? std::nullopt : option(args, i, "--rustc")) {
      KG_TOOL_TRY(rustc, std::move(*v));
    } else if (!selector && (positional_only || a.empty() || a[0] != '-')) {
      // The first positional argument is the selector, and a second one ends in the branch below.
      // An empty argument is accepted here, so it is the lexer and parser that judge it.
      selector = a;
    } else {
      return unknown(a, "eval");
    }
  }
  if (!selector) return Failure("`eval` needs a selector, such as `cargo kestrelgate eval 'since(1.80)'`");

  // A malformed selector is reported before any compiler is asked.
  lexer::Lexed lexed = lexer::lex(*selector);
  // The selector itself is the source text that the diagnostic quotes and marks.
  Lines lines(*selector);
  Diagnostic d;
  d.level = "error";
  if (lexed.error) {
    d.message = lexed.error->message;
    // The lexer gives only the place where it stopped, so the mark is one character wide; a parse
    // error brings its own range.
    d.range = Range{lexed.error->offset, lexed.error->offset + 1};
    put(stderr, ctx.color_err ? paint(render(d, lines)) : render(d, lines));
    // Returned as a code and not as a Failure: the diagnostic is already out, and a Failure would
    // make kg_tool_main print a second message.
    return 2;
  }
  Parsed parsed = parse_selector(*selector, lexed);
  if (!parsed.expr) {
    d.message = parsed.message;
    d.range = parsed.mark;
    put(stderr, ctx.color_err ? paint(render(d, lines)) : render(d, lines));
    return 2;
  }
  // With an error code, current_path gives an empty path instead of throwing when the working
  // directory cannot be read.
  std::error_code ec;
  KG_TOOL_TRY(const CompilerChoice choice, choose_rustc(rustc, std::filesystem::current_path(ec), process_env()));
  KG_TOOL_TRY(const Version v, rustc_version(choice.program));
  // Goes to standard error, so that standard output holds nothing but `true` or `false` for a
  // script to read.
  if (verbose) put(stderr, describe(v) + ", from `" + choice.program + "` (" + choice.from + ")\n");
  const bool holds = parsed.expr->eval(v);
  put(stdout, holds ? "true\n" : "false\n");
  return holds ? 0 : 1;
}

Expected<Channels> channels_of(const std::vector<std::string>& values) {
  // Starts from no channel and switches on each one named, so repeated options add up and a
  // duplicate changes nothing.
  Channels c{false, false, false, false};
  for (const std::string& value : values) {
    size_t lo = 0;
    // For "stable,beta" the first comma is at 6, which gives "stable" and sets `lo` to 7; no comma
    // follows, so "beta" is the last name. Names are compared as they stand: the empty one after
    // the comma in "stable," is refused, and so is " beta" with its space.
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
        return Failure("`--channel " + value + "`: expected stable, beta, nightly or dev");
      if (comma == std::string::npos) break;
      lo = comma + 1;
    }
  }
  return c;
}

// Reads the whole command line into AuditOptions first, then refuses options that do not go
// together, and only then resolves toolchains, cargo and channels for audit(), whose result
// becomes the exit code.
Expected<int> audit_command(const std::vector<std::string>& args, const Context& ctx) {
  AuditOptions options;
  options.color = ctx.color_out;
  // Kept beside options.path because the path has a default: this tells whether one was given, so
  // that a second is refused and not silently put in its place.
  bool have_path = false;
  std::vector<std::string> channels;
  std::optional<std::string> toolchains;  // the lists given, joined
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      put(stdout, render(audit_help()));
      return 0;
    }
    if (std::optional<Expected<std::string>> v = option(args, i, "--msrv")) {
      KG_TOOL_TRY(options.msrv, std::move(*v));
    } else if (std::optional<Expected<std::string>> c = option(args, i, "--channel")) {
      KG_TOOL_TRY(std::string channel, std::move(*c));
      channels.push_back(std::move(channel));
    } else if (std::optional<Expected<std::string>> t = option(args, i, "--toolchains")) {
      KG_TOOL_TRY(const std::string list, std::move(*t));
      // Repeating the option extends the list: `--toolchains 1.60 --toolchains stable` reads as
      // "1.60,stable".
      toolchains = toolchains ? *toolchains + "," + list : list;
    } else if (std::optional<Expected<std::string>> format = option(args, i, "--message-format")) {
      KG_TOOL_TRY(const std::string f, std::move(*format));
      const std::optional<Format> named = format_named(f);
      if (!named)
        return Failure("`--message-format " + f + "`: expected human, json, kestrelgate-json, short or github");
      // The last `--message-format` wins, as does the last `--msrv`; packages, features, channels
      // and toolchains add up instead.
      options.format = *named;
    } else if (std::optional<Expected<std::string>> p =
                   a == "-p" ? option(args, i, "-p") : option(args, i, "--package")) {
      KG_TOOL_TRY(std::string name, std::move(*p));
      options.packages.push_back(std::move(name));
    } else if (a.size() > 2 && a.compare(0, 2, "-p") == 0) {
      // The attached short form: `-pfoo` names the package `foo`. A bare `-p` is two characters
      // long and was taken by the branch above.
      options.packages.push_back(a.substr(2));
    } else if (std::optional<Expected<std::string>> f =
                   a == "-F" ? option(args, i, "-F") : option(args, i, "--features")) {
      KG_TOOL_TRY(std::string features, std::move(*f));
      // Stored as given, so one entry may hold several features separated by spaces or commas.
      options.features.features.push_back(std::move(features));
    } else if (a.size() > 2 && a.compare(0, 2, "-F") == 0) {
      options.features.features.push_back(a.substr(2));
    } else if (a == "--all-features") {
      options.features.all = true;
    } else if (a == "--no-default-features") {
      options.features.no_default = true;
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
      // An empty argument is no path and falls through to the error, as does anything else that
      // starts with `-`, `--` included.
      options.path = a;
      have_path = true;
    } else {
      return unknown(a, "audit");
    }
  }
  // Tested after the loop, so `--offline --fix` is as good as `--fix --offline`. The first flag in
  // table order is the one named, and `-F` is reported as `--features`. `--no-check` shows only as
  // `check` being false, which needs that field to be true by default.
  if (!options.fix)
    for (auto [given, flag] : {std::pair{options.allow_dirty, "--allow-dirty"},
                               {options.allow_no_vcs, "--allow-no-vcs"},
                               {!options.check, "--no-check"},
                               {options.offline, "--offline"},
                               {!options.features.features.empty(), "--features"},
                               {options.features.all, "--all-features"},
                               {options.features.no_default, "--no-default-features"}})
      if (given) return Failure(std::string("`") + flag + "` goes with `--fix`");
  // What `--fix` leaves is reported without coverage: the files it reads are not the ones it leaves.
  if (options.fix && toolchains) return Failure("`--toolchains` does not go with `--fix`: run it after the fix");
  if (toolchains) {
    // Reached only once the line has parsed and `--fix` is ruled out, so a mistake of that kind is
    // reported before any toolchain is resolved.
    KG_TOOL_TRY(options.toolchains, read_toolchains(*toolchains, ask_rustup));
  }
  // cargo sets `CARGO` for the subcommands it runs, which names the cargo the user called.
  options.cargo = cargo_program(env("CARGO"));
  // Without `--channel` the default of options.channels has to stay: channels_of() on an empty
  // list would switch every channel off.
  if (!channels.empty()) {
    KG_TOOL_TRY(options.channels, channels_of(channels));
  }
  return audit(options, stdout, stderr);
}

// Parses like audit_command, but what selects the packages goes into options.packages, `--offline`
// included, and the rest into the migration's own options.
Expected<int> migrate_command(const std::vector<std::string>& args, const Context& ctx) {
  MigrateOptions options;
  options.version = std::string(ctx.version);
  bool have_path = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      put(stdout, render(migrate_help()));
      return 0;
    }
    if (std::optional<Expected<std::string>> c = option(args, i, "--cfg")) {
      KG_TOOL_TRY(std::string mapping, std::move(*c));
      // Kept whole as NAME=SELECTOR; nothing here splits it or checks the selector.
      options.given.push_back(std::move(mapping));
    } else if (std::optional<Expected<std::string>> p =
                   a == "-p" ? option(args, i, "-p") : option(args, i, "--package")) {
      KG_TOOL_TRY(std::string name, std::move(*p));
      options.packages.packages.push_back(std::move(name));
    } else if (a.size() > 2 && a.compare(0, 2, "-p") == 0) {
      options.packages.packages.push_back(a.substr(2));
    } else if (a == "--workspace" || a == "--all") {
      options.packages.workspace = true;
    } else if (a == "--dry-run") {
      options.dry_run = true;
    } else if (a == "--allow-dirty") {
      options.allow_dirty = true;
    } else if (a == "--allow-no-vcs") {
      options.allow_no_vcs = true;
    } else if (a == "--no-check") {
      options.check = false;
    } else if (a == "--offline") {
      options.packages.offline = true;
    } else if (!have_path && !a.empty() && a[0] != '-') {
      options.packages.path = a;
      have_path = true;
    } else {
      return unknown(a, "migrate");
    }
  }
  // The package's floor does not matter to the plan.
  options.packages.msrv = kLibraryRustVersion;
  options.packages.cargo = cargo_program(env("CARGO"));
  return migrate(options, stdout, stderr);
}

// Takes the arguments without the program name, by value because it edits them. `ctx` is changed
// in place, so that kg_tool_main has the colours when it reports a Failure returned from here.
Expected<int> run(std::vector<std::string> args, Context& ctx) {
  // `cargo kestrelgate ...` runs `cargo-kestrelgate kestrelgate ...`.
  if (!args.empty() && args[0] == "kestrelgate") args.erase(args.begin());
  // Has to come before args[0] is read as the command: in `--color never eval ...` the command is
  // first only once the option is gone.
  KG_TOOL_TRY(const std::optional<std::string> color, color_flag(args));
  const std::optional<std::string> term_color = env("CARGO_TERM_COLOR");
  const std::optional<std::string> no_color = env("NO_COLOR");
  const std::optional<std::string> term = env("TERM");
  // The two streams differ only in whether they are terminals: with standard output piped into a
  // file, it stays plain while errors on the terminal are still coloured.
  KG_TOOL_TRY(ctx.color_err, use_color(color, term_color, no_color, term, is_terminal(2)));
  KG_TOOL_TRY(ctx.color_out, use_color(color, term_color, no_color, term, is_terminal(1)));
  // Also the case of a line that held nothing but `--color`. Asking for nothing is an error, hence
  // standard error and 2, while a requested help goes to standard output with 0.
  if (args.empty()) {
    put(stderr, render(tool_help()));
    return 2;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "-h" || command == "--help") {
    // `-h` or `--help` in first place shows the tool's help whatever follows; only the word `help`
    // looks at a command name after it.
    if (command != "help" || args.size() == 1) {
      put(stdout, render(tool_help()));
      return 0;
    }
    if (args.size() > 2) return unknown(args[2], "help");
    for (const Help& h : {eval_help(), audit_help(), migrate_help()}) {
      if (args[1] == h.command) {
        put(stdout, render(h));
        return 0;
      }
    }
    // Every help text has been compared by now. `help help` ends here too, as the list holds only
    // commands with a help of their own.
    return Failure("no command `" + args[1] + "`; see `cargo kestrelgate --help`");
  }
  if (command == "--version" || command == "-V") return version(args, ctx);
  if (command == "eval") return eval(args, ctx);
  if (command == "audit") return audit_command(args, ctx);
  if (command == "migrate") return migrate_command(args, ctx);
  return Failure("unknown command `" + command + "`; see `cargo kestrelgate --help`");
}

void fail(const Context& ctx, const std::string& message) {
  // The "error: " start is also what paint() looks for to colour the level.
  const std::string line = "error: " + message + "\n";
  put(stderr, ctx.color_err ? paint(line) : line);
}

}  // namespace

}  // namespace kg::tool

/// The tool's entry point; `version` is the tool's own, from its manifest.
extern "C" int kg_tool_main(int argc, const char* const* argv, const char* version) noexcept {
  // The code for every failure: only a run that returns a value replaces it, and the handlers
  // below just print.
  int code = 2;
  // Declared outside the `try` so that the handlers can still see which colours were settled.
  kg::tool::Context ctx;
  try {
    ctx.version = version;
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    kg::tool::Expected<int> ran = kg::tool::run(std::move(args), ctx);
    if (ran)
      code = *ran;
    else
      kg::tool::fail(ctx, ran.failure().message);
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the next one, as std::bad_alloc is itself a std::exception.
    kg::tool::fail(ctx, "out of memory");
  } catch (const std::exception& e) {
    kg::tool::fail(ctx, e.what());
  } catch (...) {
    // Catches what is not a std::exception. The function is noexcept, so anything that got past
    // here would end the process without a message or an exit code.
    kg::tool::fail(ctx, "cargo-kestrelgate failed");
  }
  // Empties the C streams before control goes back to the caller, so the output does not depend on
  // how the process then ends.
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
