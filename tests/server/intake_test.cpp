// The batch job's intake of NEWS.NEW, run as the real quirax on temporary
// drives: console bytes and the resulting index and text files byte for byte,
// the newspaper filling up in the middle of an intake, and whole message files
// as the board leaves them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

const std::string kBody1 = "Field Day starts Saturday at 1800 UTC.\r\n\r\n73 de Tom\r\n";
const std::string kBody2 = "The node DB0HW is QRV on 144.925 MHz.\r\nVy 73 de J\x81rgen\r\n";

TEST_F(IntakeTest, TwoMessagesWithRoomForBothGoToTheNewspaperInTheirOrder) {
  drive_.Configure(10, true);
  Newspaper({kOld1, kOld2, kOld3});
  drive_.Write("NEWS.NEW",
               IncomingMessage("N0USR", "Field Day at the club station", "261221", kBody1) +
                   BoardMessage("SB NEWS @ ALL < DL1ABC $2231_DB0XYZ",
                                "New 2 m packet node on the Hohe Warte", "261222", kBody2));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound +
                            News("Field Day at the club station", "N0USR ") + "Accept.\r\n" +
                            News("New 2 m packet node on the Hohe Warte", "DL1ABC") +
                            "Accept.\r\n"));
  ExpectNewspaper({kOld1, kOld2, kOld3,
                   Filed("N0USR ", "261221", "Field Day at the club station", kBody1),
                   Filed("DL1ABC", "261222", "New 2 m packet node on the Hohe Warte", kBody2)});
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
  ExpectConsumed();
}

TEST_F(IntakeTest, WithRoomForOneTheSecondWaits) {
  drive_.Configure(4, true);
  Newspaper({kOld1, kOld2, kOld3});
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", kBody1) +
                               IncomingMessage("G4XYZ", "Second", "261222", kBody2));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + News("First", "N0USR ") +
                            "Accept.\r\n" + News("Second", "G4XYZ ") +
                            "Accepted article bat waiting (Full newpaper).\r\n"));
  ExpectNewspaper({kOld1, kOld2, kOld3, Filed("N0USR ", "261221", "First", kBody1)});
  ExpectWaiting({Filed("G4XYZ ", "261222", "Second", kBody2)});
  ExpectConsumed();
}

TEST_F(IntakeTest, WithVerboseOffOnlyTheNewsLinesAreWritten) {
  drive_.Configure(4, false);
  Newspaper({kOld1, kOld2, kOld3});
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", kBody1) +
                               IncomingMessage("G4XYZ", "Second", "261222", kBody2));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  ExpectWaiting({Filed("G4XYZ ", "261222", "Second", kBody2)});
  ExpectConsumed();
}

// The newspaper fills in the course of one intake; refused articles take no
// room. With no NEWS.TX1 the first article goes to the newspaper whatever
// NumOfNews says, 0 included.
struct FillCase {
  const char* name;
  int num_of_news;
  int to_newspaper;  // of the four messages (the third is a duplicate of the first)
};

class IntakeNewspaperFills : public IntakeTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(IntakeNewspaperFills, InTheMiddleOfAnIntake) {
  drive_.Configure(GetParam().num_of_news, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0AAA", "One", "261221", "a\r\n") +
                               IncomingMessage("N0BBB", "Two", "261221", "b\r\n") +
                               IncomingMessage("N0AAA", "One", "261221", "a again\r\n") +
                               IncomingMessage("N0CCC", "Three", "261221", "c\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> filed = {Filed("N0AAA ", "261221", "One", "a\r\n"),
                                      Filed("N0BBB ", "261221", "Two", "b\r\n"),
                                      Filed("N0CCC ", "261221", "Three", "c\r\n")};
  const int n = GetParam().to_newspaper;
  ExpectNewspaper(std::vector<Article>(filed.begin(), filed.begin() + n));
  if (n < 3) {
    ExpectWaiting(std::vector<Article>(filed.begin() + n, filed.end()));
  } else {
    EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX2"));
  }
  ExpectConsumed();
}

INSTANTIATE_TEST_SUITE_P(Cases, IntakeNewspaperFills,
                         ::testing::Values(FillCase{"Zero", 0, 1}, FillCase{"One", 1, 1},
                                           FillCase{"Two", 2, 2}, FillCase{"Ten", 10, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, ARefusedFileIsReportedWhateverVerboseSays) {
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", "SB NEWS < N0USR $1\r\nT\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n" +
                               kGood2);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + kWrong));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  ExpectConsumed();
}

