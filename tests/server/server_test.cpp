// The server's entry: the banner, the help file, the dispatch on the first
// word, and the settings of NEWS.CFG, every rule of its table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

// Cases print by their names.
using ::PrintTo;

const std::string& kBanner = kQuiraxBanner;

// Shared by the tests that start the whole program with RunProgram. The settings tests call
// RunEntry without it and so run with the default options.
RunOptions NullInput() {
  RunOptions options;
  options.input_is_null = true;
  return options;
}

// Gives one string for each store file, its name and its bytes in hex, and one for each work file,
// its name alone. Comparing two snapshots therefore shows a store file that was added, removed or
// altered and a work file that was left behind, but not a work file whose contents alone changed.
std::vector<std::string> Snapshot(const Drive& drive) {
  std::vector<std::string> all;
  for (const std::string& name : drive.StoreFiles())
    all.push_back(name + "=" + Hex(drive.Read(name)));
  for (const std::string& name : drive.WorkFiles()) all.push_back("work/" + name);
  return all;
}

// A case of command words is named by them: {"KI", "1"} is KI_1, a "?" is
// Query and a "/" Slash; no words at all is NoWords.
std::string WordsName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
  // GoogleTest accepts only letters, digits and underscores in these names and wants each name
  // once in its suite. So {"/?"} becomes SlashQuery and {"K", "1"} becomes K_1. Any other
  // character turns into an underscore, which means that two new cases differing just in
  // punctuation could collide.
  std::string name;
  for (const std::string& word : info.param) {
    if (!name.empty()) name += "_";
    for (char c : word) {
      if (c == '?')
        name += "Query";
      else if (c == '/')
        name += "Slash";
      else if (std::isalnum(static_cast<unsigned char>(c)))
        name += c;
      else
        name += "_";
    }
  }
  // The batch job's case has an empty word list, and GoogleTest refuses an empty name.
  return name.empty() ? "NoWords" : name;
}

// ---------------------------------------------------------------------------
// The help file and the words that do nothing.

struct HelpCase {
  const char* name;
  std::string help;  // "<none>": no help file; "<dir>": a directory of that name
  // What must follow the banner, line ends included, compared byte for byte.
  std::string typed;
};

class ServerHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ServerHelp, TypesTheHelpFileAfterTheBanner) {
  Drive drive;
  // Even "?" needs the settings: without NEWS.CFG the run stops before it types the help, as
  // ServerWithoutConfig expects below.
  drive.Configure(10, true);
  const HelpCase& c = GetParam();
  if (c.help == "<dir>")
    mkdir(drive.PathOf("QUIRAX.HLP").c_str(), 0755);
  else if (c.help != "<none>")
    drive.Write("quirax.hlp", c.help);
  RunResult r = RunProgram(kQuirax, {"?"}, drive, NullInput());
  // This holds for the cases without a help file too: the message goes to the console and the exit
  // status stays 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + c.typed));
}

