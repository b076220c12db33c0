// A NEWS.NEW longer than one batch of the intake (10,240 messages): the
// messages of a later batch are judged against the stores with the earlier
// batches' filings in them, and against the deny list, as one
// message-by-message intake judges them.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;

TEST_F(IntakeTest, LaterBatchesSeeTheEarlierBatchesFilings) {
  constexpr int kMessages = 10240 + 2;
  drive_.Configure(255, true);
  drive_.Write("CallSign.NOT", "N0BAD\r\n");
  std::string incoming;
  std::string expected = kBanner + kNoWaiting + kFound;
  int filed = 0;
  for (int i = 0; i < kMessages; ++i) {
    // The first message of the second batch repeats the last of the first
    // (which waits, its record held back until the batch's end writes it);
    // the second is refused by the deny list.
    const bool repeat = i == 10240;
    const bool refused = i == 10241;
    const std::string author = refused ? "N0BAD" : "K1ABC";
    const std::string title = "T" + std::to_string(repeat ? 10239 : i);
    incoming += IncomingMessage(author, title, "261221", "b\r\n");
    expected += News(title, author + " ");
    if (repeat) {
      expected += "The article is exist.\r\n";
    } else if (refused) {
      expected += "Not valid callsign.\r\n";
    } else {
      expected += filed < 255 ? "Accept.\r\n" : "Accepted article bat waiting (Full newpaper).\r\n";
      ++filed;
    }
  }
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == expected) << "the output differs from the message-by-message intake's";
  EXPECT_EQ(drive_.Read("NEWS.DT1").size(), 255u * 102u);
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), size_t(filed - 255) * 102u);
  ExpectConsumed();
}

}  // namespace
