/*
 * Turns a slice of lexer tokens into records, and maps their spans back to byte ranges through a
 * table that `arguments` extends and `clear` cuts back.
 */
#include "source_host.hpp"

#include <optional>
#include <utility>

namespace kg::tool {

SourceHost::SourceHost(std::string_view source, const std::vector<lexer::Token>& tokens)
    : source_(source), tokens_(tokens) {
  spans_.push_back(Range{});
}

std::variant<TokenRange, lexer::LexError> SourceHost::arguments(size_t begin, size_t end) {
  tokens_out_.clear();
  text_.clear();
  if (std::optional<lexer::LexError> error =
          records::append(source_, tokens_, begin, end, records::Rule::Arguments, tokens_out_, text_, spans_))
    return std::move(*error);
  // Set after the append, as growth of either buffer could move what these pointers refer to.
  records_ = Records{tokens_out_.data(), static_cast<uint32_t>(tokens_out_.size()), text_.c_str()};
  return all_of(records_);
}

void SourceHost::set_call_site(Range range) { spans_[0] = range; }

Range SourceHost::range(Span span) const {
  if (span.index >= spans_.size()) return spans_[0];
  return spans_[span.index];
}

// Slot 0 survives with its last range, so `range` still has its fallback for unknown indices.
void SourceHost::clear() {
  spans_.resize(1);
  tokens_out_.clear();
  text_.clear();
  records_ = Records{};
}

}  // namespace kg::tool