// Of the 300 letters in LongLineKeeps255 the last 45 are dropped, not typed as a second line, and
// "end" still starts a line of its own. The byte 1A ends the text without an extra empty line,
// while an empty file gives one. When editing that case, mind that a hex escape takes in every hex
// digit after it: "\x1Atwo" works because t is none, but a word starting with a to f would be
// swallowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerHelp,
    ::testing::Values(
        HelpCase{"Lines", "QUIRAX ?\r\n  types this help.\r\n",
                 "QUIRAX ?\r\n  types this help.\r\n"},
        HelpCase{"LastLineWithoutLineEnd", "one\r\ntwo", "one\r\ntwo\r\n"},
        HelpCase{"EmptyFileIsOneEmptyLine", "", "\r\n"},
        HelpCase{"LongLineKeeps255", std::string(300, 'h') + "\r\nend\r\n",
                 std::string(255, 'h') + "\r\nend\r\n"},
        HelpCase{"EndOfFileByteEndsIt", "one\r\n\x1Atwo\r\n", "one\r\n"},
        HelpCase{"CodePage437Unchanged", "\xDA\xC4\xBF \x81\r\n", "\xDA\xC4\xBF \x81\r\n"},
        HelpCase{"Missing", "<none>", "Help not found.\r\n"},
        HelpCase{"ADirectoryIsMissing", "<dir>", "Help not found.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Words that name no command: the banner, the settings, nothing else; no
// file changes, NEWS.NEW is not taken in.
class ServerOtherWords : public ::testing::TestWithParam<std::vector<std::string>> {};

// The waiting NEWS.NEW and the help file give a wrongly dispatched word something to act on, so
// that a batch run or a help listing would show in the output or in the snapshot.
TEST_P(ServerOtherWords, DoNothingBeyondTheStartUp) {
  Drive drive;
  drive.Configure(10, true);
  drive.Write("QUIRAX.HLP", "help\r\n");
  drive.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261221", "b\r\n"));
  // Taken after the last write of the set-up, so that any difference found later comes from the
  // run.
  auto before = Snapshot(drive);
  RunResult r = RunProgram(kQuirax, GetParam(), drive, NullInput());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner));
  EXPECT_EQ(Snapshot(drive), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerOtherWords,
                         ::testing::Values(std::vector<std::string>{"HELP"},
                                           std::vector<std::string>{"/?"},
                                           std::vector<std::string>{"NEWS"},
                                           std::vector<std::string>{"??"},
                                           std::vector<std::string>{"LISTE"},
                                           std::vector<std::string>{"KI", "1"}),
                         WordsName);

// ---------------------------------------------------------------------------
// A missing NEWS.CFG stops every run after the banner, before its command.

class ServerWithoutConfig : public ::testing::TestWithParam<std::vector<std::string>> {};

// Every command in the list finds its material: a help file to type, an article to list or delete,
// a message to take in. Unchanged files and no further output thus show that the stop comes before
// the dispatch.
TEST_P(ServerWithoutConfig, StopsAfterTheBanner) {
  Drive drive;
  drive.Write("CallSign.NOT", "");
  drive.Write("QUIRAX.HLP", "help\r\n");
  WriteNewspaper(drive, {{"N0OLD ", "261101", "Old", "261101", "old\r\n"}});
  drive.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261221", "b\r\n"));
  auto before = Snapshot(drive);
  RunResult r = RunProgram(kQuirax, GetParam(), drive, NullInput());
  EXPECT_EQ(r.status, 0);
  // The path and the message stand together with no blank between them, and the exact comparison
  // keeps it so. The exit status is 0 even though the run was cut short.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "\\FBB\\KORVUN\\NEWS.CFGNot found.\r\n"));
  EXPECT_EQ(Snapshot(drive), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerWithoutConfig,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"?"},
                                           std::vector<std::string>{"L"},
                                           std::vector<std::string>{"K", "1"},
                                           std::vector<std::string>{"NEWS"}),
                         WordsName);

// ---------------------------------------------------------------------------
// The settings: LoadNewsConfig in a forked entry that writes what it loaded.

int ShowConfigEntry(int argc, char** argv) {
  // StartProgram comes first, then the loading, then one line such as "20 off". The blank belongs
  // to the second piece, and SayLine supplies the line end. The function has no return statement
  // and ends through StopProgram.
  StartProgram(argc, argv);
  LoadNewsConfig();
  SayNumber(news_config.num_of_news);
  SayLine(news_config.verbose ? " on" : " off");
  StopProgram(0);
}

struct ConfigCase {
  const char* name;
  std::string file;
  std::string loaded;  // "NumOfNews Verbose"
};

class ServerConfig : public ::testing::TestWithParam<ConfigCase> {};

// The number is kept in eight bits: 300 loads as 300 - 256 = 44, 256 as 0 and -1 as 255. A value
// that is no number gives 0. In LineCutAtEighty the key and its equals sign take 10 characters and
// the zeros 69, so the 1 is the 80th and the 2 is cut off, which leaves 1. A later Verbose line
// with any value but ON switches an earlier ON off again.
TEST_P(ServerConfig, FollowsTheLinesOfNewsCfg) {
  Drive drive;
  drive.Write("news.cfg", GetParam().file);
  RunResult r = RunEntry(ShowConfigEntry, {}, drive);
  EXPECT_EQ(r.status, 0);
  // The whole output is compared, so neither the start-up nor the loading may write anything of
  // its own, not even the banner.
  EXPECT_EQ(r.out, GetParam().loaded + "\r\n");
}

