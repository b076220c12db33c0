// The reader's entry through the real program: banner and help, the command
// words, where the article number comes from and how it is tested, the
// deletion, the store lock, and a session driven like the board drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/host.h"
#include "reader/reader.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

const std::string& kBanner = kVestrilBanner;
const std::string kReadPrompt = "Write the number to read:\r\n";
const std::string kKillPrompt = "Specify the number to delete:\r\n";
const std::string kNumberError = "\r\nNumber ERROR...\r\n";
const std::string kPause = "\r\n\r\nPress any key to continue . . .\r\n";

// What the display writes for an article with these text bytes.
std::string Shown(const Article& a, const std::string& text) {
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  if (author.size() < 6) author.resize(7, ' ');
  const std::string date = a.date.substr(4, 2) + "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2);
  const std::string double_rule(78, '\xCD');
  return "\r\n" + double_rule + "\r\n" + std::string(7, '\xC4') + "(TITLE)" +
         std::string(34, '\xC4') + "(AUTHER)" + std::string(8, '\xC4') + "(DATE)" +
         std::string(8, '\xC4') + "\r\n" + title + "   " + author + "        " + date + "\r\n" +
         double_rule + "\r\n" + text + "\r\n" + std::string(30, '\xC4') + "(END TEXT NEWS)" +
         std::string(33, '\xC4') + "\r\n\r\n";
}

const std::vector<Article> kThree = {
    {"N0ONE", "261219", "First article", "261219", "one\r\n"},
    {"AB1CDE", "261220", "Second article", "261220", "two\r\nlines\r\n"},
    {"N0THR", "261221", "Third article", "261221", "three\r\n"},
};
const std::vector<Article> kWaiting = {
    {"N0WAI", "261222", "Waiting one", "261222", "wait 1\r\n"},
    {"N0WAJ", "261223", "Waiting two", "261223", "wait 2\r\n"},
};

// The whole store directory and the work directory, for "nothing changed".
std::vector<std::string> Snapshot(const Drive& drive) {
  std::vector<std::string> all;
  for (const std::string& name : drive.StoreFiles()) all.push_back(name + "=" + drive.Read(name));
  for (const std::string& name : drive.WorkFiles()) all.push_back("work/" + name);
  return all;
}

bool IsFatalLine(const std::string& text, const std::string& number) {
  const std::string head = "Runtime error " + number + " at ";
  if (text.size() != head.size() + 12 || text.compare(0, head.size(), head) != 0) return false;
  const std::string place = text.substr(head.size(), 9);
  for (size_t i = 0; i < 9; ++i) {
    unsigned char c = static_cast<unsigned char>(place[i]);
    if (i == 4 ? c != ':' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
  }
  return text.substr(head.size() + 9) == ".\r\n";
}

// ---------------------------------------------------------------------------
// Banner and command words.

TEST(ReaderEntry, BannerAloneForNoOrOtherWords) {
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
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  author.resize(6, ' ');
  std::string digits = std::to_string(number);
  std::string filler = number < 10 ? "     \xB3 " : "    \xB3 ";
  return "\xB3 " + digits + filler + title + " \xB3 " + author + " \xB3 " + a.date.substr(4, 2) +
         "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2) + " \xB3\r\n";
}

std::string Border(char left, char junction, char right) {
  return left + std::string(7, '\xCD') + junction + std::string(48, '\xCD') + junction +
         std::string(8, '\xCD') + junction + std::string(10, '\xCD') + right + "\r\n";
}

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
  for (int count : {18, 19, 41}) {
    std::vector<Article> articles;
    for (int i = 0; i < count; ++i)
      articles.push_back({"N0A", "261201", "Title " + std::to_string(i + 1), "261201", "b\r\n"});
    Drive drive;
    WriteNewspaper(drive, articles);
    RunOptions options;
    options.input = "kk";
    RunResult r = RunProgram(kVestril, {"L"}, drive, options);
    std::string expected = Table(articles, count >= 19 ? 19 : 0);
    if (count >= 41) {
      const std::string after41 = Row(41, articles[40]);
      expected.insert(expected.find(after41) + after41.size(), "Press any key to continue . . .\r\n");
    }
    EXPECT_EQ(r.out, kBanner + expected) << count << Hex(r.out);
  }
}

// ---------------------------------------------------------------------------
// The article number: from the second word, or typed at the prompt.

struct NumberCase {
  std::vector<std::string> words;  // after the command word
  int shown;                       // article shown, 0 for "Number ERROR..."
};

