// The batch job's intake of NEWS.NEW, run as the real quirax on temporary
// drives: console bytes, the resulting index and text files byte for byte,
// the deny list, duplicates over both stores, the newspaper filling up in
// the middle of an intake, malformed message files, the board's NEWS.LCK,
// and a filing that fails part way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/faults.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

// Cases print by their names.
using ::PrintTo;

const std::string& kBanner = kQuiraxBanner;
const std::string kNoWaiting = "\r\nCheck file NEWS.DT2 : Not found.\r\n";
const std::string kFound = "\r\nCheck file NEWS.NEW : Found.\r\n";

std::string Today() { return TodayStamp6(); }

// The author is the six-character field as filed, so a call sign of five letters is passed with
// its trailing blank: "N0USR " gives the line News "First" by N0USR  : with two blanks before the
// colon. The intake writes this line for each article whatever Verbose says, also for one it then
// refuses.
std::string News(const std::string& title, const std::string& author) {
  return "News \"" + title + "\" by " + author + " : \r\n";
}

// An article as the intake files it today.
Article Filed(const std::string& author, const std::string& date, const std::string& title,
              const std::string& body) {
  // An article carries two dates: the one from the message's R: line, which is part of the
  // duplicate key, and the day of filing, which only the intake sets. Both stand in the expected
  // record, so mixing them up shows in the byte comparison.
  return Article{author, date, title, Today(), body};
}

// The board's file-forward layout, with a chosen S-line and an older R: line.
std::string BoardMessage(const std::string& s_line, const std::string& title,
                         const std::string& date, const std::string& body) {
  // The S-line is passed whole so that a test can choose its route form. Both R: lines carry the
  // same date, so a test that uses this layout does not show which of the two the intake reads.
  return s_line + "\r\n" + title + "\r\nR:" + date +
         "/1530Z @:N0BBS.#TST.USA.NOAM #:117 [Testville] $:2231_DB0XYZ\r\n"
         "R:" + date + "/1502Z @:DB0XYZ.#BAY.DEU.EU #:2231 [Muenchen]\r\n"
         "\r\nFrom: DL1ABC@DB0XYZ.#BAY.DEU.EU\r\nTo  : NEWS@ALL\r\n\r\n" + body + "/EX\r\n";
}

// Builds the plan for InstallFault: the nth use of the given host call, counted from 1, fails with
// the given errno value. With short_writes part of the data reaches the file before the error, so
// that a rollback has something to cut off.
FaultPlan Fault(HostCall call, int nth, int error, bool short_writes = false) {
  FaultPlan plan;
  // Short writes from the nth call on, until the last byte fails.
  plan.short_write = plan.from_then_on = short_writes;
  plan.call = call;
  plan.nth = nth;
  plan.error = error;
  return plan;
}

// For runs of the reader kVestril; the intake's own runs in these tests take the default options.
RunOptions NullInput() {
  RunOptions options;
  options.input_is_null = true;
  return options;
}

// Articles that stand in a store before a run. Their filing stamps are fixed days and not Today(),
// so the byte comparison also shows that a run leaves stored records as they were instead of
// stamping them anew.
const Article kOld1 = {"N0OLD ", "261101", "An article already there", "261101", "old one\r\n"};
const Article kOld2 = {"DL1OLD", "261102", "Another one", "261102", "old two\r\n"};
const Article kOld3 = {"G0OLD ", "261103", "A third one", "261103", "old three\r\n"};

// Each test gets its own drive. The usual order is Configure, then the stores, then NEWS.NEW, then
// Run, and only then the comparisons. After Configure a CallSign.NOT exists as well, so a test
// that needs it missing has to remove it after that call.
class IntakeTest : public ::testing::Test {
 protected:
  // With a prepare function the run enters QuiraxMain through RunEntry, so that hooks put on host,
  // or a fault from InstallFault, are in place for it. Without one, quirax is run as a program,
  // which is what most tests want.
  RunResult Run(const std::function<void()>& prepare = nullptr) {
    if (prepare) return RunEntry(QuiraxMain, {}, drive_, {}, prepare);
    return RunProgram(kQuirax, {}, drive_);
  }
  void Newspaper(const std::vector<Article>& articles) { WriteNewspaper(drive_, articles); }
  void Waiting(const std::vector<Article>& articles) { WriteWaitingList(drive_, articles); }
  // Checks the index and the text file together, because a record is of use only while its text
  // stands at the same place in the other file. Hex keeps control and high bytes readable when the
  // comparison fails.
  void ExpectNewspaper(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(articles)));
  }
  void ExpectWaiting(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT2")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX2")), Hex(TextBytes(articles)));
  }
  // A normal end: NEWS.NEW, its lock and the body file are gone.
  void ExpectConsumed() {
    EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
    EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
  }
  std::vector<std::string> Snapshot() const { return drive_.Snapshot(); }

  Drive drive_;
};

// The empty line inside this body is deliberate: only the end marker ends a body, not an empty
// line.
const std::string kBody1 = "Field Day starts Saturday at 1800 UTC.\r\n\r\n73 de Tom\r\n";
// Holds one byte above 127, which must reach the store unchanged. The escape \x81 ends before the
// r because r is no hexadecimal digit; in front of a letter from a to f the literal would have to
// be split.
const std::string kBody2 = "The node DB0HW is QRV on 144.925 MHz.\r\nVy 73 de J\x81rgen\r\n";

