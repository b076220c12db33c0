// The board's PG program through the real binaries: it is started as the
// board starts it (CALLSIGN LEVEL FLAGS RECORD WORDS..., the last word ending
// in CR, standard input /dev/null) and runs the real reader on a store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

const char* const kPg = VESTRIL_PG_PATH;

// Flags as the board gives them: a user with paging, modem and the usual
// bits, and the same user with the sysop bit (8).
const char* const kUserFlags = "3744";
const char* const kSysopFlags = "3752";

const std::string kHowTo =
    "Here: L = list, R n or just n = read article n, K n = kill (sysop),\n"
    "Q or an empty line = back to the board.\n";

// Ends every answer after which the user stays in the newspaper.
const std::string kPrompt = "Newspaper (L, R n, Q) >\n";

// The first call's line on what is new, for a user who has read nothing of
// the two articles below.
const std::string kTwoNew = "2 new articles for you: N reads the next, LN lists them.\n";

RunResult Pg(const Drive& drive, const std::string& level, const std::string& flags,
             const std::vector<std::string>& words, const RunOptions& extra = {}) {
  std::vector<std::string> args = {"N0USR-0", level, flags, "1"};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options = extra;
  options.input_is_null = true;
  return RunProgram(kPg, args, drive, options);
}

// The second line of the reader's banner is its own title.
std::string ReaderTitle(const Drive& drive) {
  RunOptions options;
  options.input_is_null = true;
  std::string out = RunProgram(kVestril, {}, drive, options).out;
  size_t start = out.find("\r\n") + 2;
  return out.substr(start, out.find("\r\n", start) - start);
}

std::string Help(const Drive& drive) {
  return "\n" + ReaderTitle(drive) + "\n" + std::string(35, '-') +
         "\n"
         "Commands:\n"
         "VESTRA L    = read list messages.\n"
         "VESTRA R No = read message number.\n"
         "VESTRA K No = kill message number.\n" +
         kHowTo;
}

std::string Border() {
  return "+" + std::string(7, '=') + "+" + std::string(48, '=') + "+" + std::string(8, '=') + "+" +
         std::string(10, '=') + "+\n";
}

std::string Row(int number, const Article& a) {
  std::string n = std::to_string(number);
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  author.resize(6, ' ');
  std::string date = a.date.substr(4, 2) + "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2);
  return "| " + n + std::string(6 - n.size(), ' ') + "| " + title + " | " + author + " | " + date +
         " |\n";
}

std::string Table(const std::vector<Article>& articles) {
  std::string out = "\n" + Border() +
                    "| NUM.# |                     TITLE                      | AUTHER |   DATE   |\n" +
                    Border();
  for (size_t i = 0; i < articles.size(); ++i) out += Row(int(i) + 1, articles[i]);
  return out + Border() + "\n";
}

std::string Shown(const Article& a, const std::string& text) {
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  if (author.size() < 6) author.resize(7, ' ');
  std::string date = a.date.substr(4, 2) + "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2);
  std::string rule(78, '=');
  return "\n" + rule + "\n" + std::string(7, '-') + "(TITLE)" + std::string(34, '-') + "(AUTHER)" +
         std::string(8, '-') + "(DATE)" + std::string(8, '-') + "\n" + title + "   " + author +
         "        " + date + "\n" + rule + "\n" + text + "\n" + std::string(30, '-') +
         "(END TEXT NEWS)" + std::string(33, '-') + "\n\n";
}

// Titles and bodies hold the users' bytes: Latin-1, UTF-8, and bytes that
// are frame characters in code page 437 (0xB3, 0xC4, 0xCD). None may change.
const std::vector<Article> kPaper = {
    {"N0USR ", "261222", "Caf\xE9 \xC4\xB3\xCD news", "261222",
     "Line one\r\n\xC4\xCD\xB3 bytes of the author\r\nlast\r\n"},
    {"AB1CDE", "261223", "Gr\xC3\xBC\xC3\x9F" "e aus Berlin", "261223",
     "UTF-8: \xC3\xA9t\xC3\xA9\r\n"},
};

class PgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteNewspaper(drive, kPaper);
    drive.Write("/work/.keep", "");
  }
  Drive drive;
};

