// Bulletins that boards forward to each other: each board puts its own R:
// line on top, so the origin's is the header's last. The intake dates an
// article by that line, whatever day it reached this board, and so finds a
// copy that arrives again (by another path, after midnight) a duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

// One board's R: line of the day given (YYMMDD).
std::string RoutingLine(const std::string& date, char board) {
  return std::string("R:") + date + "/0412Z @:N0BB" + board + ".#TST.USA.NOAM #:102 [Testville] $:102_N0AAA";
}

// A bulletin as the last of `dates` boards filed it into NEWS.NEW: the R:
// lines of `dates` in their order, the newest on top and the origin's last.
std::string Forwarded(const std::string& author, const std::string& title,
                      const std::vector<std::string>& dates, const std::string& body) {
  std::string m = "SB NEWS @ WW < " + author + " $102_N0AAA\r\n" + title + "\r\n";
  char board = char('A' + dates.size());
  for (const std::string& date : dates) m += RoutingLine(date, --board) + "\r\n";
  m += "\r\nFrom: " + author + "@N0BBA.#TST.USA.NOAM\r\nTo  : NEWS@WW\r\n\r\n" + body + "/EX\r\n";
  return m;
}

// ---------------------------------------------------------------------------
// The date: the last of the R: lines that follow each other from the third
// line on.

struct HeadCase {
  const char* name;
  std::string head;  // the lines between the title and "From:", each with its CR LF
  std::string date;
};

class IntakeRoutingLines : public IntakeTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(IntakeRoutingLines, DateTheArticleByTheOrigin) {
  const HeadCase& c = GetParam();
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", "SB NEWS @ WW < N0USR $102_N0AAA\r\nTitle\r\n" + c.head +
                               "From: N0USR@N0BBA\r\nTo  : NEWS@WW\r\n\r\n"
                               "R:991231/2359Z @:N0BODY a body line\r\n/EX\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Title", "N0USR ")));
  ExpectNewspaper({Filed("N0USR ", c.date, "Title", "R:991231/2359Z @:N0BODY a body line\r\n")});
  ExpectConsumed();
}

const std::string kLong(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeRoutingLines,
    ::testing::Values(
        HeadCase{"OneLine", RoutingLine("261231", 'A') + "\r\n\r\n", "261231"},
        HeadCase{"TwoLinesTheSameDay",
                 RoutingLine("270104", 'B') + "\r\n" + RoutingLine("270104", 'A') + "\r\n\r\n",
                 "270104"},
        HeadCase{"TwoLinesAcrossMidnight",
                 RoutingLine("270105", 'B') + "\r\n" + RoutingLine("270104", 'A') + "\r\n\r\n",
                 "270104"},
        HeadCase{"TwoLinesAcrossTheYearsEnd",
                 RoutingLine("270101", 'B') + "\r\n" + RoutingLine("261231", 'A') + "\r\n\r\n",
                 "261231"},
        HeadCase{"FiveLinesAcrossTheYearsEnd",
                 RoutingLine("270102", 'E') + "\r\n" + RoutingLine("270101", 'D') + "\r\n" +
                     RoutingLine("270101", 'C') + "\r\n" + RoutingLine("261231", 'B') + "\r\n" +
                     RoutingLine("261231", 'A') + "\r\n\r\n",
                 "261231"},
        HeadCase{"FiveLinesBeforeMidnight",
                 "R:270103/2359Z\r\nR:270103/2358Z\r\nR:270103/2357Z\r\nR:270103/2356Z\r\n"
                 "R:270103/2355Z\r\n\r\n",
                 "270103"},
        HeadCase{"LongLinesAreReadToTheirEnd",
                 "R:270105/0001Z " + kLong + "\r\nR:270104/2359Z " + kLong + "\r\n\r\n", "270104"},
        HeadCase{"AShortLastLine", "R:270105/0001Z\r\nR:2701\r\n\r\n", "2701"},
        HeadCase{"NoEmptyLineBeforeFrom", "R:270105/0001Z\r\nR:270104/2359Z\r\n", "270104"},
        // Without R: lines, the third line dates the article whatever it is.
        HeadCase{"NoRoutingLineTakesTheThirdLine", "  270106 no routing line\r\n\r\n", "270106"},
        HeadCase{"AnEmptyThirdLineGivesNoDate", "\r\n", ""},
        HeadCase{"RoutingLinesAfterAnotherThirdLineDoNotCount",
                 "X:270106\r\nR:270105/0001Z\r\nR:270104/2359Z\r\n\r\n", "270106"},
        // The lines of a run follow each other: a later R: line, or one in
        // lower case, is no part of it.
        HeadCase{"TheRunEndsAtTheFirstOtherLine",
                 "R:270105/0001Z\r\n\r\nR:270104/2359Z\r\n", "270105"},
        HeadCase{"LowerCaseIsNoRoutingLine", "R:270105/0001Z\r\nr:270104/2359Z\r\n\r\n",
                 "270105"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lines are read one by one, as NEWS.NEW streams by: a look at the next
// line's first two bytes that meets the end of the bytes read ahead reads on.
TEST_F(IntakeTest, RoutingLinesAcrossTheEndOfTheBytesReadAhead) {
  const std::string tail = RoutingLine("270104", 'A') + "\r\n\r\nFrom: N0USR@N0BBA\r\n"
                           "To  : NEWS@WW\r\n\r\nbody\r\n/EX\r\n";
  for (int shift = -3; shift <= 2; ++shift) {
    SCOPED_TRACE(shift);
    drive_.Configure(10, false);
    // The header line is long enough that the second R: line's "R" stands
    // `shift` bytes from the first 64 KiB read.
    const std::string top = "Title\r\n" + RoutingLine("270105", 'B') + "\r\n";
    const std::string s_line = "SB NEWS @ WW < N0USR $102_N0AAA ";
    const size_t pad = size_t(64 * 1024 + shift) - s_line.size() - 2 - top.size();
    drive_.Write("NEWS.NEW", s_line + std::string(pad, '.') + "\r\n" + top + tail + kGood2);
    RunResult r = Run();
    EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Title", "N0USR ") + News("Second", "G4XYZ ")));
    ExpectNewspaper({Filed("N0USR ", "270104", "Title", "body\r\n"),
                     Filed("G4XYZ ", "261222", "Second", "two\r\n")});
    ExpectConsumed();
    drive_.Remove("NEWS.DT1");
    drive_.Remove("NEWS.TX1");
  }
}

// A run of R: lines directly followed by the "To  :" line: that line is
// still the end of the header.
TEST_F(IntakeTest, RoutingLinesRightBeforeTheAddressLine) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1 + "SB NEWS @ WW < G4XYZ $103_N0AAA\r\nBare\r\n" +
                               RoutingLine("270105", 'B') + "\r\n" + RoutingLine("270104", 'A') +
                               "\r\nTo  : NEWS@WW\r\n\r\nbare\r\n/EX\r\n");
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Bare", "G4XYZ ")));
  ExpectNewspaper({Filed("N0USR ", "261221", "First", "one\r\n"),
                   Filed("G4XYZ ", "270104", "Bare", "bare\r\n")});
  ExpectConsumed();
}

// A message that NEWS.NEW cuts off among its R: lines is not filed.
TEST_F(IntakeTest, AMessageCutOffAmongItsRoutingLinesIsNotFiled) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1 + "SB NEWS @ WW < G4XYZ $103_N0AAA\r\nCut\r\n" +
                               RoutingLine("270105", 'B') + "\r\nR:2701");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Cut", "G4XYZ ")));
  ExpectNewspaper(Today1());
  ExpectConsumed();
}