TEST_F(IntakeTest, TwoMessagesWithRoomForBothGoToTheNewspaperInTheirOrder) {
  // Three stored articles and two new ones make five of ten places, so neither message has to
  // wait.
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
  // The waiting list is created only when an article has to wait; a run that accepts everything
  // must not leave an empty one.
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
  ExpectConsumed();
}

TEST_F(IntakeTest, WithRoomForOneTheSecondWaits) {
  // Four places with three taken: the first message becomes the fourth article, and the second
  // finds the newspaper full and goes to NEWS.DT2 and NEWS.TX2.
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
  // Without Verbose both the check lines and the result lines are gone, so the console no longer
  // tells an accepted article from a queued one. The store comparison after this is what shows
  // that the filing itself did not change.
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

// The drive starts without store files. With NumOfNews 2, "One" and "Two" take both places, the
// repeat of "One" is refused and uses none, and "Three" waits, so one record ends up in NEWS.DT2.
// With 10 all three are accepted and no waiting list may appear.
TEST_P(IntakeNewspaperFills, InTheMiddleOfAnIntake) {
  drive_.Configure(GetParam().num_of_news, false);
  // The repeated message has another body on purpose: the body is no part of the duplicate key,
  // and the text filed first must stay.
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

// ---------------------------------------------------------------------------
// The header lines.

struct HeaderCase {
  // The first three strings are lines of the message as it arrives; the last three are the fields
  // expected from them, after cutting and upper-casing.
  const char* name;
  std::string header;
  std::string title_line;
  std::string date_line;
  std::string author;
  std::string title;
  std::string date;
};

class IntakeHeaderLines : public IntakeTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(IntakeHeaderLines, GiveAuthorTitleAndDate) {
  const HeaderCase& c = GetParam();
  drive_.Write("CallSign.NOT", "N9BAD\r\n");  // no empty line: an empty author passes
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", c.header + "\r\n" + c.title_line + "\r\n" + c.date_line +
                               "\r\n\r\nFrom: X@Y\r\nTo  : NEWS@ALL\r\n\r\nbody\r\n/EX\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  // The console shows only title and author. The date is checked by the index comparison that
  // follows.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News(c.title, c.author)));
  ExpectNewspaper({Filed(c.author, c.date, c.title, "body\r\n")});
  ExpectConsumed();
}

// Longer than the title field: of these 100 characters the record and the news line keep the first
// 80.
const std::string k100(100, 'T');

// The author is what stands between "< " and the '$', cut to six characters and upper-cased. "<
// ABCDE $" therefore keeps its blank, and "< abcdefgh $" gives ABCDEF. Without a '$', or with it
// before the arrow, the author is empty. Without an arrow it starts at the third character, so
// "SBN0USR$" gives N0USR with no blank. A short date line gives what it has: "R:961" becomes 961.
// The literal in EightBitTitle is split after \xE1 because the e that follows would be read as
// part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeHeaderLines,
    ::testing::Values(
        HeaderCase{"FiveLettersKeepTheBlank", "SB NEWS < ABCDE $1_X", "T", "R:261221/1", "ABCDE ",
                   "T", "261221"},
        HeaderCase{"SixLetters", "SB NEWS < ABCDEF $1_X", "T", "R:261221", "ABCDEF", "T",
                   "261221"},
        HeaderCase{"LongerIsCutAndUpperCased", "SB NEWS < abcdefgh $1_X", "T", "R:261221",
                   "ABCDEF", "T", "261221"},
        HeaderCase{"WithRoute", "SP NEWS @ ALL < dl1abc $7_DB0XYZ", "T", "R:261221", "DL1ABC",
                   "T", "261221"},
        HeaderCase{"NoDollar", "SB NEWS < N0USR", "T", "R:261221", "", "T", "261221"},
        HeaderCase{"DollarBeforeTheArrow", "SB $NEWS < N0USR", "T", "R:261221", "", "T",
                   "261221"},
        HeaderCase{"NoArrowStartsAtTheThirdCharacter", "SBN0USR$", "T", "R:261221", "N0USR",
                   "T", "261221"},
        HeaderCase{"LongTitleKeepsEighty", "SB NEWS < N0USR $1", k100, "R:261221", "N0USR ",
                   k100.substr(0, 80), "261221"},
        HeaderCase{"EmptyTitle", "SB NEWS < N0USR $1", "", "R:261221", "N0USR ", "", "261221"},
        HeaderCase{"DateFromColumnsThreeToEight", "SB NEWS < N0USR $1", "T",
                   "R:960105/0000Z @:X", "N0USR ", "T", "960105"},
        HeaderCase{"ShortDateLine", "SB NEWS < N0USR $1", "T", "R:961", "N0USR ", "T", "961"},
        HeaderCase{"EightBitTitle", "SB NEWS < N0USR $1", "Gr\x81\xE1" "e \xC4 aus M\x81nchen",
                   "R:261221", "N0USR ", "Gr\x81\xE1" "e \xC4 aus M\x81nchen", "261221"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The body: the end marker, and the stored form of a body (a separator mark
// gets one dash more; a body without a final line end gets one).

struct BodyCase {
  const char* name;
  std::string incoming;  // bytes after the line that follows "To  :"
  std::string stored;    // the article's body in NEWS.TX1
};

class IntakeBodies : public IntakeTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(IntakeBodies, AreCopiedUpToTheEndMarker) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", "SB NEWS < N0USR $1_N0BBS\r\nTitle\r\nR:261221/2332Z\r\n\r\n"
                           "From: N0USR@N0BBS\r\nTo  : NEWS@\r\n\r\n" + GetParam().incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Title", "N0USR ")));
  ExpectNewspaper({Filed("N0USR ", "261221", "Title", GetParam().stored)});
  ExpectConsumed();
}

// The marker counts only at the start of a line and only when a CR LF or the end of the data
// follows, so "/EX \r\n" and "/EX\rx" are text. In front of "[@] " one or three dashes gain one
// more, while a run of two stays as it is. A lone CR counts as a final line end and a lone LF does
// not, so "two\n" is stored as "two\n\r\n". Byte 26 ends the stored text early: of "before\x1A
// after" only "before" and an added line end remain.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeBodies,
    ::testing::Values(
        BodyCase{"Lines", "one\r\ntwo\r\n/EX\r\n", "one\r\ntwo\r\n"},
        BodyCase{"MarkerAfterTextIsText", "one\r\ntext/EX\r\n/EX\r\n", "one\r\ntext/EX\r\n"},
        BodyCase{"EmptyBodyIsTheEndOfFileByte", "/EX\r\n", "\x1A"},
        BodyCase{"MarkerLettersInAWord", "See /EXAMPLE and /EX.\r\n/EX\r\n",
                 "See /EXAMPLE and /EX.\r\n"},
        BodyCase{"LowerCaseIsNoMarker", "a\r\n/ex\r\nb\r\n/EX\r\n", "a\r\n/ex\r\nb\r\n"},
        BodyCase{"BrokenMarkersAreText", "//EX\r\n/E/EX\r\n/EX \r\n/EX\rx\r\n/EX\r\n",
                 "//EX\r\n/E/EX\r\n/EX \r\n/EX\rx\r\n"},
        BodyCase{"SeparatorMarkGetsADash", "see -[@] here\r\n---[@] x\r\n/EX\r\n",
                 "see --[@] here\r\n----[@] x\r\n"},
        BodyCase{"BrokenSeparatorMarksStay", "-x -[x -[@x -[@]x --[@] \r\n/EX\r\n",
                 "-x -[x -[@x -[@]x --[@] \r\n"},
        BodyCase{"PartialMarkAtTheEndIsClosedByALineEnd", "text -[@]\x1A\r\n/EX\r\n",
                 "text -[@]\r\n"},
        BodyCase{"LoneCrEndsALine", "text\r\x1A\r\n/EX\r\n", "text\r"},
        BodyCase{"LfOnlyLinesGetACrLfAtTheEnd", "one\ntwo\n/EX\r\n", "one\ntwo\n\r\n"},
        BodyCase{"EndOfFileByteEndsTheStoredText", "before\x1A after\r\n/EX\r\n", "before\r\n"},
        BodyCase{"FinalMarkerWithoutLineEnd", "last\r\n/EX", "last\r\n"},
        BodyCase{"FinalMarkerWithoutLf", "last\r\n/EX\r", "last\r\n"},
        BodyCase{"FinalMarkerBeforeAnEndOfFileByte", "last\r\n/EX\x1A", "last\r\n"},
        BodyCase{"ControlAndHighBytesPass", "\t\x01\xFF\xC4\r\n/EX\r\n", "\t\x01\xFF\xC4\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, ABrokenMarkerRunsTheBodyIntoTheNextMessage) {
  drive_.Configure(10, false);
  const std::string second = IncomingMessage("G4XYZ", "Second", "261222", "two\r\n");
  std::string first = IncomingMessage("N0USR", "First", "261221", "one\r\n");
  // The message ends in /EX CR LF, five bytes. Replacing the three letters from size - 5 on spoils
  // the marker but keeps its line end, so the line becomes ordinary text.
  first.replace(first.size() - 5, 3, "/ex");
  drive_.Write("NEWS.NEW", first + second);
  RunResult r = Run();
  // There is no news line for the second message, because its header lines are read as body text
  // and never as a header.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
  // The second message's lines up to its end marker are the first's body.
  ExpectNewspaper({Filed("N0USR ", "261221", "First",
                         "one\r\n/ex\r\n" + second.substr(0, second.size() - 5))});
  ExpectConsumed();
}

// Compare the case EmptyBodyIsTheEndOfFileByte: an empty body at the end of NEWS.TX1 is stored as
// the single byte 26. Here another article's text follows, and a 26 in front of it would cut the
// text file short for a reader, so the expected body is nothing at all.
TEST_F(IntakeTest, AnEmptyBodyOwesNoEndOfFileByteWhenAnArticleFollows) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Empty", "261221", "") +
                               IncomingMessage("G4XYZ", "Full", "261222", "text\r\n"));
  Run();
  ExpectNewspaper({Filed("N0USR ", "261221", "Empty", ""),
                   Filed("G4XYZ ", "261222", "Full", "text\r\n")});
}

// The first body quotes a line that looks like the store's own separator. Stored unchanged, it
// would count as the start of another text, and every later record would be paired with the wrong
// one. The extra dash prevents that, which this test shows from the reader's side.
TEST_F(IntakeTest, ASeparatorMarkInABodyKeepsTheStorePairedForTheReader) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Quoting", "261221", "-[@] X 1 Y\r\n") +
                               IncomingMessage("G4XYZ", "After", "261222", "after\r\n"));
  Run();
  // Asks for the second article. If the quoted mark counted as a separator, the reader would find
  // the rest of the first body here and not "after".
  RunResult r = RunProgram(kVestril, {"R", "2"}, drive_, NullInput());
  EXPECT_NE(r.out.find("after\r\n"), std::string::npos) << Hex(r.out);
  EXPECT_EQ(r.out.find("-[@] X 1 Y"), std::string::npos) << Hex(r.out);
}

// ---------------------------------------------------------------------------
// IntakeMalformed message files. Each ends, files nothing bogus and erases
// NEWS.NEW.

const std::string kGood1 = IncomingMessage("N0USR", "First", "261221", "one\r\n");
// Both sample messages end in the five bytes /EX CR LF, which the cases below rely on when they
// cut a message short by counting from its end.
const std::string kGood2 = IncomingMessage("G4XYZ", "Second", "261222", "two\r\n");

struct MalformedCase {
  const char* name;
  std::string incoming;
  std::string console;          // after the banner, Verbose off
  std::vector<Article> filed;   // the newspaper afterwards (empty: no files)
};

class IntakeMalformed : public IntakeTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(IntakeMalformed, EndsAndFilesOnlyWholeMessages) {
  const MalformedCase& c = GetParam();
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", c.incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + c.console));
  // An empty list means more than no articles: a file refused as a whole must not even create the
  // store files.
  if (c.filed.empty()) {
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  } else {
    ExpectNewspaper(c.filed);
  }
  ExpectConsumed();
}

const std::string kWrong = "ERROR... the message is wrong.\r\n";
// The stamp is left empty here and filled in by Today1() when a test asks for the article, so that
// the day is not fixed while the constants are being initialised.
const Article kFiled1 = {"N0USR ", "261221", "First", "", "one\r\n"};

std::vector<Article> Today1() {
  Article a = kFiled1;
  a.stamp = Today();
  return {a};
}

// Two kinds of damage. If the first message has no From line, the whole file is refused with the
// error line, even when a good message follows. If a later message is cut off, the first stays
// filed; the broken one has already been announced by its news line but leaves no record. Blank
// lines, line feeds and bytes 26 after the last message are passed over, and a 26 between two
// messages hides the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeMalformed,
    ::testing::Values(
        MalformedCase{"Empty", "", kWrong, {}},
        MalformedCase{"OnlyAnEndOfFileByte", "\x1A", kWrong, {}},
        MalformedCase{"NoFromLine",
                      "SB NEWS < N0USR $1\r\nT\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n",
                      kWrong, {}},
        MalformedCase{"FromOnlyInTheSecondMessage",
                      "SB NEWS < N0USR $1\r\nT\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n" + kGood2,
                      kWrong, {}},
        MalformedCase{"TrailingBlankLines", kGood1 + "\r\n\r\n  \t\r\n", News("First", "N0USR "),
                      Today1()},
        MalformedCase{"TrailingLfAndEndOfFileBytes", kGood1 + "\n\x1A\x1A", News("First", "N0USR "),
                      Today1()},
        MalformedCase{"EndOfFileByteStopsTheRest", kGood1 + "\x1A" + kGood2,
                      News("First", "N0USR "), Today1()},
        MalformedCase{"CutOffBeforeTheAddressLine",
                      kGood1 + kGood2.substr(0, kGood2.find("To  :")),
                      News("First", "N0USR ") + News("Second", "G4XYZ "), Today1()},
        MalformedCase{"CutOffInTheBody", kGood1 + kGood2.substr(0, kGood2.size() - 5),
                      News("First", "N0USR ") + News("Second", "G4XYZ "), Today1()},
        MalformedCase{"CutOffInTheMarker", kGood1 + kGood2.substr(0, kGood2.size() - 4) + "/E",
                      News("First", "N0USR ") + News("Second", "G4XYZ "), Today1()},
        MalformedCase{"CutOffAfterTheHeaderLine", kGood1 + "SB NEWS < G4XYZ $2",
                      News("First", "N0USR ") + News("", "G4XYZ "), Today1()},
        MalformedCase{"FirstMessageCutOff", kGood1.substr(0, kGood1.size() - 5),
                      News("First", "N0USR "), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, ARefusedFileIsReportedWhateverVerboseSays) {
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", "SB NEWS < N0USR $1\r\nT\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n" +
                               kGood2);
  RunResult r = Run();
  // The error line comes after the check lines and is the same one that the cases above expect
  // with Verbose off.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + kWrong));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  ExpectConsumed();
}

// Every header line shifts by one. The empty line is the S-line and gives an empty author, the
// real S-line becomes the title, and the title "First" is read as the date line, whose columns
// three to eight hold "rst". The deny list has no empty line here, so the empty author is not
// refused and the article is filed under these fields.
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
  // The same shift as with a leading empty line, but here the empty author is refused. The news
  // line appears all the same, because it is written before the author is judged, and the refused
  // message is still read to its end so that NEWS.NEW can be erased.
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
  // With no places at all nothing can be promoted from a waiting list, so any change in the
  // snapshot would come from the intake itself.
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
  // The files are copied in binary mode, because the intake depends on the exact CR LF pairs and
  // high bytes.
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
  // Of the seven messages three are accepted, one is refused by the deny list, one is a duplicate
  // of the first, and two wait. That gives three records here and two in NEWS.DT2.
  EXPECT_EQ(drive_.Read("NEWS.DT1").size(), 3 * kRecordSize);
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), 2 * kRecordSize);
  ExpectConsumed();
}

