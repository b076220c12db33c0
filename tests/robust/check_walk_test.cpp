// The checker's walk over a store's text finds the marks that the
// reference walk of the separator mark finds: bodies of board text stored
// as the intake stores them pair with their records, and a whole mark left
// unescaped in a body is one separator more than the records, wherever the
// checker's bulk pass and its byte-wise walk meet it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "store/mark_rule.h"
#include "tests/support/articles.h"
#include "tests/support/store_inventory.h"

namespace {

std::string BoardBody(std::mt19937& rng, size_t length) {
  static const char* const kPieces[] = {
      "-", "--", "---", "-[", "-[@", "-[@]", "-[@] ", "[@] ", "@", " ", "\r\n", "\r", "\n",
      "de DL0ABC @ DB0XYZ.#BAY.DEU.EU", "------------------------------", "73 ", "x"};
  std::string body;
  while (body.size() < length) body += kPieces[rng() % std::size(kPieces)];
  return body;
}

// How many separator lines the reference walk finds in the text: a whole
// mark takes the rest of its line along.
int64_t WholeMarks(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  int64_t marks = 0;
  while (p < end) {
    if (ReferenceStep(p, end) != MarkStep::kWhole) continue;
    ++marks;
    PassSeparatorLine(p, end);
  }
  return marks;
}

TEST(CheckerWalk, FindsTheMarksTheReferenceWalkFinds) {
  std::mt19937 rng(6007);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Article> articles;
    const int count = 1 + int(rng() % 6);
    for (int n = 0; n < count; ++n) {
      // Bodies around and across the text buffer's blocks.
      const size_t length = rng() % 2 == 0 ? rng() % 300 : 60000 + rng() % 10000;
      articles.push_back({"N0ABC", "270104", "Walk " + std::to_string(n), "270104",
                          StoredBodyOf(BoardBody(rng, length))});
    }
    Drive drive;
    WriteNewspaper(drive, articles);
    const std::string text = drive.Read("NEWS.TX1");
    ASSERT_EQ(WholeMarks(text), count);
    StoreCheckResult stored = robust::CheckDrive(drive);
    EXPECT_TRUE(stored.sound()) << stored.report;
    EXPECT_EQ(stored.newspaper.separators, count) << stored.report;

    // A body with its marks left as they came: the checker counts what the
    // reference walk counts.
    const int victim = int(rng() % unsigned(count));
    articles[size_t(victim)].body = BoardBody(rng, 200) + "\r\n-[@] forged\r\n";
    WriteNewspaper(drive, articles);
    const int64_t marks = WholeMarks(drive.Read("NEWS.TX1"));
    ASSERT_GT(marks, count);
    StoreCheckResult forged = robust::CheckDrive(drive);
    EXPECT_FALSE(forged.sound()) << forged.report;
    EXPECT_EQ(forged.newspaper.separators, marks) << forged.report;
  }
}

}  // namespace
