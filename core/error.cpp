#include "error.hpp"

namespace kg {

Message& Message::add(Str piece) {
  size_t room = KG_MESSAGE_CAPACITY - len;
  size_t n = piece.size();
  if (n > room) {
    // Cut before a continuation byte, so that the message stays UTF-8.
    n = room;
    while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
  }
  for (size_t i = 0; i < n; ++i) text[len + i] = piece[i];
  len += static_cast<uint32_t>(n);
  return *this;
}

Error Error::group(const Group& group, Str message) {
  // Top-level trees as records, not through a cursor: an invisible group counts whole.
  const TokenRange& in = group.contents;
  if (in.begin >= in.end) return new_(group.span, message);
  uint32_t last = in.begin;
  for (uint32_t i = in.begin; i < in.end; i = in.records->tokens[i].end) last = i;
  return new2(Span{in.records->tokens[in.begin].span}, Span{in.records->tokens[last].span}, message);
}

void Error::into_compile_error(kg_answer& answer) const {
  answer.kind = KG_ERROR;
  answer.first = 0;
  answer.last = 0;
  answer.span = start_.index;
  answer.end_span = end_.index;
  answer.message_len = message_.len;
  for (uint32_t i = 0; i < message_.len; ++i) answer.message[i] = message_.text[i];
  answer.pieces_len = 0;
}

}  // namespace kg
