// The sysop's words --help, -h and --version of quirax, vestril and
// newscheck: the usage or the name and version on standard output, status
// 0, and nothing else: nothing read, written, locked or cleared, no
// NEWS.CFG needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"
#include "tests/support/terminal.h"

namespace {

using ::PrintTo;

#ifdef NEWSCHECK_PATH
const char* const kNewscheck = NEWSCHECK_PATH;
#endif

struct Program {
  const char* name;
  const char* exe;
};

const std::vector<Program> kPrograms = {
    {"quirax", kQuirax}, {"vestril", kVestril},
#ifdef NEWSCHECK_PATH
    {"newscheck", kNewscheck},
#endif
};

// A store that every other run would read or change: no NEWS.CFG, an
// incoming file for the batch job, a newspaper.
void BusyStore(const Drive& drive) {
  WriteNewspaper(drive, {{"N0ONE", "261219", "First", "261219", "one\r\n"}});
  drive.Write("NEWS.NEW", IncomingMessage("N0NEW", "New", "261220", "new\r\n"));
}

std::vector<std::string> Everything(const Drive& drive) {
  std::vector<std::string> all = drive.Snapshot();
  for (const std::string& name : drive.WorkFiles()) all.push_back("work/" + name);
  return all;
}

TEST(ProgramInfo, AnswersAndTouchesNothing) {
  Drive drive;
  BusyStore(drive);
  const std::vector<std::string> before = Everything(drive);
  // A writer holds the store: a run that looked for the lock would wait.
  int held = open(drive.store().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunOptions options;
  options.input = "1\n";
  options.timeout_seconds = 20;
  for (const Program& program : kPrograms) {
    for (const char* word : {"--help", "-h", "--version"}) {
      RunResult r = RunProgram(program.exe, {word}, drive, options);
      EXPECT_EQ(r.status, 0) << program.name << " " << word;
      EXPECT_EQ(r.err, "") << program.name << " " << word;
      const std::string name = program.name;
      if (std::string(word) == "--version") {
        EXPECT_EQ(r.out, name + " " + NEWS_VERSION_TEXT + "\n");
      } else {
        EXPECT_EQ(r.out.find("Usage: " + name), 0u) << r.out;
        EXPECT_NE(r.out.find("NEWS_DRIVE"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(name + "(1)"), std::string::npos) << r.out;
        if (name != "newscheck") {
          EXPECT_NE(r.out.find("NEWS_CHARSET"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
      }
    }
  }
  close(held);
  EXPECT_EQ(Everything(drive), before);
}

// On a terminal the server clears the screen first thing of every run, but
// not for these words.
TEST(ProgramInfo, NothingIsCleared) {
  Drive drive;
  RunResult r = RunOnTerminal(kQuirax, {"--version"}, drive, {"NEWS_CHARSET"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("quirax ") + NEWS_VERSION_TEXT + "\n");
}

struct WordCase {
  const char* name;
  bool reader;
  std::vector<std::string> args;
  std::string out_after_banner;
};

class NotTheSysopsWords : public ::testing::TestWithParam<WordCase> {};

// Only a word standing alone is the sysop's; the command line is cut into
// words as the programs always cut it.
TEST_P(NotTheSysopsWords, RunAsTheyAlwaysDid) {
  const WordCase& c = GetParam();
  Drive drive;
  drive.Configure(3, false);
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram(c.reader ? kVestril : kQuirax, c.args, drive, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (c.reader ? kVestrilBanner : kQuiraxBanner) + c.out_after_banner) << Hex(r.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotTheSysopsWords,
    ::testing::Values(WordCase{"HelpWithAnotherWord", false, {"--help", "x"}, ""},
                      WordCase{"HelpInCapitals", false, {"--HELP"}, ""},
                      WordCase{"CapitalH", true, {"-H"}, ""},
                      WordCase{"VersionAfterACommand", true, {"L", "--version"},
                               "\r\nNewspaper is empty.\r\n"},
                      WordCase{"HelpAsTheNumber", true, {"R", "--help"},
                               "\r\nNumber ERROR...\r\n"}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

TEST(ProgramInfo, TheWordIsCutAsAnyOther) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram(kVestril, {" --version\t"}, drive, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("vestril ") + NEWS_VERSION_TEXT + "\n");
}

}  // namespace