TEST_F(IntakeTest, AFileThatDoesNotBeginWithAHeaderTakesTheEmptyLineAsHeader) {
  drive_.Write("CallSign.NOT", "N9BAD\r\n");
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", "\r\n" + kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("SB NEWS < N0USR $1_N0BBS", "")));
  ExpectNewspaper({Filed("", "rst", "SB NEWS < N0USR $1_N0BBS", "one\r\n")});
  ExpectConsumed();
}

TEST_F(IntakeTest, ABlankLineBetweenMessagesIsTheNextHeaderLine) {
  drive_.Configure(10, false);  // the empty deny list refuses the empty author
  drive_.Write("NEWS.NEW", kGood1 + "\r\n" + kGood2);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") +
                            News("SB NEWS < G4XYZ $1_N0BBS", "")));
  ExpectNewspaper(Today1());
  ExpectConsumed();
}

TEST_F(IntakeTest, TheBoardsLowerCaseNamesAreFound) {
  drive_.Configure(10, false);
  drive_.Write("news.new", kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
  ExpectNewspaper(Today1());
  EXPECT_FALSE(drive_.Exists("news.new"));
}

TEST_F(IntakeTest, WithoutNewsNewNothingIsTouched) {
  drive_.Configure(0, true);
  Newspaper({kOld1});
  auto before = Snapshot();
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "\r\nCheck file NEWS.NEW : Not found.\r\n"));
  EXPECT_EQ(Snapshot(), before);
}

// The bundled sample drive of the demo: the board's layout, a refused call
// sign, a duplicate and a newspaper that fills up.
TEST_F(IntakeTest, TheSampleDriveFilesAsTheDemoShows) {
  for (const char* name : {"NEWS.CFG", "CallSign.NOT", "QUIRAX.HLP", "NEWS.NEW"}) {
    std::ifstream in(std::string(SOURCE_ROOT) + "/examples/drive/FBB/KORVUN/" + name,
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    drive_.Write(name, bytes.str());
  }
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::string queued = "Accepted article bat waiting (Full newpaper).\r\n";
  EXPECT_EQ(Hex(r.out),
            Hex(kBanner + kNoWaiting + kFound + News("Field Day at the club station", "N0USR ") +
                "Accept.\r\n" + News("New 2 m packet node on the Hohe Warte", "DL1ABC") +
                "Accept.\r\n" + News("CHEAP ANTENNAS - BUY NOW", "N9BAD ") +
                "Not valid callsign.\r\n" + News("Solar flux report for the week", "G4XYZ ") +
                "Accept.\r\n" + News("Field Day at the club station", "N0USR ") +
                "The article is exist.\r\n" + News("Club meeting moved to Thursday", "F6KQR ") +
                queued + News("Repeater outage on 145.250", "KC2DEF") + queued));
  EXPECT_EQ(drive_.Read("NEWS.DT1").size(), 3 * kRecordSize);
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), 2 * kRecordSize);
  ExpectConsumed();
}

// Many messages, each a few kilobytes: the filing commits in pieces. All of
// them land, in order, paired.
TEST_F(IntakeTest, AnIntakeLargerThanTheBuffersFilesEverything) {
  drive_.Configure(200, false);
  std::string incoming;
  std::vector<Article> expected;
  for (int i = 0; i < 150; ++i) {
    std::string body;
    for (int k = 0; k < 40; ++k) body += "line " + std::to_string(k) + " of article " +
                                         std::to_string(i) + " -[@] quoted\r\n";
    const std::string title = "Article " + std::to_string(i);
    incoming += IncomingMessage("N0USR", title, "261221", body);
    std::string stored = body;
    for (size_t at = stored.find("-[@] "); at != std::string::npos;
         at = stored.find("-[@] ", at + 6))
      stored.insert(at, "-");
    expected.push_back(Filed("N0USR ", "261221", title, stored));
  }
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper(expected);
  ExpectConsumed();
}

}  // namespace