// "NumOfNews=7" in front shows a line that changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerConfig,
    ::testing::Values(
        ConfigCase{"Plain", "NumOfNews=20\r\n", "20 off"},
        ConfigCase{"KeyInAnyCase", "numofnews=20\r\n", "20 off"},
        ConfigCase{"LeadingBlankOfTheValue", "NumOfNews= 20\r\n", "20 off"},
        ConfigCase{"TrailingBlankIsNoNumber", "NumOfNews=20 \r\n", "0 off"},
        ConfigCase{"LowEightBits", "NumOfNews=300\r\n", "44 off"},
        ConfigCase{"PrefixMatch", "NumOfNewsPaper=12\r\n", "12 off"},
        ConfigCase{"HashComment", "NumOfNews=7\r\n#NumOfNews=20\r\n", "7 off"},
        ConfigCase{"SemicolonComment", "NumOfNews=7\r\n;NumOfNews=20\r\n", "7 off"},
        ConfigCase{"LeadingBlankBelongsToNoKey", "NumOfNews=7\r\n NumOfNews=20\r\n", "7 off"},
        ConfigCase{"VerboseOn", "Verbose=ON\r\n", "0 on"},
        ConfigCase{"VerboseOnInLowerCase", "verbose=on\r\n", "0 on"},
        ConfigCase{"VerboseOff", "Verbose=OFF\r\n", "0 off"},
        ConfigCase{"VerboseLastLineWins", "Verbose=ON\r\nVerbose=OFF\r\n", "0 off"},
        ConfigCase{"VerboseBlankBeforeTheValue", "Verbose = ON\r\n", "0 off"},
        ConfigCase{"VerboseLastLineWinsEvenWhenItIsNeither", "Verbose=ON\r\nVerbose = ON\r\n",
                   "0 off"},
        ConfigCase{"VerboseYes", "Verbose=YES\r\n", "0 off"},
        ConfigCase{"LastNumberWins", "NumOfNews=5\r\nVerbose=ON\r\nNumOfNews=9\r\n", "9 on"},
        ConfigCase{"Letters", "NumOfNews=abc\r\n", "0 off"},
        ConfigCase{"NothingAfterTheEquals", "NumOfNews=\r\n", "0 off"},
        ConfigCase{"NoEqualsGivesTheWholeLine", "NumOfNews\r\nVerboseON\r\n", "0 off"},
        ConfigCase{"MinusOne", "NumOfNews=-1\r\n", "255 off"},
        ConfigCase{"TwoFiftySix", "NumOfNews=256\r\n", "0 off"},
        ConfigCase{"Hexadecimal", "NumOfNews=$0A\r\n", "10 off"},
        ConfigCase{"NoNumOfNewsLine", "Verbose=ON\r\n", "0 on"},
        ConfigCase{"EmptyFile", "", "0 off"},
        ConfigCase{"LineCutAtEighty", "NumOfNews=" + std::string(69, '0') + "12\r\n", "1 off"},
        ConfigCase{"CommentsAndEmptyLinesBetween",
                   "# settings\r\n\r\nVerbose=on\r\n; size\r\n\r\nNumOfNews=3\r\nOther=1\r\n",
                   "3 on"},
        ConfigCase{"LastLineWithoutLineEnd", "NumOfNews=4\r\nVerbose=ON", "4 on"},
        // Sysops edit the file on Linux: a lone LF ends a line as a CR does.
        ConfigCase{"LfOnlyLines", "NumOfNews=5\nVerbose=ON\n", "5 on"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings seen from outside: Verbose writes the batch job's progress,
// and NumOfNews decides whether the promotion runs at all.
struct BatchConfigCase {
  const char* name;
  std::string file;
  int articles;  // in the newspaper
  // What follows the banner; empty when Verbose is off, although the batch job runs all the same.
  std::string console;
};

class ServerBatchSettings : public ::testing::TestWithParam<BatchConfigCase> {};

TEST_P(ServerBatchSettings, ShapeTheBatchJobsProgressLines) {
  Drive drive;
  drive.Write("NEWS.CFG", GetParam().file);
  std::vector<Article> articles;
  for (int i = 0; i < GetParam().articles; ++i)
    articles.push_back({"N0OLD ", "261101", "Old " + std::to_string(i), "261101", "old\r\n"});
  // With a count of 0 no newspaper is written at all, so those cases run without its files.
  if (!articles.empty()) {
    WriteNewspaper(drive, articles);
  }
  RunResult r = RunProgram(kQuirax, {}, drive, NullInput());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + GetParam().console));
}

// The first line comes from the promotion and appears only when the newspaper has room; the second
// comes from the intake and appears in every verbose run here. Both say "Not found" because no
// case writes a waiting list or NEWS.NEW.
const std::string kDt2 = "\r\nCheck file NEWS.DT2 : Not found.\r\n";
const std::string kNew = "\r\nCheck file NEWS.NEW : Not found.\r\n";

// Room means fewer articles than NumOfNews. With 2 articles a limit of 3 lets the promotion look
// for NEWS.DT2, while limits of 2 and 1 skip it. A limit of 0 skips it even without a newspaper,
// because 0 is not less than 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerBatchSettings,
    ::testing::Values(
        BatchConfigCase{"VerboseOff", "NumOfNews=10\r\nVerbose=OFF\r\n", 0, ""},
        BatchConfigCase{"NoVerboseLine", "NumOfNews=10\r\n", 0, ""},
        BatchConfigCase{"RoomAndNoNewspaper", "NumOfNews=10\r\nVerbose=ON\r\n", 0, kDt2 + kNew},
        BatchConfigCase{"Room", "NumOfNews=3\r\nVerbose=ON\r\n", 2, kDt2 + kNew},
        BatchConfigCase{"Full", "NumOfNews=2\r\nVerbose=ON\r\n", 2, kNew},
        BatchConfigCase{"Overfull", "NumOfNews=1\r\nVerbose=ON\r\n", 2, kNew},
        BatchConfigCase{"ZeroNeverHasRoom", "NumOfNews=0\r\nVerbose=ON\r\n", 0, kNew}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
