/*
 * Words a gate's decided outcome for the reader of a report: a kind, a level, a message that
 * states the fact and a help that says what to do about it. The verdict, trap and export findings
 * come straight from the outcome and the few names passed in, while the coverage finding first
 * sorts the toolchains by what the outcome holds for each and then writes a note or a warning.
 * Selectors are shortened before they enter a message, and no state is kept here between calls.
 */
#include "findings.hpp"

#include <algorithm>

namespace kg::tool {

namespace {

// A selector as a report shows it: no longer than a source line is shown,
// cut at a character with `...`.
std::string shortened(const std::string& selector) {
  size_t chars = 0;
  for (size_t i = 0; i < selector.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted and a
    // cut cannot fall inside a character.
    if ((static_cast<unsigned char>(selector[i]) & 0xC0) == 0x80) continue;
    // A selector of exactly kShownChars characters stays whole: were the limit 3, `abcd` would
    // count 4 at offset 3 and become `abc...`.
    if (++chars > kShownChars) return selector.substr(0, i) + "...";
  }
  return selector;
}

// What a gate whose `cfg(P)` operands alone decide comes to.
std::string cfg_only_form(const Outcome& o) {
  switch (o.macro) {
    case Macro::Cfg:
      return "cfg!(" + o.cfg_only + ")";
    case Macro::Attr:
      return "#[cfg_attr(" + o.cfg_only + ", ..)]";
    default:
      return "#[cfg(" + o.cfg_only + ")]";
  }
}

// Any kind but Always gets the wording for never, so the caller must have dealt with the undecided
// kinds first, as the branches of verdict_finding do.
std::string help_for(const Outcome& o) {
  const bool always = o.kind == Outcome::Kind::Always;
  switch (o.macro) {
    case Macro::Cfg:
      return always ? "it is always `true`: replace it with `true`"
                    : "it is always `false`: replace it with `false` and remove the code it guards";
    case Macro::Attr:
      // This `attr` adds `const` rather than an attribute, so the advice speaks of the function.
      if (o.constness)
        return always ? "the function is always `const`: write `const fn` and remove the attribute"
                      : "the function is never `const`: remove the attribute";
      return always ? "the attribute always applies: write it without `kestrelgate::attr`"
                    : "the attribute never applies: remove it";
    default:
      return always ? "the item is always kept: remove the attribute"
                    : "the item is never compiled: remove it together with the attribute";
  }
}

}  // namespace

Finding verdict_finding(const std::string& file, const Outcome& o, const FindingFloors& at, const std::string& note,
                        const Suggested& suggested) {
  const std::string selector = shortened(o.selector);
  Diagnostic d;
  d.file = file;
  d.range = o.mark;
  // The kind starts as the malformed one; each other branch below sets its own. A malformed gate
  // gets no help, only the outcome's message.
  const char* kind = "malformed";
  std::string why = note;
  if (o.kind == Outcome::Kind::Malformed) {
    d.level = "error";
    d.message = o.message;
  } else if (o.kind == Outcome::Kind::Unsure) {
    kind = "unsure";
    d.level = "warning";
    d.message = "cannot tell whether `" + selector + "` is a gate of kestrelgate's";
    d.help = "write its path, `kestrelgate::" + std::string(macro_name(o.macro)) + "`, for the tool to decide it";
    // A note from the caller wins; otherwise the outcome's message, which decide_use fills with
    // the reason for the doubt, becomes the note.
    if (why.empty()) why = o.message;
  } else if (o.kind == Outcome::Kind::Depends) {
    // Only the `cfg(P)` operands decide: the compiler's own attribute will do.
    kind = "cfg-only";
    d.level = "warning";
    // This needs a non-empty `cfg_only`, which `reported` demands of a Depends outcome. The
    // message names the package's floor here, where the always and never verdicts name the file's.
    const std::string written = cfg_only_form(o);
    d.message = "`" + selector + "` comes to `" + written + "` on every " + channels_phrase(at.channels) +
                "compiler from " + at.package + " on";
    d.help = "its version part always settles the same way: write `" + written + "`";
  } else {
    const bool always = o.kind == Outcome::Kind::Always;
    kind = always ? "always" : "never";
    d.level = "warning";
    // channels_phrase stands directly before the word compiler, so it has to bring its own
    // trailing space, or be empty as it is for all channels.
    d.message = "`" + selector + "` holds on " + (always ? "every " : "no ") + channels_phrase(at.channels) +
                "compiler from " + at.file + " on";
    d.help = help_for(o);
  }
  return Finding{kind, d, selector, o.macro, why, suggested, {}};
}

Finding trap_finding(const std::string& file, const Outcome& o, const TrapShown& trap, const std::string& note,
                     const Suggested& suggested) {
  Diagnostic d;
  d.file = file;
  // The mark is on the attribute above the gate, not on the gate, which the message names instead.
  d.range = trap.range;
  d.level = "warning";
  const std::string selector = shortened(o.selector);
  const std::string name = shortened(trap.name);
  d.message = "`" + name + "` is written above the gate `" + selector + "`";
  // A derive adds impls beside the item while another attribute macro may rewrite the item itself,
  // so the two helps name different leftovers. The same flag picks the kind, which keeps kind and
  // help in step.
  if (trap.derive)
    d.help =
        "the derive expands first, on the item as written, so its impls stay even where the gate removes or "
        "changes the item: put the gate above the `" +
        name + "`";
  else
    d.help =
        "the attribute macro expands first, on the item as written, so what it makes of the item stays even where "
        "the gate removes or changes it: put the gate above the `" +
        name + "`";
  return Finding{trap.derive ? "derive-order" : "macro-order", d, selector, o.macro, note, suggested, {}};
}

Finding export_finding(const std::string& file, const Use& use, const Outcome& o, const std::string& macro) {
  Diagnostic d;
  d.file = file;
  // The whole call is marked, from the use, and not the part that `o.mark` covers.
  d.range = Range{use.call_lo, use.call_hi};
  d.level = "warning";
  const std::string selector = shortened(o.selector);
  d.message = "the gate `" + selector + "` is on the `#[macro_export]` macro `" + macro + "`";
  d.help = "a macro that an attribute macro makes cannot be reached by path in its own crate: `$crate::" + macro +
           "!`, `crate::" + macro +
           "!` and `local_inner_macros` fail (`macro_expanded_macro_exports_accessed_by_absolute_paths`); leave "
           "the macro ungated and put the gates inside its expansion, as `#[$crate::__kestrelgate::since(..)]` "
           "through a hidden `pub mod __kestrelgate { pub use kestrelgate::{..}; }` (docs/migrating.md, "
           "\"Exported macros\")";
  return Finding{"macro-export", d, selector, o.macro, "", {}, {}};
}

// What to do with a gate that every compiler from the floor on decides
// against the code it guards: what `--fix` does.
std::string settled_help(const Outcome& o, const FindingFloors& at) {
  // Only meaningful for an Always or Never outcome, since anything but Always reads as holding on
  // no compiler. The package's floor is the one named.
  const bool always = o.kind == Outcome::Kind::Always;
  return "it holds on " + std::string(always ? "every " : "no ") + channels_phrase(at.channels) + "compiler from " +
         at.package + " on, so no toolchain can cover it: " +
         (o.macro == Macro::Cfg    ? (always ? "replace it with `true`" : "replace it with `false`")
          : o.macro == Macro::Attr ? "remove the attribute"
                                   : "remove the item together with the attribute") +
         ", as `audit --fix` does";
}

// One gate's coverage: a note of the toolchains that keep it, or the
// warning that its code is never compiled in CI.
// `twin`, when given, is the gate of the twin `name` that is built;
// `true_side` false: the warning is of the side of a `cfg!` that needs it `false`.
Finding coverage_finding(const std::string& file, Lines& lines, const Outcome& o, bool warn, const std::string* name,
                         const Outcome* twin, CfgBranches branches, bool true_side,
                         const std::vector<Toolchain>& toolchains, const std::vector<Version>& versions,
                         const FindingFloors& floors) {
  const std::string selector = shortened(o.selector);
  std::string on, open, off, all, holds;
  for (size_t t = 0; t < versions.size(); ++t) {
    // `toolchains`, `versions` and `o.kept` run in parallel and need an entry for each version;
    // `o.open` may be shorter, and a missing entry counts as not open.
    const std::string shown = toolchain_text(toolchains[t], versions[t]);
    const bool decides = t < o.open.size() && o.open[t];
    // Being kept is tested before being open. With kept {true, false, false} and open {false,
    // true, false}, the three toolchains go to `on`, `open` and `off`, and their `holds` values
    // are true, null and false.
    std::string& list = o.kept[t] ? on : decides ? open : off;
    list += (list.empty() ? "" : ", ") + shown;
    all += (all.empty() ? "" : ", ") + shown;
    const std::string entry = Json()
                                  .text("name", toolchains[t].name)
                                  .text("version", version_text(versions[t]))
                                  .raw("holds", o.kept[t] ? "true"
                                                : decides ? "null"
                                                          : "false")
                                  .object();
    holds += (holds.empty() ? "" : ",") + entry;
  }
  Diagnostic d;
  d.file = file;
  d.range = o.mark;
  std::string note;
  const char* kind = "coverage";
  // The array goes along with the note and the warning alike, so a reader of the JSON gets the
  // state of each toolchain in both.
  std::vector<std::pair<std::string, std::string>> extra{{"toolchains", "[" + holds + "]"}};
  if (!warn) {
    d.level = "note";
    d.message = "`" + selector + "` " + holds_phrase(on, open, off);
  } else {
    kind = "never-built";
    d.level = "warning";
    const std::vector<bool> may = may_hold(o);
    // When no toolchain may hold the gate by itself, the gate alone is to blame; when one may, the
    // message blames the combination with the item's other gates. An empty list counts as alone.
    const bool alone = std::none_of(may.begin(), may.end(), [](bool b) { return b; });
    const std::string head = "`" + selector + "` " +
                             (!true_side ? "holds on every toolchain listed"
                              : alone    ? "holds on no toolchain listed"
                                         : "and the other gates of its item hold together on no toolchain listed");
    // The macro is tested before the twin, so the twin wording is left to gates that keep or
    // remove an item. Only a `cfg!` known to pick a block is described by its `if` or `else`.
    if (o.macro == Macro::Cfg && branches != CfgBranches::Value)
      d.message = head + ": its `" + (true_side ? "if" : "else") + "` block never runs in CI";
    else if (o.macro == Macro::Cfg)
      d.message = head + ": the code that needs it `" + (true_side ? "true" : "false") + "` never runs in CI";
    else if (o.macro == Macro::Attr)
      d.message = head + ": the item is never compiled with what `attr` adds in CI";
    else if (twin != nullptr)
      d.message = head + ": this side of the twins `" + *name + "` is never compiled in CI";
    else
      d.message = head + ": the item it gates is never compiled in CI";
    note = "the toolchains listed: " + all;
    d.help = std::string("add a toolchain on which it ") + (true_side ? "holds" : "does not hold") +
             " to the CI matrix, or remove the code if no user needs it";
    // No toolchain can build what no compiler from the floor on does.
    const bool settled = o.kind == (true_side ? Outcome::Kind::Never : Outcome::Kind::Always);
    // The side that needs the gate true is beyond reach when it is Never, and the side that needs
    // it false when it is Always. Advice to extend the CI matrix would then be useless, so it is
    // replaced.
    if (settled) d.help = settled_help(o, floors);
    // A twin overrides both the kind and the help chosen so far, and repeats the settled advice
    // where that applies.
    if (twin != nullptr) {
      kind = "one-sided-twin";
      // The twin's mark is looked up in `lines` and shown under `file`, so both twins must be in
      // the same file.
      const Location at = lines.locate(twin->mark);
      const std::string where = file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
      d.help =
          "its twin under `" + shortened(twin->selector) + "` at " + where + " is the only side built: " +
          (settled ? settled_help(o, floors) : "add a toolchain on which `" + selector + "` holds to the CI matrix");
      extra.emplace_back("twin", Json()
                                     .text("item", *name)
                                     .text("selector", shortened(twin->selector))
                                     .text("file", file)
                                     .number("line", at.line)
                                     .number("column", at.column)
                                     .object());
    }
  }
  return Finding{kind, d, selector, o.macro, note, {}, extra};
}

}  // namespace kg::tool
