// What the sysop's side of the programs means for the board: a user's words
// never reach the reader's --help or --version, the board's environment
// cannot change what the PG program is given, and when the newspaper is
// not available the sysop reads why on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

const char* const kPg = VESTRIL_PG_PATH;
const char* const kUserFlags = "3744";
const char* const kSysopFlags = "3752";

const std::vector<Article> kPaper = {
    {"N0USR ", "261222", "Caf\xE9 \xC4\xB3\xCD news", "261222", "Line one\r\n\x1B[2J\r\n"},
    {"AB1CDE", "261223", "Second", "261223", "two\r\n"},
};

RunResult Pg(const Drive& drive, const std::string& level, const std::string& flags,
             const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
  std::vector<std::string> args = {"N0USR-0", level, flags, "1"};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options;
  options.input_is_null = true;
  options.env = env;
  return RunProgram(kPg, args, drive, options);
}

struct Line {
  const char* level;
  const char* flags;
  std::vector<std::string> typed;  // what a user types
  std::vector<std::string> same;   // a line that must give the same answer
};

TEST(PgSysopWords, AreOutOfTheUsersReach) {
  const std::vector<Line> lines = {
      {"0", kUserFlags, {"--help\r"}, {"HELP\r"}},
      {"1", kUserFlags, {"--help\r"}, {"HELP\r"}},
      {"1", kUserFlags, {"-h\r"}, {"HELP\r"}},
      {"1", kSysopFlags, {"--version\r"}, {"HELP\r"}},
      {"1", kUserFlags, {"R", "--help\r"}, {"R", "x\r"}},
      {"1", kUserFlags, {"read", "--version\r"}, {"read", "x\r"}},
      {"1", kUserFlags, {"L", "--version\r"}, {"L\r"}},
      {"1", kUserFlags, {"1", "--help\r"}, {"1", "x\r"}},
      {"1", kSysopFlags, {"K", "-h\r"}, {"K", "x\r"}},
      {"0", kUserFlags, {"L", "--help\r"}, {"L\r"}},
  };
  Drive drive;
  WriteNewspaper(drive, kPaper);
  const std::vector<std::string> before = drive.Snapshot();
  for (const Line& line : lines) {
    RunResult typed = Pg(drive, line.level, line.flags, line.typed);
    RunResult same = Pg(drive, line.level, line.flags, line.same);
    const std::string shown = testing::PrintToString(line.typed);
    EXPECT_EQ(typed.status, same.status) << shown;
    EXPECT_EQ(Hex(typed.out), Hex(same.out)) << shown;
    EXPECT_EQ(typed.out.find("Usage"), std::string::npos) << shown;
    EXPECT_EQ(typed.err, "") << shown;
  }
  EXPECT_EQ(drive.Snapshot(), before);
}

// The PG program knows the reader's code page 437 frame: a board started
// from a sysop's UTF-8 session gives its users the same bytes.
TEST(PgSysopWords, TheBoardsEnvironmentChangesNoByte) {
  Drive drive;
  WriteNewspaper(drive, kPaper);
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"L\r"}, {"1\r"}, {"R", "2\r"}}) {
    RunResult plain = Pg(drive, "1", kUserFlags, words, {"NEWS_CHARSET"});
    RunResult utf8 = Pg(drive, "1", kUserFlags, words, {"NEWS_CHARSET=UTF-8", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(utf8.status, plain.status);
    EXPECT_EQ(Hex(utf8.out), Hex(plain.out));
  }
}

TEST(PgSysopLine, NotAvailableSaysWhyOnStandardError) {
  Drive drive;
  RunResult r = Pg(drive, "0", kUserFlags, {}, {"NEWS_DRIVE=" + drive.root() + "/not-there"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The newspaper is not available now.\n");
  EXPECT_EQ(r.err, "vestril-pg: " + drive.root() + "/not-there: No such file or directory (errno 2)\n");
}

// A drive without a store: the users see the empty newspaper, the sysop
// reads the reader's own line.
TEST(PgSysopLine, TheReadersLineReachesTheSysop) {
  Drive drive;
  drive.Remove("/FBB");
  RunResult r = Pg(drive, "1", kUserFlags, {"L\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nNewspaper is empty.\nNewspaper (L, R n, Q) >\n");
  EXPECT_EQ(r.err, "vestril: " + drive.root() + "/FBB: No such file or directory (error 3)\n");
}

}  // namespace