// ---------------------------------------------------------------------------
// Duplicates across boards and days: a copy that reaches this board again,
// its newest R: line of a later day, has the origin's date and is refused
// where the article stands; a bulletin posted anew on another day is not
// the same article.

TEST_F(IntakeTest, AForwardedCopyOfALaterDayIsADuplicateWhereTheArticleStands) {
  drive_.Configure(2, true);
  const std::string body = "news from the origin\r\n";
  // Filed here on the origin's day, before midnight (this board's own copy,
  // or one that came the short way).
  const Article other = Filed("N0OTH ", "270103", "Another one", "other\r\n");
  Newspaper({Filed("N0USR ", "270104", "Club meeting", body), other});  // full
  Waiting({Filed("G4XYZ ", "261231", "Year's end", body)});
  drive_.Write(
      "NEWS.NEW",
      // The same bulletins again, the long way round, after midnight.
      Forwarded("N0USR", "Club meeting", {"270105", "270104"}, body) +
          Forwarded("G4XYZ", "Year's end", {"270101", "270101", "270101", "261231", "261231"},
                    body) +
          // A new one, and a copy of it from a later day in the same file.
          Forwarded("DL1ABC", "Field day", {"270104"}, body) +
          Forwarded("DL1ABC", "Field day", {"270105", "270105", "270104"}, body) +
          // The same title sent again on a later day is a new article.
          Forwarded("N0USR", "Club meeting", {"270106", "270105"}, "again\r\n"));
  RunResult r = Run();
  const std::string exist = "The article is exist.\r\n";
  const std::string queued = "Accepted article bat waiting (Full newpaper).\r\n";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out),
            Hex(kBanner + kFound + News("Club meeting", "N0USR ") + exist +
                News("Year's end", "G4XYZ ") + exist + News("Field day", "DL1ABC") + queued +
                News("Field day", "DL1ABC") + exist + News("Club meeting", "N0USR ") + queued));
  ExpectNewspaper({Filed("N0USR ", "270104", "Club meeting", body), other});
  ExpectWaiting({Filed("G4XYZ ", "261231", "Year's end", body),
                 Filed("DL1ABC", "270104", "Field day", body),
                 Filed("N0USR ", "270105", "Club meeting", "again\r\n")});
  ExpectConsumed();
}

}  // namespace
