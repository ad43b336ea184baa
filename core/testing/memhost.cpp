/*
 * Turns Rust source text into the token records and spans of a call, and turns records and spans
 * back into text a test can compare. Fixtures collect in one growing string; a span is an index
 * into a table of byte ranges of that string, with the call site at index 0. A call's tokens, text
 * and predicate room live in one heap object the host keeps, so the pointers in its input and
 * records hold for the host's life. The lexing helpers are calls too, with one side left empty.
 */
#include "testing/memhost.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "lexer.hpp"

namespace kg::testing {

namespace {

constexpr std::string_view kInvisibleOpen = "\xC2\xAB";   // «
constexpr std::string_view kInvisibleClose = "\xC2\xBB";  // »

// ASCII, so that a failing test prints them as they are.
constexpr std::string_view kMarkOpen = "<<";
constexpr std::string_view kMarkClose = ">>";

// `at` counts from the start of the fixture `source`, not of the host's whole text, so `append`
// passes the offset on unshifted.
[[noreturn]] void lex_error(std::string_view source, size_t at, std::string_view what) {
  std::ostringstream out;
  out << "cannot lex fixture `" << source << "` at byte " << at << ": " << what;
  throw std::invalid_argument(out.str());
}

// A delimiter that is none of the three visible ones is shown as an invisible group; `close_text`
// must keep the same cases so that the marks pair up.
std::string_view open_text(uint8_t d) {
  switch (d) {
    case KG_PARENTHESIS:
      return "(";
    case KG_BRACE:
      return "{";
    case KG_BRACKET:
      return "[";
    default:
      return kInvisibleOpen;
  }
}

std::string_view close_text(uint8_t d) {
  switch (d) {
    case KG_PARENTHESIS:
      return ")";
    case KG_BRACE:
      return "}";
    case KG_BRACKET:
      return "]";
    default:
      return kInvisibleClose;
  }
}

// The result borrows from both arguments: growing either one afterwards can leave its pointers
// dangling, so `call` takes its views once all tokens and text are in.
Records view(const std::vector<kg_token>& tokens, const std::string& text) {
  return Records{tokens.data(), static_cast<uint32_t>(tokens.size()), text.data()};
}

}  // namespace

MemHost::MemHost() { spans_.push_back(records::Range{0, 0}); }  // index 0: the call site

MemHost::~MemHost() = default;

size_t MemHost::add_piece(std::string_view text) {
  // A line between fixtures, so that no span of one touches the next.
  if (!pieces_.empty()) source_ += '\n';
  // Taken after the separator, so "ab" followed by "c" gives the pieces [0, 2) and [3, 4), with
  // the line break at 2 in neither.
  size_t lo = source_.size();
  source_.append(text);
  pieces_.emplace_back(lo, source_.size());
  return lo;
}

void MemHost::append(std::string_view source, records::Rule rule, std::vector<kg_token>& out, std::string& text) {
  size_t base = add_piece(source);
  // A view into `source_`, which holds because nothing below grows that string.
  std::string_view piece = std::string_view(source_).substr(base);
  lexer::Lexed lexed = lexer::lex(piece);
  if (lexed.error) lex_error(piece, lexed.error->offset, lexed.error->message);
  size_t first_span = spans_.size();
  std::optional<lexer::LexError> error =
      records::append(piece, lexed.tokens, 0, lexed.tokens.size(), rule, out, text, spans_);
  if (error) lex_error(piece, error->offset, error->message);
  // The new spans count from the fixture's start and are moved to offsets in `source_`: with a
  // base of 3, [0, 1) becomes [3, 4). Starting at `first_span` keeps earlier spans from being
  // shifted again.
  for (size_t k = first_span; k < spans_.size(); ++k) {
    spans_[k].lo += static_cast<uint32_t>(base);
    spans_[k].hi += static_cast<uint32_t>(base);
  }
}

const kg_input& MemHost::call(std::string_view args, std::string_view item) {
  auto c = std::make_unique<Call>();
  append(args, records::Rule::Arguments, c->args, c->text);
  append(item, records::Rule::Item, c->item, c->text);
  // This adds the item to `source_` a second time, so its two readings have spans in different
  // fixtures, and `mark` shows a pair taken across them as two texts.
  append(item, records::Rule::Arguments, c->item_trees, c->text);
  c->args_records = view(c->args, c->text);
  c->item_records = view(c->item, c->text);
  c->item_tree_records = view(c->item_trees, c->text);
  c->pieces.resize(KG_PIECES_FOR(c->args.size()));
  c->input = kg_input{c->args.data(),   static_cast<uint32_t>(c->args.size()),
                      c->item.data(),   static_cast<uint32_t>(c->item.size()),
                      c->text.data(),   c->text.size(),
                      c->pieces.data(), static_cast<uint32_t>(c->pieces.size())};
  // Moves the pointer and not the `Call`, so the address of `input`, which `call_of` searches for,
  // stays the same.
  calls_.push_back(std::move(c));
  return calls_.back()->input;
}

// Finds the call by the address of its input, so a copy of a `kg_input` is not recognised and
// throws.
const MemHost::Call& MemHost::call_of(const kg_input& input) const {
  for (const auto& c : calls_)
    if (&c->input == &input) return *c;
  throw std::invalid_argument("not an input of this host");
}

const Records& MemHost::lex(std::string_view source) { return call_of(call(source)).args_records; }

const Records& MemHost::lex_item(std::string_view source) { return call_of(call("", source)).item_records; }

const Records& MemHost::item_trees(const kg_input& input) const { return call_of(input).item_tree_records; }

const Records& MemHost::args_of(const kg_input& input) const { return call_of(input).args_records; }

const Records& MemHost::item_of(const kg_input& input) const { return call_of(input).item_records; }

TokenTree MemHost::lex_tree(std::string_view source) {
  const Records& records = lex(source);
  // A tree's `end` is the index just past all it holds. "(a)" gives 2 records and an end of 2, so
  // it passes; "a b" has an end of 1 with 2 records and throws, as does empty text.
  if (records.len == 0 || records.tokens[0].end != records.len)
    throw std::invalid_argument("fixture `" + std::string(source) + "` is not one tree");
  return TokenTree{&records, 0};
}

// The text is not lexed, so it need not be valid Rust; it becomes a fixture of its own.
Span MemHost::span_of(std::string_view text) {
  size_t lo = add_piece(text);
  spans_.push_back(records::Range{static_cast<uint32_t>(lo), static_cast<uint32_t>(source_.size())});
  return Span{static_cast<uint32_t>(spans_.size() - 1)};
}

std::string MemHost::text_of(Span span) const {
  if (span.index >= spans_.size()) return "<not a span>";
  if (span.index == KG_CALL_SITE) return "<call_site>";
  records::Range r = spans_[span.index];
  return source_.substr(r.lo, r.hi - r.lo);
}

std::string MemHost::mark(Span start, Span end) const {
  if (start.index >= spans_.size() || end.index >= spans_.size()) return "<not a span>";
  auto range = [&](Span s) { return spans_[s.index]; };
  auto piece_of = [&](Span s) -> std::pair<size_t, size_t> {
    size_t lo = range(s).lo;
    // The upper bound is inclusive so that an empty span at a fixture's end is found; the
    // separator keeps that offset from also being the next fixture's start.
    for (auto piece : pieces_)
      if (lo >= piece.first && lo <= piece.second) return piece;
    return {0, 0};
  };
  bool start_call = start.index == KG_CALL_SITE;
  bool end_call = end.index == KG_CALL_SITE;
  // The call site is tested first, as its range of 0 to 0 would otherwise pass for a place in the
  // first fixture.
  if (start_call || end_call || piece_of(start) != piece_of(end)) {
    auto one = [&](Span s, bool call) {
      if (call) return std::string("<call_site>");
      auto piece = piece_of(s);
      records::Range r = range(s);
      return source_.substr(piece.first, r.lo - piece.first) + std::string(kMarkOpen) +
             source_.substr(r.lo, r.hi - r.lo) + std::string(kMarkClose) + source_.substr(r.hi, piece.second - r.hi);
    };
    // Equal spans get here just when both are the call site, since any other span shares a fixture
    // with itself.
    if (start == end) return one(start, start_call);
    return one(start, start_call) + " .. " + one(end, end_call);
  }
  auto piece = piece_of(start);
  std::string text = source_.substr(piece.first, piece.second - piece.first);
  // Inserted from the back so earlier offsets stay right; where start ends
  // at end's beginning the close mark stays first.
  std::vector<std::pair<size_t, std::string_view>> marks;
  marks.emplace_back(range(start).lo - piece.first, kMarkOpen);
  marks.emplace_back(range(start).hi - piece.first, kMarkClose);
  if (start != end) {
    marks.emplace_back(range(end).lo - piece.first, kMarkOpen);
    marks.emplace_back(range(end).hi - piece.first, kMarkClose);
  }
  // In `f(a, a)` the spans 2..3 and 3..4 give marks at 2, 3, 3 and 4. The stable order keeps the
  // close mark before the open mark at 3, so the result is `f(<<a>><<,>> a)`.
  std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t k = marks.size(); k-- > 0;) text.insert(marks[k].first, marks[k].second);
  return text;
}

