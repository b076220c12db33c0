// Fuzz target: number conversion. ToNumber and ReadNumber over arbitrary
// text are compared with a second, plain reading of the conversion rules
// (in 64-bit arithmetic): the value, the error position, and the input
// error 106 of ReadNumber.
#include <cstdint>
#include <string>

#include "runtime/io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Expected {
  int32_t value;
  uint16_t position;
};

// The conversion rules, read once more: blanks, a sign, "$" and hex digits
// or decimal digits, nothing after them.
Expected Convert(const std::string& text) {
  const uint16_t past_end = uint16_t(text.size() + 1);
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return {0, past_end};
  bool minus = false;
  if (text[i] == '+' || text[i] == '-') {
    minus = text[i] == '-';
    if (++i == text.size()) return {0, past_end};
  }
  if (text[i] == '$') {
    if (++i == text.size()) return {0, past_end};
    int64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) break;
      value = value * 16 + d;
      if (value > 0xFFFFFFFFll) return {0, uint16_t(i + 1)};
    }
    if (digits == 0 || i < text.size()) return {0, uint16_t(i + 1)};
    uint32_t bits = uint32_t(value);
    if (minus) bits = 0u - bits;
    return {int32_t(bits), 0};
  }
  int64_t value = 0;
  size_t first = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value >= 268435456) return {0, uint16_t(i + 1)};
    value = value * 10 + (text[i] - '0');
  }
  if (i == first || i < text.size()) return {0, uint16_t(i + 1)};
  if (minus) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return {0, uint16_t(i + 1)};
  return {int32_t(value), 0};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Setup("number");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // ToNumber takes a ShortString's worth of text.
  std::string cut = text.substr(0, 255);
  Conversion got = ToNumberAt(cut);
  Expected want = Convert(cut);
  if (got.value != want.value || got.error_position != want.position)
    fuzz::Finding("ToNumber(\"" + cut + "\") gives " + std::to_string(got.value) + " at " +
                      std::to_string(got.error_position) + ", the rules " +
                      std::to_string(want.value) + " at " + std::to_string(want.position),
                  "");

  // ReadNumber on standard input: passes bytes up to 32, stops at a 26,
  // takes a token of at most 32 bytes above 32.
  fuzz::console_input = text;
  fuzz::console_at = 0;
  char program[] = "number";
  char* argv[] = {program, nullptr};
  StartProgram(1, argv);
  int32_t value = TryReadNumber();
  uint16_t error = TakeIoError();
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32 && text[i] != 26) ++i;
  std::string token;
  while (i < text.size() && static_cast<unsigned char>(text[i]) > 32 && token.size() < 32)
    token += text[i++];
  int32_t want_value = 0;
  uint16_t want_error = 0;
  if (!token.empty()) {
    Expected e = Convert(token);
    if (e.position != 0) want_error = 106;
    else want_value = e.value;
  }
  if (value != want_value || error != want_error)
    fuzz::Finding("ReadNumber gives " + std::to_string(value) + " error " +
                      std::to_string(error) + ", the rules " + std::to_string(want_value) +
                      " error " + std::to_string(want_error),
                  "");
  return 0;
}
