// The tool's reading of one source file: lexer, scanner and the check of
// each use through the source host, on arbitrary bytes. Every finding must
// lie inside the file, its report must stay within a window of its line, its
// JSON must be UTF-8, and a comment line added at the top must move every
// finding down one line and change nothing else. And the tokens the audit
// keeps of a large file, lexed for what it looks for, must give the same
// uses, verdicts, traps and rewrites as every token does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audit.hpp"
#include "check.hpp"
#include "fix.hpp"
#include "imports.hpp"
#include "item.hpp"
#include "lexer.hpp"
#include "report.hpp"
#include "scan.hpp"
#include "source_host.hpp"

namespace kg::fuzz {
namespace {

using tool::Location;
using tool::Outcome;

struct Finding {
  Outcome outcome;
  Location at;
};

[[noreturn]] void fail(const char* what, std::string_view source) {
  std::fprintf(stderr, "tool_scan: %s\n", what);
  std::fprintf(stderr, "source (%zu bytes): %.*s\n", source.size(),
               static_cast<int>(source.size() > 2000 ? 2000 : source.size()), source.data());
  std::abort();
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = tool::utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Every finding of `source`; `ok` is false when it does not lex or nests
// too deep, which the audit reports before scanning.
std::vector<Finding> findings(std::string_view source, bool& ok) {
  std::vector<Finding> out;
  lexer::Lexed lexed = lexer::lex(source);
  ok = !lexed.error && !tool::too_deep(lexed.tokens);
  if (!ok) return out;
  std::vector<tool::Use> uses = tool::find_uses(source, lexed.tokens, {"kestrelgate", "kg"});
  tool::SourceHost host(source, lexed.tokens);
  tool::Lines lines(source);
  const uint32_t size = static_cast<uint32_t>(source.size());
  uint32_t count_lines = 1;
  for (char c : source) count_lines += c == '\n' ? 1 : 0;
  for (const tool::Use& use : uses) {
    if (use.call_lo > use.call_hi || use.call_hi > size) fail("a call site outside the file", source);
    if (use.name >= lexed.tokens.size()) fail("a name token outside the file", source);
    if (use.args != tool::kNoArgs &&
        (use.args >= lexed.tokens.size() || lexed.tokens[use.args].kind != lexer::Kind::Open))
      fail("arguments that are no group", source);
    Outcome o = tool::check_use(source, lexed.tokens, use, host, tool::Floor{70, 0}, tool::Channels::all());
    if (o.mark.lo > o.mark.hi || o.mark.hi > size) fail("a mark outside the file", source);
    Location at = lines.locate(o.mark);
    if (at.line < 1 || at.column < 1 || at.end_line < at.line) fail("a location before the file", source);
    if (at.end_line > count_lines) fail("a line past the file", source);
    if (at.column > lines.line(at.line).size() + 2) fail("a column past its line", source);
    tool::Diagnostic d{"warning", o.message, "src/lib.rs", o.mark, ""};
    const std::string shown = tool::render(d, lines);
    // Level, `-->`, two bars and the caret line; the source line at most a
    // window, each character at most four columns (a tab) or four bytes.
    if (shown.size() > o.message.size() + 64 + size_t{4} * 4 * (tool::kShownChars + 6))
      fail("a report longer than its window", source);
    if (!is_utf8(tool::json_string(source.substr(o.mark.lo, o.mark.hi - o.mark.lo))))
      fail("JSON that is not UTF-8", source);
    out.push_back(Finding{o, at});
  }
  return out;
}

// What the audit makes of `source` from `tokens`, written out by byte
// offsets, as token indices differ between the two lexings.
std::string audited(std::string_view source, const std::vector<lexer::Token>& tokens,
                    const std::vector<std::string>& crates) {
  tool::Scan found = tool::scan(source, tokens, crates);
  tool::SourceHost host(source, tokens);
  std::string out;
  auto put = [&](auto... parts) { ((out += std::to_string(parts), out += ' '), ...); };
  auto at = [&](size_t token) { return token < tokens.size() ? tokens[token].lo : uint32_t{0xFFFFFFFF}; };
  for (const tool::Import& i : found.imports) {
    put(at(i.use), at(i.end), at(i.leaf), at(i.scope_begin), at(i.scope_end), int{i.visible});
    out += std::string(i.name) + "\n";
  }
  std::vector<tool::Gate> gates;
  for (const tool::Use& use : found.uses) {
    tool::Outcome o = tool::check_use(source, tokens, use, host, tool::Floor{70, 0}, tool::Channels::all());
    put(static_cast<int>(use.macro), use.call_lo, use.call_hi, at(use.name),
        use.args == tool::kNoArgs ? uint32_t{0xFFFFFFFF} : at(use.args),
        use.via == tool::kNoImport ? uint32_t{0xFFFFFFFF} : at(found.imports[use.via].leaf));
    put(static_cast<int>(o.kind), static_cast<int>(o.macro), int{o.constness}, o.mark.lo, o.mark.hi);
    out.append(use.unsure()).append("|").append(use.inside()).append("|");
    out += o.selector + "|" + o.message + "\n";
    gates.push_back(tool::Gate{use, std::move(o)});
  }
  const tool::AttributeRuns runs(source, tokens, tool::gate_sites(gates));
  for (const tool::Gate& g : gates)
    if (std::optional<tool::Trap> trap = tool::trap_above(source, tokens, runs, g.use)) {
      put(at(trap->hash), int{trap->derive});
      out += trap->name + "\n";
    }
  tool::ImportContext context{&found.imports, [](const std::vector<std::string_view>& names) {
                                return std::vector<bool>(names.size(), false);
                              }};
  const tool::Plan plan = tool::plan_fixes(source, tokens, gates, context);
  for (const tool::Edit& e : plan.edits) {
    put(e.lo, e.hi);
    out += e.text + "\n";
  }
  for (const std::vector<tool::Note>* notes : {&plan.changes, &plan.left, &plan.imports})
    for (const tool::Note& n : *notes) {
      put(n.at, n.gate);
      out += n.what + "\n";
    }
  return out;
}

// The audit lexes a large file for what it looks for: whatever the size,
// that must make no difference to what it finds and rewrites.
void same_when_sparse(std::string_view source) {
  const std::vector<std::string> crates = {"kestrelgate", "kg"};
  lexer::Interest interest = tool::interest_of(crates);
  interest.from = 0;
  const lexer::Lexed sparse = lexer::lex(source, interest);
  const lexer::Lexed full = lexer::lex(source);
  if (sparse.error.has_value() != full.error.has_value()) fail("sparse lexing changed whether it lexes", source);
  if (full.error || tool::too_deep(full.tokens)) return;
  if (tool::too_deep(sparse.tokens)) fail("sparse lexing nests too deep", source);
  if (audited(source, sparse.tokens, crates) != audited(source, full.tokens, crates))
    fail("sparse lexing changed what the audit finds", source);
}

}  // namespace
}  // namespace kg::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kg::fuzz;
  const std::string source(reinterpret_cast<const char*>(data), size);
  bool ok = false;
  std::vector<Finding> before = findings(source, ok);
  if (!ok) return 0;
  same_when_sparse(source);
  // A shebang or byte order mark counts only at the very start.
  if (source.compare(0, 2, "#!") == 0 || source.compare(0, 3, "\xEF\xBB\xBF") == 0) return 0;
  const std::string moved = "// a comment line\n" + source;
  bool moved_ok = false;
  std::vector<Finding> after = findings(moved, moved_ok);
  if (!moved_ok || after.size() != before.size()) fail("a comment line on top changed the findings", source);
  for (size_t k = 0; k < before.size(); ++k) {
    const Finding& a = before[k];
    const Finding& b = after[k];
    if (a.outcome.kind != b.outcome.kind || a.outcome.macro != b.outcome.macro ||
        a.outcome.selector != b.outcome.selector || a.outcome.message != b.outcome.message ||
        a.outcome.constness != b.outcome.constness)
      fail("a comment line on top changed a finding", source);
    if (b.at.line != a.at.line + 1 || b.at.column != a.at.column || b.at.end_line != a.at.end_line + 1 ||
        b.at.end_column != a.at.end_column)
      fail("a comment line on top did not move a finding down one line", source);
  }
  return 0;
}