TEST_F(PgTest, FirstCallShowsTheReadersHelpAndStays) {
  RunResult r = Pg(drive, "0", kUserFlags, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kTwoNew + kPrompt));
}

TEST_F(PgTest, WordsOfTheFirstCallAreItsFirstCommand) {
  RunResult r = Pg(drive, "0", kUserFlags, {"L\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kTwoNew + Table(kPaper) + kPrompt));
}

TEST_F(PgTest, ListDrawsTheFrameInAsciiAndKeepsTheUsersBytes) {
  for (const char* word : {"L\r", "l\r", "LIST\r", "list\r"}) {
    RunResult r = Pg(drive, "1", kUserFlags, {word});
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(Hex(r.out), Hex(Table(kPaper) + kPrompt)) << word;
  }
}

TEST_F(PgTest, ReadShowsTheArticleWithLfLinesAndItsBytesUnchanged) {
  const std::string first = Shown(kPaper[0], "Line one\n\xC4\xCD\xB3 bytes of the author\nlast\n");
  const std::string second = Shown(kPaper[1], "UTF-8: \xC3\xA9t\xC3\xA9\n");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"R", "1\r"}, first},
      {{"read", "1\r"}, first},
      {{"1\r"}, first},  // a bare number reads
      {{"2\r"}, second},
      {{"R", "3\r"}, "\nNumber ERROR...\n"},
      {{"R", "0\r"}, "\nNumber ERROR...\n"},
      {{"R", "1", "2\r"}, "\nNumber ERROR...\n"},
      // The reader asks, standard input is at its end: no number.
      {{"R\r"}, "Write the number to read:\n\nNumber ERROR...\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Pg(drive, "3", kUserFlags, c.words);
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(Hex(r.out), Hex(c.out + kPrompt)) << c.words[0];
  }
}

TEST_F(PgTest, LeavingGoesBackToTheBoardWithoutRunningTheReader) {
  for (const char* word : {"Q\r", "q\r", "QUIT\r", "bye\r", "BYE\r", "\r"}) {
    RunResult r = Pg(drive, "2", kUserFlags, {word});
    EXPECT_EQ(r.status, 0) << Hex(word);
    EXPECT_EQ(r.out, "") << Hex(word);
  }
}

TEST_F(PgTest, OnlyTheSysopMayKill) {
  const std::string index = drive.Read("NEWS.DT1");
  const std::string text = drive.Read("NEWS.TX1");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"K", "1\r"}, {"kill", "2\r"}, {"K\r"}}) {
    RunResult r = Pg(drive, "1", kUserFlags, words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Only the sysop may kill articles.\n" + kPrompt);
  }
  EXPECT_EQ(drive.Read("NEWS.DT1"), index);
  EXPECT_EQ(drive.Read("NEWS.TX1"), text);

  RunResult r = Pg(drive, "1", kSysopFlags, {"K", "1\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nOK deleting message 1\n" + kPrompt);
  EXPECT_EQ(Hex(drive.Read("NEWS.DT1")), Hex(IndexBytes({kPaper[1]})));
  EXPECT_EQ(Hex(drive.Read("NEWS.TX1")), Hex(TextBytes({kPaper[1]})));
  // The deletion ran in the drive's work directory and left nothing there.
  EXPECT_FALSE(drive.Exists("/work/Dat.$$$"));
  EXPECT_FALSE(drive.Exists("/work/temp.$$$"));
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{});
}

TEST(PgFlags, TheSysopBitAloneDecidesWhoMayKill) {
  // The mask as the board passes it, in decimal; anything that is not a
  // number carries no bit.
  struct Case {
    const char* flags;
    bool may_kill;
  } cases[] = {
      {"8", true},   {"3752", true}, {"65535", true}, {"0", false},   {"7", false},
      {"3744", false}, {"4087", false}, {"x8", false}, {"-8", false}, {"", false},
  };
  for (const Case& c : cases) {
    Drive drive;
    WriteNewspaper(drive, kPaper);
    RunResult r = Pg(drive, "1", c.flags, {"K", "1\r"});
    EXPECT_EQ(r.status, 1) << c.flags;
    if (c.may_kill) {
      EXPECT_EQ(r.out, "\nOK deleting message 1\n" + kPrompt) << c.flags;
      EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes({kPaper[1]})) << c.flags;
    } else {
      EXPECT_EQ(r.out, "Only the sysop may kill articles.\n" + kPrompt) << c.flags;
      EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes(kPaper)) << c.flags;
    }
  }
}

