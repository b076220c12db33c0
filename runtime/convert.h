// Numbers and strings: the conversions of the board's texts, in 32 bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/short_string.h"

// Carries a number together with the place where its text went wrong, because a value of 0 alone
// may be a real zero or a failure. The ShortString forms pass their view to the string_view ones.
struct Conversion {
  int32_t value;
  uint16_t error_position;  // 0 on success
};
Conversion ToNumberAt(std::string_view text);
// Drops the error position, so bad text simply reads as 0.
inline int32_t ToNumber(std::string_view text) { return ToNumberAt(text).value; }
template <int N>
int32_t ToNumber(const ShortString<N>& text) {
  return ToNumberAt(text.view()).value;
}
String ToText(int32_t value);
String CopyText(std::string_view s, int16_t index, int16_t count);
template <int N>
String CopyText(const ShortString<N>& s, int16_t index, int16_t count) {
  return CopyText(s.view(), index, count);
}
uint16_t FindText(std::string_view pattern, std::string_view s);
inline unsigned char UpperChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