std::string MemHost::dump(TokenTree tree) const {
  // Fixtures are small, so a tree is dumped by recursion over its contents.
  const kg_token& t = tree.record();
  switch (t.kind) {
    case KG_GROUP:
      // The contents run from the next record up to the group's `end`; no record stands for the
      // closing delimiter.
      return std::string(open_text(t.delimiter)) + dump(TokenRange{tree.records, tree.index + 1, t.end}) +
             std::string(close_text(t.delimiter));
    case KG_IDENT:
    case KG_LITERAL:
      return std::string(tree.text());
    case KG_PUNCT:
      return std::string(1, static_cast<char>(t.ch));
    default:
      return "<bad record>";
  }
}

std::string MemHost::dump(TokenRange range) const {
  std::string out;
  bool joint = true;
  // Stepping to `end` passes over a group's contents, which the inner dump has already written.
  for (uint32_t i = range.begin; i < range.end; i = range.records->tokens[i].end) {
    if (!joint) out += ' ';
    TokenTree tree{range.records, i};
    out += dump(tree);
    joint = tree.record().kind == KG_PUNCT && tree.record().spacing == KG_JOINT;
  }
  return out;
}

// Spaces the trees as the range dump does, so both can be compared with the same expected text.
std::string MemHost::dump_rest(IterImpl& it) const {
  std::string out;
  bool joint = true;
  while (Optional<TokenTree> tree = it.next()) {
    if (!joint) out += ' ';
    out += dump(*tree);
    joint = tree->record().kind == KG_PUNCT && tree->record().spacing == KG_JOINT;
  }
  return out;
}

}  // namespace kg::testing
