// The intake's reading of a message: the header lines, the body up to its end
// marker and its stored form, and malformed message files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

// For the reader's run in the separator mark test below; the intake's own runs go through the
// fixture's Run().
RunOptions NullInput() {
  RunOptions options;
  options.input_is_null = true;
  return options;
}

// ---------------------------------------------------------------------------
// The header lines.

struct HeaderCase {
  const char* name;
  std::string header;
  std::string title_line;
  std::string date_line;
  // What the header line yields between "<" and "$", upper-cased and cut to six characters. "<
  // ABCDE $1_X" gives "ABCDE " with the blank in front of the "$", while "< abcdefgh $1_X" gives
  // "ABCDEF".
  std::string author;
  std::string title;
  // Columns three to eight of date_line, or as many of them as there are: "R:261221/1" gives
  // "261221" and "R:961" gives "961".
  std::string date;
};

class IntakeHeaderLines : public IntakeTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(IntakeHeaderLines, GiveAuthorTitleAndDate) {
  const HeaderCase& c = GetParam();
  drive_.Write("CallSign.NOT", "N9BAD\r\n");  // no empty line: an empty author passes
  drive_.Configure(10, false);
  // The From line names X@Y, which no case expects as its author: the author must come from the
  // header line alone, though the message needs a From line to be accepted.
  drive_.Write("NEWS.NEW", c.header + "\r\n" + c.title_line + "\r\n" + c.date_line +
                               "\r\n\r\nFrom: X@Y\r\nTo  : NEWS@ALL\r\n\r\nbody\r\n/EX\r\n");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News(c.title, c.author)));
  ExpectNewspaper({Filed(c.author, c.date, c.title, "body\r\n")});
  ExpectConsumed();
}

const std::string k100(100, 'T');

// Without a "$", or with the "$" in front of the "<", the author is empty and the article is filed
// all the same. Without a "<" the name starts at the third character, so "SBN0USR$" gives "N0USR"
// with no blank. In the eight-bit title the literal is split after \xE1 because the "e" that
// follows is a hex digit and would otherwise be read as part of the escape.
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

// The headers are the same in every case, and each case brings its own end marker, so that a row
// can break the marker or leave off its line end. The news line is the same throughout; only the
// stored body tells the cases apart.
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

// The marker counts only in capitals, at the start of a line and with CR LF behind it; at the end
// of the file "/EX" alone, "/EX" CR or "/EX" and a byte 26 will do. A byte 26 inside a body ends
// what is stored, but reading goes on to the marker: "before", 26, " after" is kept as "before"
// and gets a CR LF. A body that ends in a lone CR gets nothing added, one that ends in a lone LF
// does. A mark needs the blank after "]" to gain its dash, so "-[@]x" stays.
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
  // The message ends in "/EX" CR LF, five bytes, so size() - 5 is the place of the "/"; three
  // bytes are replaced and the line end stays.
  first.replace(first.size() - 5, 3, "/ex");
  drive_.Write("NEWS.NEW", first + second);
  RunResult r = Run();
  // One news line only: the second message's header has become body text, and its marker is the
  // first one that counts. That marker is not stored, hence the five bytes taken off below.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
  // The second message's lines up to its end marker are the first's body.
  ExpectNewspaper({Filed("N0USR ", "261221", "First",
                         "one\r\n/ex\r\n" + second.substr(0, second.size() - 5))});
  ExpectConsumed();
}

// The order of the messages matters. An empty body that is the last of the text is stored as a
// single byte 26, as the body cases above show; with an article behind it nothing at all is stored
// for it.
TEST_F(IntakeTest, AnEmptyBodyOwesNoEndOfFileByteWhenAnArticleFollows) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Empty", "261221", "") +
                               IncomingMessage("G4XYZ", "Full", "261222", "text\r\n"));
  Run();
  ExpectNewspaper({Filed("N0USR ", "261221", "Empty", ""),
                   Filed("G4XYZ ", "261222", "Full", "text\r\n")});
}

TEST_F(IntakeTest, ASeparatorMarkInABodyKeepsTheStorePairedForTheReader) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Quoting", "261221", "-[@] X 1 Y\r\n") +
                               IncomingMessage("G4XYZ", "After", "261222", "after\r\n"));
  Run();
  // The reader works on the store the intake has just written. Left as it came, the quoted mark
  // would look like the start of an article and throw the count out, so that number 2 would no
  // longer be the article "After".
  RunResult r = RunProgram(kVestril, {"R", "2"}, drive_, NullInput());
  EXPECT_NE(r.out.find("after\r\n"), std::string::npos) << Hex(r.out);
  // The stored form "--[@] X 1 Y" contains this text too, so the check fails if any of the first
  // article's quoted line is shown, with or without its added dash.
  EXPECT_EQ(r.out.find("-[@] X 1 Y"), std::string::npos) << Hex(r.out);
}

// ---------------------------------------------------------------------------
// IntakeMalformed message files. Each ends, files nothing bogus and erases
// NEWS.NEW.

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
  // An empty list asks for more than an empty newspaper: neither of the two files may have been
  // created.
  if (c.filed.empty()) {
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  } else {
    ExpectNewspaper(c.filed);
  }
  ExpectConsumed();
}

// A first message without a From line stops the run, and even a good message behind it is not
// filed. The news line is printed before the body is known to be whole, so a later message that is
// cut off is announced and yet not filed: with everything from "To  :" on missing, "Second" is on
// the console but only "First" is in the newspaper. Cut off right after its header line, a message
// is announced with an empty title. What was filed before the break stays; when the very first
// message is cut off, no newspaper is made.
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

}  // namespace
