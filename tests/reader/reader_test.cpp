// The reader's entry through the real program: banner and help, the command
// words, the list, and a session driven like the board drives it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reader/reader_fixture.h"

namespace {

using namespace reader_test;

// ---------------------------------------------------------------------------
// Banner and command words.

TEST(ReaderEntry, BannerAloneForNoOrOtherWords) {
  // Some words begin like a command or repeat its letter, so a match on the first letter or on a
  // prefix would fail here. The store is filled and input is ready, so that a command started by
  // mistake would show in the output or the snapshot.
  const std::vector<std::vector<std::string>> lines = {
      {}, {"LISTING"}, {"READING", "1"}, {"?"}, {"x", "1"}, {"KILLS", "1"}, {"LL"}};
  Drive drive;
  WriteNewspaper(drive, kThree);
  WriteWaitingList(drive, kWaiting);
  const std::vector<std::string> before = Snapshot(drive);
  for (const std::vector<std::string>& args : lines) {
    RunOptions options;
    options.input = "1\r\n";  // never read
    RunResult r = RunProgram(kVestril, args, drive, options);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, kBanner) << testing::PrintToString(args) << Hex(r.out);
  }
  EXPECT_EQ(Snapshot(drive), before);
}

TEST(ReaderEntry, ReadWordsInAnyCase) {
  Drive drive;
  WriteNewspaper(drive, kThree);
  for (const char* word : {"READ", "read", "Read", "rEaD", "R", "r"}) {
    RunResult r = RunProgram(kVestril, {word, "2"}, drive);
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, kBanner + Shown(kThree[1], "two\r\nlines\r\n")) << word << Hex(r.out);
  }
}

// ---------------------------------------------------------------------------
// The list, with the reader's page limit.

std::string Row(int number, const Article& a) {
  // Each row has to fit the widths in Border: with its blanks the title takes 46 + 2 = 48, the
  // author 6 + 2 = 8 and the date 8 + 2 = 10. The author is filled to six here, not to seven as in
  // Shown.
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  author.resize(6, ' ');
  std::string digits = std::to_string(number);
  // One digit and five blanks, or two digits and four, keep the number column at seven with the
  // blank in front. From 100 on the row would be one character too wide.
  std::string filler = number < 10 ? "     \xB3 " : "    \xB3 ";
  return "\xB3 " + digits + filler + title + " \xB3 " + author + " \xB3 " + a.date.substr(4, 2) +
         "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2) + " \xB3\r\n";
}

std::string Border(char left, char junction, char right) {
  return left + std::string(7, '\xCD') + junction + std::string(48, '\xCD') + junction +
         std::string(8, '\xCD') + junction + std::string(10, '\xCD') + right + "\r\n";
}

// The pause line follows the row numbered pause_after. Rows count from 1, so 0 means no pause.
// There is room for one pause only; a caller that expects a second has to insert it.
std::string Table(const std::vector<Article>& articles, int pause_after) {
  std::string out = "\r\n" + Border('\xD5', '\xD1', '\xB8') + "\xB3 NUM.# \xB3" +
                    std::string(21, ' ') + "TITLE" + std::string(22, ' ') +
                    "\xB3 AUTHER \xB3   DATE   \xB3\r\n" + Border('\xC6', '\xD8', '\xB5');
  for (size_t i = 0; i < articles.size(); ++i) {
    out += Row(int(i + 1), articles[i]);
    if (int(i + 1) == pause_after) out += "Press any key to continue . . .\r\n";
  }
  return out + Border('\xD4', '\xCF', '\xBE') + "\r\n";
}

TEST(ReaderList, ListWordsInAnyCaseAndExtraWordsIgnored) {
  Drive drive;
  WriteNewspaper(drive, {kThree[0]});
  // A number after the command word does not choose a row: "L 5 x" gives the same full table as
  // "L".
  const std::vector<std::vector<std::string>> lines = {
      {"LIST"}, {"list"}, {"List"}, {"L"}, {"l"}, {"L", "5", "x"}};
  for (const std::vector<std::string>& args : lines) {
    RunResult r = RunProgram(kVestril, args, drive);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(r.out, kBanner + Table({kThree[0]}, 0)) << testing::PrintToString(args) << Hex(r.out);
  }
}

TEST(ReaderList, EmptyNewspaper) {
  Drive drive;
  RunResult r = RunProgram(kVestril, {"L"}, drive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "\r\nNewspaper is empty.\r\n");
}

// The reader pauses when the page counter passes 22: first after row 19.
TEST(ReaderList, PageLimitIs22) {
  // 18 rows are the most without a pause. With 19 the pause comes even though only the closing
  // border is left, and 41 brings the second one, 22 rows after the first.
  for (int count : {18, 19, 41}) {
    std::vector<Article> articles;
    for (int i = 0; i < count; ++i)
      articles.push_back({"N0A", "261201", "Title " + std::to_string(i + 1), "261201", "b\r\n"});
    Drive drive;
    WriteNewspaper(drive, articles);
    RunOptions options;
    // One key for each pause of the longest list; the shorter lists leave keys unread.
    options.input = "kk";
    RunResult r = RunProgram(kVestril, {"L"}, drive, options);
    std::string expected = Table(articles, count >= 19 ? 19 : 0);
    if (count >= 41) {
      // The whole row is searched for, and its number makes it unique, so the second pause lands
      // between the last row and the closing border.
      const std::string after41 = Row(41, articles[40]);
      expected.insert(expected.find(after41) + after41.size(), "Press any key to continue . . .\r\n");
    }
    EXPECT_EQ(r.out, kBanner + expected) << count << Hex(r.out);
  }
}

// ---------------------------------------------------------------------------
// A board-like session: standard input is a pipe that answers the prompt and
// then the pauses, one byte each.

TEST(ReaderSession, PipeAnswersThePromptAndThePauses) {
  Drive drive;
  // The body has no dash, so each byte is one step of the page counter and the page lengths can be
  // worked out by hand.
  Article longer = {"N0LNG", "261224", "A long one", "261224", std::string(1000, 'z')};
  std::vector<Article> articles = kThree;
  articles.push_back(longer);
  WriteNewspaper(drive, articles);
  // The counter starts at 0 but goes on from 1 after a pause, so the first page has 450 bytes and
  // a later one 449. The remaining 1000 - 450 - 449 = 101 bytes do not fill a page.
  const std::string paged = std::string(450, 'z') + kPause + std::string(449, 'z') + kPause +
                            std::string(101, 'z');
  // The number and the keys come through the same pipe. In the last case a line feed left over
  // from the number would answer the first pause and leave "a" for the second, and both prompts
  // would then appear in the output.
  const struct {
    std::string input;
    std::string shown;
  } cases[] = {
      // The line end after the number is passed, whether CR LF or LF alone.
      {"4\r\nab", paged},
      {"4\nab", paged},
      {"\n\n 4 \nab", paged},
      // Input running out: the later pause does not wait and writes nothing.
      {"4\na",
       std::string(450, 'z') + kPause + std::string(449, 'z') + "\r\n\r\n" + std::string(101, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typed \"" + Hex(c.input) + "\"");
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, {"READ"}, drive, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + kReadPrompt + Shown(longer, c.shown)) << Hex(c.input);
  }
}

}  // namespace