// Many messages, each a few kilobytes: the filing commits in pieces. All of
// them land, in order, paired.
TEST_F(IntakeTest, AnIntakeLargerThanTheBuffersFilesEverything) {
  // Room for 200 with 150 messages, so all of them belong in the newspaper and one comparison
  // covers their order.
  drive_.Configure(200, false);
  std::string incoming;
  std::vector<Article> expected;
  for (int i = 0; i < 150; ++i) {
    std::string body;
    for (int k = 0; k < 40; ++k) body += "line " + std::to_string(k) + " of article " +
                                         std::to_string(i) + " -[@] quoted\r\n";
    const std::string title = "Article " + std::to_string(i);
    incoming += IncomingMessage("N0USR", title, "261221", body);
    // Builds the stored form on its own, without the intake's code. A dash goes in at the mark's
    // position, which moves the five-byte mark to at + 1; the search therefore goes on at at + 6,
    // behind it. Starting any earlier would find the same mark again and the loop would not end.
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

// ---------------------------------------------------------------------------
// The deny list.

struct DenyCase {
  const char* name;
  std::string list;
  std::string sender;  // as on the S-line
  std::string author;  // as the intake takes it
  bool refused;
};

class IntakeDenyList : public IntakeTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(IntakeDenyList, RefusesTheListedCallSigns) {
  const DenyCase& c = GetParam();
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", c.list);
  drive_.Write("NEWS.NEW", IncomingMessage(c.sender, "Title", "261221", "b\r\n"));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + News("Title", c.author) +
                            (c.refused ? "Not valid callsign.\r\n" : "Accept.\r\n")));
  // A refused article must not create the store files, not even empty ones.
  EXPECT_EQ(drive_.Exists("NEWS.DT1"), !c.refused);
  EXPECT_EQ(drive_.Exists("NEWS.TX1"), !c.refused);
  ExpectConsumed();
}