TEST_F(PgTest, TypedWordsAreNeverACommandLine) {
  // The board's shell has already had its turn; what reaches the program is
  // plain text, and it must stay plain text.
  const std::vector<std::vector<std::string>> lines = {
      {"R", "$(touch pwned)\r"}, {"R", "1;touch", "pwned\r"}, {"R", "`touch pwned`\r"},
      {"R", "1|touch", "pwned\r"}, {"R", "1", "&&", "touch", "pwned\r"},
  };
  for (const std::vector<std::string>& words : lines) {
    RunResult r = Pg(drive, "1", kSysopFlags, words);
    EXPECT_EQ(r.status, 1) << words[1];
    EXPECT_EQ(r.out, "\nNumber ERROR...\n" + kPrompt) << words[1];
  }
  RunResult r = Pg(drive, "1", kSysopFlags, {"L;touch pwned\r"});
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kPrompt));
  EXPECT_FALSE(drive.Exists("work/pwned"));
  EXPECT_FALSE(drive.Exists("/work/pwned"));
  EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes(kPaper));
}

TEST_F(PgTest, AnUnknownWordShowsTheHelpAgain) {
  RunResult r = Pg(drive, "4", kUserFlags, {"HELP\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kPrompt));
  // Typed with the program's name, it gets the help once.
  r = Pg(drive, "0", kUserFlags, {"HELP\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kTwoNew + kPrompt));
  r = Pg(drive, "0", kUserFlags, {"Q\r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(Help(drive) + kTwoNew));
}

TEST(PgStore, EmptyNewspaper) {
  Drive drive;
  RunResult r = Pg(drive, "1", kUserFlags, {"L\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nNewspaper is empty.\n" + kPrompt);
}

TEST(PgStore, LongLinesLoneCrAndTheEndOfTextByte) {
  Drive drive;
  // A line longer than any frame line passes whole (the reader's page pause
  // comes after 450 bytes, so 300 it is); a lone CR ends a line; the last
  // article's empty body makes the reader write the end-of-file byte 26,
  // which is no text for the user.
  const std::string long_line(300, '\xB3');
  const std::vector<Article> paper = {
      {"N0AAA", "261222", "Long", "261222", long_line + "\r\nold\rmac\r\n"},
      {"N0BBB", "261222", "Empty", "261222", ""},
  };
  WriteNewspaper(drive, paper);
  RunResult r = Pg(drive, "1", kUserFlags, {"1\r"});
  EXPECT_EQ(Hex(r.out), Hex(Shown(paper[0], long_line + "\nold\nmac\n") + kPrompt));
  r = Pg(drive, "1", kUserFlags, {"2\r"});
  EXPECT_EQ(Hex(r.out), Hex(Shown(paper[1], "") + kPrompt));
}

TEST(PgStore, RowsFromOneHundredKeepTheirBars) {
  Drive drive;
  std::vector<Article> paper;
  for (int i = 1; i <= 101; ++i) {
    paper.push_back({"N0" + std::to_string(i % 10) + "AB", "261222",
                     "Article \xB3 " + std::to_string(i), "261222", "x\r\n"});
  }
  WriteNewspaper(drive, paper);
  RunResult r = Pg(drive, "1", kUserFlags, {"L\r"});
  // The number is followed by three blanks and the bar, like the others.
  const std::string row100 = Row(100, paper[99]);
  EXPECT_EQ(row100.substr(0, 10), "| 100   | ");
  EXPECT_NE(r.out.find(row100), std::string::npos) << Hex(r.out.substr(r.out.size() - 300));
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST(PgStore, NoStoreMeansNoNewspaperAndBackToTheBoard) {
  Drive drive;
  RunOptions options;
  options.env = {"NEWS_DRIVE=" + drive.root() + "/not-there"};
  RunResult r = Pg(drive, "0", kUserFlags, {}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The newspaper is not available now.\n");
}

TEST(PgStore, OutsideTheBoardItOnlyTellsHowItIsRun) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram(kPg, {"L"}, drive, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