TEST(ReaderNumber, FromTheCommandLine) {
  const NumberCase cases[] = {
      {{"2"}, 2},         {{" 2"}, 2},       {{"$2"}, 2},        {{"+3"}, 3},
      {{"65538"}, 2},     {{"1", ""}, 1},    {{"0"}, 0},         {{"-1"}, 0},
      {{"4"}, 0},         {{"2x"}, 0},       {{"abc"}, 0},       {{"2 "}, 2},
      {{"70000"}, 0},     {{"$FFFFFFFF"}, 0}, {{"2", "x"}, 0},
  };
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  for (const NumberCase& c : cases) {
    std::vector<std::string> args = {"R"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = RunProgram(kVestril, args, drive);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    const std::string expected =
        c.shown == 0 ? kNumberError : Shown(kThree[size_t(c.shown - 1)], kThree[size_t(c.shown - 1)].body);
    EXPECT_EQ(r.out, kBanner + expected) << testing::PrintToString(args) << Hex(r.out);

    // KILL takes its number the same way; a refused one changes nothing.
    if (c.shown == 0) {
      args[0] = "K";
      r = RunProgram(kVestril, args, drive);
      EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
      EXPECT_EQ(r.out, kBanner + kNumberError) << testing::PrintToString(args);
      EXPECT_EQ(Snapshot(drive), before) << testing::PrintToString(args);
    }
  }
}

struct TypedCase {
  std::string input;
  int shown;  // 0 for "Number ERROR..."
};

TEST(ReaderNumber, TypedAtThePrompt) {
  const TypedCase cases[] = {
      {"2\r\n", 2},       {"2\n", 2},          {"  2  \r\n", 2},    {"\r\n\n\r\n3\r\n", 3},
      {"2 3\r\n", 2},     {"$1\r\n", 1},       {"65537\n", 1},      {"", 0},
      {"\r\n\r\n", 0},    {"4\r\n", 0},        {"0\r\n", 0},        {"-1\r\n", 0},
      {"\x1A" "2\r\n", 0},
  };
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  for (const TypedCase& c : cases) {
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, {"R"}, drive, options);
    EXPECT_EQ(r.status, 0) << Hex(c.input);
    const std::string expected =
        c.shown == 0 ? kNumberError : Shown(kThree[size_t(c.shown - 1)], kThree[size_t(c.shown - 1)].body);
    EXPECT_EQ(r.out, kBanner + kReadPrompt + expected) << Hex(c.input) << Hex(r.out);
    if (c.shown == 0) {
      r = RunProgram(kVestril, {"k"}, drive, options);
      EXPECT_EQ(r.out, kBanner + kKillPrompt + kNumberError) << Hex(c.input);
      EXPECT_EQ(Snapshot(drive), before) << Hex(c.input);
    }
  }
}

TEST(ReaderNumber, TextThatIsNoNumberStopsWith106) {
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  const struct {
    const char* word;
    std::string prompt;
  } commands[] = {{"R", kReadPrompt}, {"K", kKillPrompt}};
  for (const auto& command : commands) {
    for (const char* typed : {"12x\r\n", "abc\n", "2-\r\n"}) {
      SCOPED_TRACE(std::string(command.word) + ", typed " + Hex(typed));
      RunOptions options;
      options.input = typed;
      RunResult r = RunProgram(kVestril, {command.word}, drive, options);
      EXPECT_EQ(r.status, 106) << command.word << " " << typed;
      const std::string head = kBanner + command.prompt;
      ASSERT_EQ(r.out.substr(0, head.size()), head);
      EXPECT_TRUE(IsFatalLine(r.out.substr(head.size()), "106")) << Hex(r.out.substr(head.size()));
    }
  }
  EXPECT_EQ(Snapshot(drive), before);
}

TEST(ReaderNumber, WithoutANewspaperEveryNumberFails) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string prompt;
  } cases[] = {
      {{"R", "1"}, "", ""},
      {{"K", "1"}, "", ""},
      {{"R"}, "1\r\n", kReadPrompt},
      {{"K"}, "1\r\n", kKillPrompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + ", typed \"" + Hex(c.input) + "\"");
    Drive drive;
    WriteWaitingList(drive, kWaiting);
    const std::vector<std::string> before = Snapshot(drive);
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, c.args, drive, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.prompt + kNumberError) << testing::PrintToString(c.args);
    EXPECT_EQ(Snapshot(drive), before);
  }
}

// ---------------------------------------------------------------------------
// Deletion through the reader: the newspaper loses the article, the waiting
// list is not looked at, nothing moves up from it.