// A line is compared as a call sign of at most six characters, in either case, and a trailing
// blank makes no difference: "N9BAD" meets the author "N9BAD ", and "ABCDEF-7" is cut to ABCDEF.
// The whole call sign must agree, so neither "ABCDE" against ABCDEF nor "N9BA" against N9BAD
// refuses anyone.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeDenyList,
    ::testing::Values(DenyCase{"FiveLetters", "N9BAD\r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"FiveLettersWithBlank", "N9BAD \r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"LowerCaseLine", "n9bad\r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"LowerCaseSender", "N9BAD\r\n", "n9bad", "N9BAD ", true},
                      DenyCase{"SixLettersWithSsid", "ABCDEF-7\r\n", "ABCDEF", "ABCDEF", true},
                      DenyCase{"LastLineWithoutLineEnd", "G0AAA\r\nN9BAD", "N9BAD", "N9BAD ", true},
                      DenyCase{"AmongOthers", "G0AAA\r\n\r\nN9BAD\r\nW1XYZ\r\n", "N9BAD",
                               "N9BAD ", true},
                      DenyCase{"PrefixIsNotEnough", "ABCDE\r\n", "ABCDEF", "ABCDEF", false},
                      DenyCase{"LongerSenderIsNotTheShortLine", "N9BA\r\n", "N9BAD", "N9BAD ",
                               false},
                      DenyCase{"EmptyListRefusesNobody", "", "N9BAD", "N9BAD ", false},
                      DenyCase{"BlankLineRefusesNobody", "   \r\n", "N9BAD", "N9BAD ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A header without '$' gives an empty author, which the list's empty second line matches. This is
// why the tests that want an empty author filed write a deny list without empty lines.
TEST_F(IntakeTest, AnEmptyAuthorIsRefusedByAnEmptyLine) {
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", "G0AAA\r\n\r\n");
  drive_.Write("NEWS.NEW",
               "SB NEWS < N0USR\r\nT\r\nR:261221\r\nFrom: x\r\nTo  : y\r\n\r\nb\r\n/EX\r\n");
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + News("T", "") +
                            "Not valid callsign.\r\n"));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
}

TEST_F(IntakeTest, AMissingDenyListStopsAtTheFirstArticleAndTheNextRunTakesAll) {
  drive_.Configure(10, false);
  drive_.Remove("CallSign.NOT");
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") +
                            "\\FBB\\KORVUN\\CallSign.NOTError not found.\r\n"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));

  // An empty list is enough: the run needs the file to exist, not to name anybody.
  drive_.Write("CallSign.NOT", "");
  r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  ExpectNewspaper({Filed("N0USR ", "261221", "First", "one\r\n"),
                   Filed("G4XYZ ", "261222", "Second", "two\r\n")});
  ExpectConsumed();
}

