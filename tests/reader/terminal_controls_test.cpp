// Control bytes from articles never reach a terminal raw, whatever the
// charset mode: shown UTF-8 they are code page 437's pictures; shown code
// page 437 they are in caret notation (ESC as ^[, BEL as ^G), the other
// bytes as they are. The programs' own screen clear stays raw, and what goes
// to a pipe (the board) is the DOS programs' bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"
#include "tests/support/terminal.h"

namespace {

// An article that would clear the screen, set the window title and ring
// the bell; a letter above 127 and a TAB, which stay.
const std::string kHostile = "\x1B[2J\x1B]0;owned\x07 caf\x82\tend\r\n";
const std::vector<Article> kArticles = {
    {"N0BAD", "261201", "Title \x1B[31mred", "261201", kHostile}};

struct ModeCase {
  std::string name;
  std::vector<std::string> env;
  std::vector<std::string> shown;  // each stands in the output
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TerminalControls : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TerminalControls, NeverReachTheTerminalRaw) {
  const ModeCase& c = GetParam();
  Drive drive;
  WriteNewspaper(drive, kArticles);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"R", "1"}, {"L"}}) {
    RunResult r = RunOnTerminal(kVestril, args, drive, c.env);
    EXPECT_EQ(r.status, 0) << args[0];
    for (char control : std::string("\x1B\x07", 2))
      EXPECT_EQ(r.out.find(control), std::string::npos) << args[0] << "\n" << Hex(r.out);
    if (args[0] != "R") continue;
    for (const std::string& shown : c.shown)
      EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << Hex(r.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TerminalControls,
    ::testing::Values(
        ModeCase{"Cp437OnAPlainLocale",
                 {"NEWS_CHARSET", "LC_ALL=C", "LANG"},
                 {"^[[2J^[]0;owned^G caf\x82\tend\r\n", "Title ^[[31mred"}},
        ModeCase{"Cp437Asked",
                 {"NEWS_CHARSET=CP437", "LC_ALL=C.UTF-8"},
                 {"^[[2J^[]0;owned^G caf\x82\tend\r\n"}},
        ModeCase{"Utf8",
                 {"NEWS_CHARSET=UTF-8", "LC_ALL=C"},
                 {"\xE2\x86\x90[2J\xE2\x86\x90]0;owned\xE2\x80\xA2 caf\xC3\xA9"}}),
    [](const auto& info) { return info.param.name; });

// To a pipe, as the board reads it: the DOS programs' bytes, controls included.
TEST(TerminalControlsPipe, APipeGetsTheBytesAsStored) {
  Drive drive;
  WriteNewspaper(drive, kArticles);
  RunOptions options;
  options.input_is_null = true;
  options.env = {"NEWS_CHARSET=CP437"};
  RunResult r = RunProgram(kVestril, {"R", "1"}, drive, options);
  EXPECT_NE(r.out.find(kHostile), std::string::npos) << Hex(r.out);
}

// The server's own screen clear is sent raw in code page 437 too, and
// nothing else of the run reaches the terminal as ESC.
TEST(TerminalControlsClear, TheScreenClearStaysRaw) {
  Drive drive;
  drive.Configure(3, false);
  WriteNewspaper(drive, kArticles);
  RunResult r = RunOnTerminal(kQuirax, {"L"}, drive, {"NEWS_CHARSET", "LC_ALL=C", "LANG"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 7), "\x1B[H\x1B[2J") << Hex(r.out);
  EXPECT_EQ(r.out.find('\x1B', 7), std::string::npos) << Hex(r.out);
  EXPECT_NE(r.out.find("Title ^[[31mred"), std::string::npos) << Hex(r.out);
}

}  // namespace
