// The reader's deletion of an article.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reader/reader_fixture.h"

namespace {

using namespace reader_test;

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

}  // namespace