// ---------------------------------------------------------------------------
// Duplicates: the same author, title and date in either store, or earlier in
// the same NEWS.NEW.

TEST_F(IntakeTest, DuplicatesAreRefusedFromBothStoresAndWithinTheRun) {
  drive_.Configure(1, true);  // full: no promotion, new articles wait
  Newspaper({kOld1});
  const Article waiting = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};
  Waiting({waiting});
  drive_.Write(
      "NEWS.NEW",
      IncomingMessage("n0old", "An article already there", "261101", "again\r\n") +
          IncomingMessage("G4WAI", "Waiting for room", "261103", "again\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261221", "fresh\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261221", "fresh twice\r\n") +
          IncomingMessage("N0NEW", "fresh", "261221", "other case\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261222", "other date\r\n"));
  RunResult r = Run();
  const std::string exist = "The article is exist.\r\n";
  const std::string queued = "Accepted article bat waiting (Full newpaper).\r\n";
  EXPECT_EQ(Hex(r.out),
            Hex(kBanner + kFound + News("An article already there", "N0OLD ") + exist +
                News("Waiting for room", "G4WAI ") + exist + News("Fresh", "N0NEW ") + queued +
                News("Fresh", "N0NEW ") + exist + News("fresh", "N0NEW ") + queued +
                News("Fresh", "N0NEW ") + queued));
  ExpectNewspaper({kOld1});
  ExpectWaiting({waiting, Filed("N0NEW ", "261221", "Fresh", "fresh\r\n"),
                 Filed("N0NEW ", "261221", "fresh", "other case\r\n"),
                 Filed("N0NEW ", "261222", "Fresh", "other date\r\n")});
  ExpectConsumed();
}

