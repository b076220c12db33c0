// Numbers and ShortStrings: conversions, copying, finding, cutting at 255.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/io.h"
#include "store/store.h"

namespace {

// ---------------------------------------------------------------------------
// Numbers and ShortStrings.

struct NumberCase {
  std::string text;
  // Stays 0 in every row that fails, so digits read before the fault do not leak out: "12a" gives
  // 0, not 12.
  int32_t value;
  // Counts from 1, with 0 for success; text that ends too early gives its length plus one, as "$"
  // gives 2.
  uint16_t position;
};

TEST(Conversions, ToNumberTable) {
  // Overflow is reported at two places: "99999999999" stops at its tenth digit, which no longer
  // fits 32 bits, while "2147483648" is read whole and fails past its end, at 11. Hex may fill all
  // 32 bits, so "$FFFFFFFF" is -1. Leading blanks are skipped, a tab is not.
  const NumberCase cases[] = {
      {"42", 42, 0},          {" 42", 42, 0},         {"42 ", 0, 3},
      {"", 0, 1},             {"+7", 7, 0},           {"-7", -7, 0},
      {"$1F", 31, 0},         {"$1f", 31, 0},         {"$", 0, 2},
      {"12a", 0, 3},          {"2147483647", 2147483647, 0},
      {"2147483648", 0, 11},  {"-2147483648", INT32_MIN, 0},
      {"70000", 70000, 0},    {"300", 300, 0},        {"$FFFFFFFF", -1, 0},
      {"$100000000", 0, 10},  {"-$10", -16, 0},       {"+", 0, 2},
      {"-", 0, 2},            {"\t5", 0, 1},          {"99999999999", 0, 10},
      {"-0", 0, 0},           {"   ", 0, 4},          {"1 2", 0, 2},
  };
  for (const NumberCase& c : cases) {
    Conversion got = ToNumberAt(c.text);
    EXPECT_EQ(got.value, c.value) << "'" << c.text << "'";
    EXPECT_EQ(got.error_position, c.position) << "'" << c.text << "'";
  }
  // Narrowing keeps the low bits: 70000 - 65536 = 4464, and below 300 - 256 = 44.
  EXPECT_EQ(int16_t(ToNumber("70000")), 4464);
  EXPECT_EQ(uint8_t(ToNumber("300")), 44);
}

TEST(Conversions, ToTextAndWriteNumberForms) {
  EXPECT_EQ(ToText(0).view(), "0");
  EXPECT_EQ(ToText(-5).view(), "-5");
  EXPECT_EQ(ToText(123).view(), "123");
  // The lowest value has no positive counterpart in 32 bits, so a plain negation before printing
  // would overflow.
  EXPECT_EQ(ToText(INT32_MIN).view(), "-2147483648");
}

TEST(Strings, CopyTextFindTextUpper) {
  // Positions count from 1, and a start of 0 is taken as 1.
  EXPECT_EQ(CopyText("ABCDEF", 0, 2).view(), "AB");
  EXPECT_EQ(CopyText("ABCDEF", 5, 10).view(), "EF");
  EXPECT_EQ(CopyText("ABCDEF", 6, 1).view(), "F");
  EXPECT_EQ(CopyText("ABCDEF", 7, 1).view(), "");
  EXPECT_EQ(CopyText("ABCDEF", 2, -1).view(), "");
  // The first of two matches wins; 0 means not found, also for an empty pattern.
  EXPECT_EQ(FindText("CD", "ABCDCD"), 3);
  EXPECT_EQ(FindText("", "ABC"), 0);
  EXPECT_EQ(FindText("A", ""), 0);
  EXPECT_EQ(FindText("ABCD", "ABC"), 0);
  EXPECT_EQ(UpperCase("abc9").view(), "ABC9");
  EXPECT_EQ(UpperCase("\x82").view(), "\x82");  // code page 437 e-acute stays
  EXPECT_EQ(UpperCase("").view(), "");
}

TEST(Strings, ShortStringsAreCutAndJoinedAt255) {
  ShortString<6> author("abcdefgh");
  EXPECT_EQ(author.view(), "abcdef");
  String a(std::string(200, 'a'));
  // Of the 300 bytes, 255 fit: all 200 of the first part and 55 of the second.
  String joined = a + std::string(100, 'b');
  EXPECT_EQ(joined.size(), 255);
  EXPECT_EQ(joined.view(), std::string(200, 'a') + std::string(55, 'b'));
  // Equality includes the length.
  EXPECT_FALSE(ShortString<6>("AB") == ShortString<6>("AB "));
  // A damaged length byte (read from a file) never reaches past the room.
  ShortString<6> damaged("ABCDEF");
  damaged.length = 200;
  EXPECT_EQ(damaged.view(), "ABCDEF");
  damaged.Append("XYZ");
  EXPECT_EQ(damaged.view(), "ABCDEF");
  // The sum has more room than its left operand, so the seventh character is kept here though
  // Append dropped it.
  EXPECT_EQ((damaged + "!").view(), "ABCDEF!");
}

}  // namespace
