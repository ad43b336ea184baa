/*
 * Writes unsigned numbers in decimal, with one template doing the work for both append_decimal()
 * overloads.
 */
#include "number.hpp"

namespace kg::number {

namespace {
template <class Text>
Text& append(Text& out, uint64_t value, size_t width) {
  char digits[20];  // enough for any uint64_t
  size_t len = 0;
  // Digits come out lowest first and are copied back in reverse. The do-while gives 0 its one
  // digit.
  do {
    digits[len++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = len; i < width; ++i) out.push_back('0');
  while (len > 0) out.push_back(digits[--len]);
  return out;
}
}  // namespace

String& append_decimal(String& out, uint64_t value, size_t width) { return append(out, value, width); }

ShortText& append_decimal(ShortText& out, uint64_t value, size_t width) { return append(out, value, width); }

}  // namespace kg::number