// Stores of thousands of articles and an intake of thousands more: every
// stored key and every key filed earlier in the run is still found, however
// often the table of keys has grown.
TEST_F(IntakeTest, DuplicatesAreFoundInLargeStoresAndLongRuns) {
  // 255 places and 255 stored articles: the newspaper is full from the start, so every new article
  // must land in the waiting list.
  drive_.Configure(255, false);
  // All authors here have exactly six characters, so the same string serves as the sender on the
  // S-line and as the filed field, with no blank to add.
  auto article = [](const std::string& author, int n) {
    return Article{author, "261201", "Bulletin " + std::to_string(n), "261201",
                   "body " + std::to_string(n) + "\r\n"};
  };
  std::vector<Article> newspaper;
  for (int n = 0; n < 255; ++n) newspaper.push_back(article("N0PAPR", n));
  std::vector<Article> waiting;
  for (int n = 0; n < 3000; ++n) waiting.push_back(article("G4WAIT", n));
  Newspaper(newspaper);
  Waiting(waiting);
  std::string incoming;
  std::string expected_out = kBanner;  // Verbose off: the news lines alone
  std::vector<Article> queued = waiting;
  // Keeps the message file, the expected console and the expected waiting list in step: each call
  // adds a message and its news line, but only an article that is no duplicate adds to the waiting
  // list.
  auto message = [&](const std::string& author, int n, bool duplicate) {
    incoming += IncomingMessage(author, "Bulletin " + std::to_string(n), "261201",
                                "body " + std::to_string(n) + "\r\n");
    expected_out += News("Bulletin " + std::to_string(n), author);
    if (!duplicate) {
      Article a = article(author, n);
      queued.push_back(Filed(a.author, a.date, a.title, a.body));
    }
  };
  for (int n = 0; n < 3000; ++n) {
    message("N0NEWS", n, false);
    // The repeats are spread over all three sources of keys. n % 255 stays within the newspaper,
    // 2999 - n walks the waiting list from its end, and n / 2 names an article filed earlier in
    // this run: n = 166 repeats Bulletin 83.
    if (n % 97 == 0) message("N0PAPR", n % 255, true);
    if (n % 89 == 0) message("G4WAIT", 2999 - n, true);
    if (n % 83 == 0 && n > 0) message("N0NEWS", n / 2, true);
  }
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_out);
  ExpectNewspaper(newspaper);
  ExpectWaiting(queued);
  ExpectConsumed();
}

// With NumOfNews 0 and no newspaper yet there is no promotion, and the
// newspaper takes the articles: one that waits is a duplicate all the same.
TEST_F(IntakeTest, AWaitingArticleIsADuplicateForTheNewspaper) {
  drive_.Configure(0, true);
  const Article waiting = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};
  Waiting({waiting});
  drive_.Write("NEWS.NEW", IncomingMessage("G4WAI", "Waiting for room", "261103", "again\r\n") +
                               kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kFound + News("Waiting for room", "G4WAI ") +
                            "The article is exist.\r\n" + News("First", "N0USR ") +
                            "Accept.\r\n"));
  // The duplicate created no store file, so "First" still meets a drive without NEWS.TX1 and goes
  // to the newspaper although NumOfNews is 0.
  ExpectNewspaper(Today1());
  ExpectWaiting({waiting});
  ExpectConsumed();
}

