// MaxWaiting in NEWS.CFG: an incoming article that would wait while that
// many articles wait already is not filed; its news line is written as for
// any message, and with Verbose on the result is "Waiting list full.". Off
// unless named; the newspaper's own filings are not bounded by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;

const std::string kFull = "Waiting list full.\r\n";
const std::string kQueued = "Accepted article bat waiting (Full newpaper).\r\n";

const Article kWait1 = {"N0WA1 ", "261201", "Waiting one", "261201", "w1\r\n"};
const Article kWait2 = {"N0WA2 ", "261201", "Waiting two", "261201", "w2\r\n"};

class MaxWaitingTest : public IntakeTest {
 protected:
  void Settings(const std::string& more, int num_of_news = 1, bool verbose = true) {
    drive_.Write("NEWS.CFG", Crlf("NumOfNews=" + std::to_string(num_of_news) +
                                  (verbose ? "\nVerbose=ON\n" : "\n") + more));
    drive_.Write("CallSign.NOT", "");
  }
  std::string Incoming() {
    return kGood1 + kGood2 + IncomingMessage("N0THR", "Third", "261223", "three\r\n");
  }
  Article Filed(const std::string& author, const std::string& title, const std::string& date,
                const std::string& body) {
    return intake_test::Filed(author, date, title, body);
  }
};

struct LimitCase {
  std::string name;
  std::string setting;  // the MaxWaiting line, or none
  int already_waiting;
  int filed;  // of the three incoming articles, how many wait
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class MaxWaitingLimit : public MaxWaitingTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MaxWaitingLimit, FilesUpToTheLimit) {
  const LimitCase& c = GetParam();
  Settings(c.setting);
  Newspaper({kOld1});  // full: every incoming article would wait
  std::vector<Article> waiting;
  if (c.already_waiting >= 1) waiting.push_back(kWait1);
  if (c.already_waiting >= 2) waiting.push_back(kWait2);
  if (!waiting.empty()) Waiting(waiting);
  drive_.Write("NEWS.NEW", Incoming());
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> incoming = {Filed("N0USR ", "First", "261221", "one\r\n"),
                                         Filed("G4XYZ ", "Second", "261222", "two\r\n"),
                                         Filed("N0THR ", "Third", "261223", "three\r\n")};
  std::string lines = kBanner + kFound;  // a full newspaper: no promotion looks
  for (int i = 0; i < 3; ++i) {
    lines += News(incoming[size_t(i)].title, incoming[size_t(i)].author);
    lines += i < c.filed ? kQueued : kFull;
  }
  EXPECT_EQ(Hex(r.out), Hex(lines));
  for (int i = 0; i < c.filed; ++i) waiting.push_back(incoming[size_t(i)]);
  if (waiting.empty()) {
    EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
  } else {
    ExpectWaiting(waiting);
  }
  ExpectNewspaper({kOld1});
  ExpectConsumed();
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxWaitingLimit,
                         ::testing::Values(LimitCase{"Off", "", 2, 3},
                                           LimitCase{"Zero", "MaxWaiting=0\n", 2, 3},
                                           LimitCase{"RoomForOne", "MaxWaiting=3\n", 2, 1},
                                           LimitCase{"ReachedAlready", "MaxWaiting=2\n", 2, 0},
                                           LimitCase{"PassedAlready", "MaxWaiting=1\n", 2, 0},
                                           LimitCase{"EmptyList", "MaxWaiting=2\n", 0, 2},
                                           LimitCase{"CaseBlind", "maxwaiting=3\n", 1, 2}),
                         [](const auto& info) { return info.param.name; });

// The newspaper's places are not bounded by it: articles that find room
// there are filed, and only those that would wait count.
TEST_F(MaxWaitingTest, OnlyWhatWouldWaitIsBounded) {
  Settings("MaxWaiting=1\n", 2);
  drive_.Write("NEWS.NEW", Incoming());
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + News("First", "N0USR ") +
                            "Accept.\r\n" + News("Second", "G4XYZ ") + "Accept.\r\n" +
                            News("Third", "N0THR ") + kQueued));
  // A second intake finds the one waiting and refuses the next.
  drive_.Write("NEWS.NEW", IncomingMessage("N0FOU", "Fourth", "261224", "four\r\n"));
  r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kFound + News("Fourth", "N0FOU ") + kFull));
  ExpectWaiting({Filed("N0THR ", "Third", "261223", "three\r\n")});
}

// Without Verbose only the news line is written, as for every result.
TEST_F(MaxWaitingTest, QuietWithoutVerbose) {
  Settings("MaxWaiting=1\n", 1, false);
  Newspaper({kOld1});
  Waiting({kWait1});
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
  ExpectWaiting({kWait1});
  ExpectConsumed();
}

}  // namespace