TEST(ReaderKill, DeletesAndLeavesTheWaitingListAlone) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string prompt;
    int number;
  } cases[] = {
      {{"K", "2"}, "", "", 2},
      {{"kill"}, "1\r\n", kKillPrompt, 1},
      {{"k", "3"}, "", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + ", typed \"" + Hex(c.input) + "\"");
    Drive drive;
    drive.Configure(10, true);  // room for promotion, which the reader never does
    WriteNewspaper(drive, kThree);
    WriteWaitingList(drive, kWaiting);
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, c.args, drive, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.prompt + "\r\nOK deleting message " + std::to_string(c.number) +
                         "\r\n")
        << Hex(r.out);
    std::vector<Article> kept = kThree;
    kept.erase(kept.begin() + (c.number - 1));
    EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes(kept)) << c.number;
    EXPECT_EQ(Hex(drive.Read("NEWS.TX1")), Hex(TextBytes(kept))) << c.number;
    EXPECT_EQ(drive.Read("NEWS.DT2"), IndexBytes(kWaiting));
    EXPECT_EQ(drive.Read("NEWS.TX2"), TextBytes(kWaiting));
    EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{});
  }
}

TEST(ReaderKill, TheLastArticleLeavesNoNewspaperFiles) {
  Drive drive;
  drive.Configure(10, false);
  WriteNewspaper(drive, {kThree[0]});
  WriteWaitingList(drive, kWaiting);
  RunResult r = RunProgram(kVestril, {"K", "1"}, drive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + "\r\nOK deleting message 1\r\n");
  EXPECT_EQ(drive.StoreFiles(),
            (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "NEWS.DT2", "NEWS.TX2"}));
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{});
  // The reader then sees an empty newspaper.
  EXPECT_EQ(RunProgram(kVestril, {"R", "1"}, drive).out, kBanner + kNumberError);
}

// ---------------------------------------------------------------------------
// The store lock: shared for LIST and READ, exclusive for KILL, taken after
// the number is obtained. A run that finds it taken waits, then stops with 32.

TEST(ReaderLock, WaitsForConflictingRunsThenStopsWith32) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    int held;  // LOCK_SH or LOCK_EX, held by another run
    std::string shown;  // what follows the banner before the fatal line, or the whole rest
    int status;
  } cases[] = {
      {{"R", "1"}, "", LOCK_EX, "", 32},
      {{"L"}, "", LOCK_EX, "", 32},
      {{"K", "1"}, "", LOCK_SH, "", 32},
      {{"K", "1"}, "", LOCK_EX, "", 32},
      // The number is typed before the lock is sought.
      {{"R"}, "1\r\n", LOCK_EX, kReadPrompt, 32},
      {{"K"}, "1\r\n", LOCK_SH, kKillPrompt, 32},
      // Readers share.
      {{"R", "1"}, "", LOCK_SH, Shown(kThree[0], kThree[0].body), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + ", typed \"" + Hex(c.input) + "\"" +
                 (c.held == LOCK_EX ? " against a writer" : " against a reader"));
    Drive drive;
    WriteNewspaper(drive, kThree);
    const std::vector<std::string> before = Snapshot(drive);
    int fd = open(drive.store().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.held), 0);
    RunOptions options;
    options.input = c.input;
    // A minute passes in a few polls.
    RunResult r = RunEntry(VestrilMain, c.args, drive, options, [] {
      host.time = [](time_t* t) -> time_t {
        static time_t now = 1000;
        now += 20;
        if (t != nullptr) *t = now;
        return now;
      };
    });
    close(fd);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    const std::string head = kBanner + c.shown;
    ASSERT_EQ(r.out.substr(0, head.size()), head) << Hex(r.out);
    if (c.status == 32)
      EXPECT_TRUE(IsFatalLine(r.out.substr(head.size()), "032")) << Hex(r.out);
    else
      EXPECT_EQ(r.out, head);
    EXPECT_EQ(Snapshot(drive), before);
  }
}

// ---------------------------------------------------------------------------
// A board-like session: standard input is a pipe that answers the prompt and
// then the pauses, one byte each.

TEST(ReaderSession, PipeAnswersThePromptAndThePauses) {
  Drive drive;
  Article longer = {"N0LNG", "261224", "A long one", "261224", std::string(1000, 'z')};
  std::vector<Article> articles = kThree;
  articles.push_back(longer);
  WriteNewspaper(drive, articles);
  const std::string paged = std::string(450, 'z') + kPause + std::string(449, 'z') + kPause +
                            std::string(101, 'z');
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