// The only place is taken, so the first copy waits and the second must be found among the keys of
// this run. Verbose is off; the single record in the waiting list is the proof.
TEST_F(IntakeTest, AnArticleQueuedInThisRunIsADuplicateForTheNewspaperLater) {
  drive_.Configure(1, false);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", kGood1 + kGood1);
  Run();
  ExpectNewspaper({kOld1});
  ExpectWaiting(Today1());
}

// ---------------------------------------------------------------------------
// The board's lock file NEWS.LCK.

TEST_F(IntakeTest, WhileTheBoardHoldsTheLockNewsNewWaits) {
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", kGood1);
  // The lock was written just now, so it is far younger than the age limit. It is in lower case,
  // as the board may write it, and must still be there afterwards: a run may remove its own lock
  // or a stale one, not one the board holds.
  drive_.Write("news.lck", "");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + "\r\nCheck file NEWS.NEW : Locked.\r\n"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_TRUE(drive_.Exists("news.lck"));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
}

// A lock older than an hour is stale and goes; a younger one, or one whose
// time lies ahead (a clock set back), is the board's.
struct LockAgeCase {
  const char* name;
  int age_seconds;
  bool stale;
};

class IntakeLockAge : public IntakeTest, public ::testing::WithParamInterface<LockAgeCase> {};

TEST_P(IntakeLockAge, DecidesWhetherTheBoardIsWriting) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  drive_.Write("NEWS.LCK", "");
  struct utimbuf times;
  // Only the file's time decides. A negative age puts it in the future. The cases keep at least
  // two minutes from the limit of an hour, so the time the test itself takes cannot turn one into
  // the other.
  times.actime = times.modtime = time(nullptr) - GetParam().age_seconds;
  ASSERT_EQ(utime(drive_.PathOf("NEWS.LCK").c_str(), &times), 0);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  if (GetParam().stale) {
    EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
    ExpectNewspaper(Today1());
    ExpectConsumed();
  } else {
    EXPECT_EQ(Hex(r.out), Hex(kBanner));
    EXPECT_TRUE(drive_.Exists("NEWS.LCK"));
    EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntakeLockAge,
                         ::testing::Values(LockAgeCase{"TwoHours", 2 * 3600, true},
                                           LockAgeCase{"JustOverAnHour", 3600 + 120, true},
                                           LockAgeCase{"FiftyMinutes", 50 * 60, false},
                                           LockAgeCase{"InTheFuture", -3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The intake holds the lock itself while it works: NEWS.LCK stands when
// NEWS.NEW is erased, and is gone afterwards.
std::string lock_path;
// The hook below is a plain function pointer and can capture nothing, so its paths are kept in
// globals, which the test has to set before the run starts.
std::string seen_path;
int (*real_unlink)(const char*) = nullptr;

// Stands in for host.unlink. When the path ends in the eight characters NEWS.NEW and the lock file
// exists at that moment, it creates an empty marker file that the test can look for after the run.
// The real call follows in every case, so the intake behaves as usual.
int UnlinkWatchingTheLock(const char* path) {
  std::string name(path);
  struct stat st;
  if (name.size() >= 8 && name.substr(name.size() - 8) == "NEWS.NEW" &&
      stat(lock_path.c_str(), &st) == 0)
    close(open(seen_path.c_str(), O_CREAT | O_WRONLY, 0644));
  return real_unlink(path);
}

TEST_F(IntakeTest, TheIntakeHoldsTheLockWhileItWorks) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  lock_path = drive_.PathOf("NEWS.LCK");
  seen_path = drive_.PathOf("lock-seen");
  RunResult r = Run([] {
    // The real function must be saved before the hook replaces it; the other way round the hook
    // would call itself without end.
    real_unlink = host.unlink;
    host.unlink = UnlinkWatchingTheLock;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(drive_.Exists("lock-seen"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
}

// The missing deny list stops the run after it has taken the lock. If the lock stayed behind, the
// next run would take it for the board's and leave NEWS.NEW alone until the lock was an hour old.
TEST_F(IntakeTest, TheLockGoesWhenTheIntakeStops) {
  drive_.Configure(10, false);
  drive_.Remove("CallSign.NOT");
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
}

// ---------------------------------------------------------------------------
// A filing that fails part way: both store files go back to their sizes
// before the filing (a trailing 26 that the append removed stays removed),
// a store file the run created goes, and the run stops with the error.

struct FailCase {
  const char* name;
  HostCall call;
  int nth;
  int error;
  // The number in the "Runtime error" line and the exit status of the run are the same. In the
  // cases below ENOSPC gives 101, EIO gives 160 and EROFS gives 150.
  int status;
  bool appended;  // the failure came after the append had begun
  bool short_writes = false;
};

class IntakeFailedFiling : public IntakeTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(IntakeFailedFiling, CutsBothFilesBackAndStopsWithTheError) {
  const FailCase& c = GetParam();
  drive_.Configure(10, false);
  Article empty_last = kOld1;
  // The last stored article has an empty body, so NEWS.TX1 ends in a byte 26. The append has to
  // remove that byte first, which is the one change the rollback does not undo.
  empty_last.body = "\x1A";
  Newspaper({kOld2, empty_last});
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run([&c] { InstallFault(Fault(c.call, c.nth, c.error, c.short_writes)); });
  EXPECT_EQ(r.status, c.status);
  const std::string fatal = "Runtime error " + std::to_string(c.status) + " at ";
  const size_t at = r.out.find(fatal);
  ASSERT_NE(at, std::string::npos) << Hex(r.out);
  // Both news lines are out although neither article is kept: the two small articles are gathered
  // and written together, so the error comes only after both messages have been read.
  EXPECT_EQ(Hex(r.out.substr(0, at)),
            Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  // Behind the fixed words come nine characters of address and three of ending. The address itself
  // is not compared, only the length of the output, which also shows that nothing is written after
  // the error line.
  EXPECT_EQ(r.out.size(), at + fatal.size() + 9 + 3) << Hex(r.out);  // XXXX:XXXX. CR LF
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld2, kOld1})));
  // A trailing 26 that the append removed stays removed.
  Article cut = kOld1;
  cut.body = c.appended ? "" : "\x1A";
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld2, cut})));
  // The exact list of files shows several things at once: NEWS.NEW is kept for the next run, the
  // lock is gone, and no waiting list was started.
  EXPECT_EQ(drive_.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "NEWS.DT1",
                                                           "NEWS.NEW", "NEWS.TX1"}));
}

