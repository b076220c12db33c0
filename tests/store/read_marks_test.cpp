// The read marks file of a board user: its bytes, what reads as damaged,
// and why it never outgrows the newspaper.
#include "store/read_marks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ReadMarks, WhatIsWrittenReadsBackAndNothingElseDoes) {
  for (const std::vector<uint64_t>& marks : std::vector<std::vector<uint64_t>>{
           {}, {1}, {0x0123456789ABCDEFULL, 2, 3}, std::vector<uint64_t>(kMaxMarks, 7)}) {
    const std::string bytes = MarksBytes(marks);
    EXPECT_EQ(bytes.size(), kMarksHeaderSize + 8 * marks.size() + 8);
    std::vector<uint64_t> read = {99};
    EXPECT_EQ(ParseMarks(bytes, read), MarksRead::kSound);
    EXPECT_EQ(read, marks);
    // Torn at any length: damaged, and nothing read.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      read = {99};
      EXPECT_EQ(ParseMarks(bytes.substr(0, cut), read), MarksRead::kDamaged) << cut;
      EXPECT_TRUE(read.empty());
    }
    // Any one byte changed, or one more: damaged.
    for (size_t at = 0; at < std::min<size_t>(bytes.size(), 64); ++at) {
      std::string flipped = bytes;
      flipped[at] = char(flipped[at] ^ 0x10);
      EXPECT_EQ(ParseMarks(flipped, read), MarksRead::kDamaged) << at;
    }
    EXPECT_EQ(ParseMarks(bytes + "x", read), MarksRead::kDamaged);
  }
}

TEST(ReadMarks, ForeignFilesAreDamaged) {
  const std::string sound = MarksBytes({1, 2});
  std::string counted_too_many = sound;
  counted_too_many[8] = 3;  // the count no longer matches the size
  const std::vector<std::string> foreign = {
      "",
      "N0USR 1 2 3\n",
      std::string(100, '\0'),
      std::string(kMaxMarksFileSize + 8, 'x'),
      "NEWSRD2\n" + sound.substr(8),
      counted_too_many,
  };
  for (const std::string& bytes : foreign) {
    std::vector<uint64_t> read;
    EXPECT_EQ(ParseMarks(bytes, read), MarksRead::kDamaged) << bytes.substr(0, 16);
  }
  // More marks than any newspaper holds is not written, so not read either.
  EXPECT_EQ(MarksBytes(std::vector<uint64_t>(kMaxMarks + 5, 1)).size(), kMaxMarksFileSize);
}

TEST(ReadMarks, KeptMarksAreAtMostTheNewspapersInItsOrder) {
  struct Case {
    std::vector<uint64_t> read, newspaper;
    uint64_t add;
    std::vector<uint64_t> kept;
  } cases[] = {
      {{}, {10, 20, 30}, 20, {20}},
      {{30, 10}, {10, 20, 30}, 0, {10, 30}},
      // Gone from the newspaper (deleted, retired): dropped.
      {{5, 10, 6}, {10, 20}, 20, {10, 20}},
      // Marks of an article not in the newspaper are never added.
      {{10}, {10, 20}, 99, {10}},
      // Twice read, or an article the newspaper holds twice: once.
      {{10, 10}, {10, 10, 20}, 10, {10}},
      {{1, 2, 3}, {}, 1, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptMarks(c.read, c.newspaper, c.add), c.kept) << testing::PrintToString(c.read);
  }
  // Many visits over a newspaper that changes under them: never more marks
  // than it holds.
  std::vector<uint64_t> marks;
  std::vector<uint64_t> newspaper;
  for (uint64_t visit = 1; visit <= 2000; ++visit) {
    newspaper.push_back(visit);
    if (newspaper.size() > 40) newspaper.erase(newspaper.begin());
    marks = KeptMarks(marks, newspaper, visit);
    ASSERT_LE(marks.size(), newspaper.size());
    ASSERT_LE(MarksBytes(marks).size(), kMarksHeaderSize + 8 * 40 + 8);
  }
  EXPECT_EQ(marks, newspaper);
}

TEST(ReadMarks, ACallSignNamesItsFileWithoutTheSsid) {
  const struct {
    const char* callsign;
    const char* name;
  } cases[] = {
      {"N0USR-7", "N0USR"}, {"n0usr-0", "N0USR"}, {"N0USR", "N0USR"}, {"DL1ABC-15", "DL1ABC"},
      {"A1", "A1"},         {"", ""},             {"-1", ""},         {"../X", ""},
      {"N0/US", ""},        {"N0USR.TMP", ""},    {"N0 USR", ""},     {"ABCDEFGHIJK", ""},
      {"ABCDEFGHIJ-1", "ABCDEFGHIJ"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarksName(c.callsign), c.name) << c.callsign;
}

TEST(ReadMarks, AnArticleIsItsAuthorTitleAndDate) {
  ArticleRecord a;
  a.author = "N0USR";
  a.date = "261222";
  a.title = "Hello";
  a.stamp = "261222";
  ArticleRecord restamped = a;
  restamped.stamp = "270101";  // promoted later: the same article
  EXPECT_EQ(MarkOf(a), MarkOf(restamped));
  ArticleRecord author = a, date = a, title = a;
  author.author = "N0USS";
  date.date = "261223";
  title.title = "Hello!";
  for (const ArticleRecord& other : {author, date, title}) EXPECT_NE(MarkOf(a), MarkOf(other));
}

}  // namespace
