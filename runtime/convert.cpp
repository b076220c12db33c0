// Numbers and strings: the conversions of the board's texts.
#include "runtime/convert.h"

#include <cstdint>

// Turns text into signed 32-bit numbers and back, and copies or finds pieces of a string by
// positions that count from 1. A failed number conversion carries the value 0 and the position
// where reading stopped, one past the end if the text ran out. Leading spaces are skipped but a
// trailing one is an error: "12 " fails at 3.
Conversion ToNumberAt(std::string_view text) {
  const uint16_t past_end = uint16_t(text.size() + 1);
  auto fail = [](size_t at) { return Conversion{0, uint16_t(at)}; };
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) return fail(past_end);
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
    if (i >= text.size()) return fail(past_end);
  }
  uint32_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return fail(past_end);
    size_t first = i;
    while (i < text.size()) {
      char c = text[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
      else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
      else break;
      // A ninth significant digit would shift bits out; leading zeros cost nothing. Eight digits
      // may set the sign bit, so $FFFFFFFF gives -1.
      if ((value >> 28) != 0) return fail(i + 1);
      value = (value << 4) | digit;
      ++i;
    }
    if (i == first || i < text.size()) return fail(i + 1);
    if (negative) value = 0u - value;
    return Conversion{static_cast<int32_t>(value), 0};
  }
  size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Below 2^28 another digit still fits 32 unsigned bits, so the range test below sees an
    // unwrapped value.
    if (value >= 268435456u) return fail(i + 1);
    value = value * 10 + uint32_t(text[i] - '0');
    ++i;
  }
  if (i == first) return fail(i + 1);
  int64_t signed_value = negative ? -int64_t(value) : int64_t(value);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return fail(i + 1);
  if (i < text.size()) return fail(i + 1);
  return Conversion{int32_t(signed_value), 0};
}

String ToText(int32_t value) {
  char digits[12];
  int n = 0;
  // Negated unsigned, since the lowest int32_t has no positive counterpart.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String text;
  if (value < 0) text.Append('-');
  while (n > 0) text.Append(digits[--n]);
  return text;
}

String CopyText(std::string_view s, int16_t index, int16_t count) {
  if (index < 1) index = 1;
  if (count < 0) count = 0;
  // Also keeps substr from throwing on a start past the end.
  if (size_t(index) > s.size()) return String();
  return String(s.substr(size_t(index - 1), size_t(count)));
}

uint16_t FindText(std::string_view pattern, std::string_view s) {
  // An empty pattern counts as not found.
  if (pattern.empty() || pattern.size() > s.size()) return 0;
  size_t at = s.find(pattern);
  return at == std::string_view::npos ? 0 : uint16_t(at + 1);
}