// A body that the 64 KiB block holds is filed from memory, so the only
// pwrite of these intakes is the records'; the text is written by write.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeFailedFiling,
    ::testing::Values(FailCase{"TextWriteDiskFull", HostCall::kWrite, 1, ENOSPC, 101, true},
                      FailCase{"TextWriteIoError", HostCall::kWrite, 1, EIO, 160, true},
                      FailCase{"TextWrittenInPartThenDiskFull", HostCall::kWrite, 1, ENOSPC, 101,
                               true, true},
                      FailCase{"RecordWriteDiskFull", HostCall::kPwrite, 1, ENOSPC, 101, true},
                      FailCase{"RecordWriteReadOnlyFs", HostCall::kPwrite, 1, EROFS, 150, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without earlier store files there is no size to go back to, so the rollback has to delete the
// files that this run created. An empty pair left behind would count as an existing newspaper.
TEST_F(IntakeTest, AFailedFilingIntoNewStoreFilesLeavesNoStoreFiles) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
}

// A body longer than the block goes through quirax.$$$; a failed write
// there stops the run before the article is filed, and the next run files
// it whole.
TEST_F(IntakeTest, ALongBodyThatCannotBeWrittenAsideIsNotFiled) {
  drive_.Configure(10, false);
  std::string body;
  // About 200,000 bytes, more than three blocks of 64 KiB, so the body cannot be held in memory as
  // a whole.
  for (int i = 0; body.size() < 200000; ++i) body += "Line " + std::to_string(i) + " of a long report\r\n";
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Long", "261221", body));
  // For a body of this length the first pwrite is the one that puts a block aside, not the one
  // that writes the records as in the short intakes above. The failure therefore comes before the
  // stores are touched.
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));

  // The fault is not installed this time. Since nothing was filed before, the article is no
  // duplicate and goes in whole.
  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper({Filed("N0USR ", "261221", "Long", body)});
  ExpectConsumed();
}

// A failure after a part of a long intake is on disk keeps that part,
// paired; the next run files the rest and refuses the rest as duplicates.
TEST_F(IntakeTest, AfterAFailureTheNextRunCompletesTheIntakeWithoutLoss) {
  drive_.Configure(100, false);
  std::string incoming;
  std::vector<Article> expected;
  // Sixty bodies of 2,002 bytes are about 120,000 bytes of text, enough that the intake writes
  // them in more than one piece.
  const std::string body = std::string(2000, 'x') + "\r\n";
  for (int i = 0; i < 60; ++i) {
    const std::string title = "Part " + std::to_string(i);
    incoming += IncomingMessage("N0USR", title, "261221", body);
    expected.push_back(Filed("N0USR ", "261221", title, body));
  }
  drive_.Write("NEWS.NEW", incoming);
  // The first write succeeds and the second finds the disk full, so the run stops with one piece
  // of the intake already filed.
  RunResult r = Run([] { InstallFault(Fault(HostCall::kWrite, 2, ENOSPC)); });
  ASSERT_EQ(r.status, 101);
  const std::string index = drive_.Read("NEWS.DT1");
  // A rollback must end at a whole record. The count taken from the index then says how many
  // articles the text file must hold, and both files are compared against exactly that many.
  ASSERT_EQ(index.size() % kRecordSize, 0u);
  const size_t kept = index.size() / kRecordSize;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 60u);
  ExpectNewspaper(std::vector<Article>(expected.begin(), expected.begin() + long(kept)));

  // NEWS.NEW still holds all sixty messages. The articles already kept are refused as duplicates
  // and the others are added behind them, so the newspaper ends up as if the first run had not
  // failed.
  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper(expected);
  ExpectConsumed();
}

}  // namespace
