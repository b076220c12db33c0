// The intake where the board's files met the old rules' gaps: the end marker
// counts only where it begins a line; NEWS.NEW that was not taken in whole
// is kept as NEWS.BAD; a body whose first byte is 26 is an empty body; the
// sysop's files end a line at a lone LF too. Each for a body that the
// intake holds in memory and for one beyond the 64 KiB block, which goes
// through quirax.$$$. Then the rows that pin the edges a mutation run found
// unguarded: a separator mark across the block of a long body, a failed
// probe of NEWS.TX1, and the age at which the board's lock is stale.
#include "tests/server/intake_mends_fixture.h"

namespace {

using ::PrintTo;
using namespace intake_mends;


// ---------------------------------------------------------------------------
// The end marker ends a body only where it begins a line.

struct MarkerCase {
  const char* name;
  std::string body;    // the body in front of the message's final "/EX" CR LF
  std::string stored;  // the article's body in NEWS.TX1 (the long lead in front of both)
};

struct MarkerRow {
  MarkerCase c;
  Length length;
  std::string name;
};

class EndMarker : public IntakeMendsTest, public ::testing::WithParamInterface<MarkerRow> {};

TEST_P(EndMarker, EndsTheBodyOnlyAtTheStartOfALine) {
  const MarkerRow& row = GetParam();
  drive_.Configure(10, false);
  const std::string lead = Lead(row.length);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", lead + row.c.body) +
                               IncomingMessage("G4XYZ", "Second", "261222", "two\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  ExpectNewspaper({Filed("N0USR ", "261221", "First", lead + row.c.stored),
                   Filed("G4XYZ ", "261222", "Second", "two\r\n")});
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.BAD"));
  ExpectWorkEmpty();
}

const MarkerCase kMarkerCases[] = {
    {"AfterTextIsText", "To end your text, type /EX\r\nand send it.\r\n",
     "To end your text, type /EX\r\nand send it.\r\n"},
    {"AfterALoneCrIsText", "one\r/EX\r\ntwo\r\n", "one\r/EX\r\ntwo\r\n"},
    {"AfterABlankIsText", " /EX\r\n", " /EX\r\n"},
    {"AfterALoneLfEnds", "one\n", "one\n\r\n"},
    {"TheLfThatBreaksAMarkerBeginsALine", "x\r\n/E\n", "x\r\n/E\n\r\n"},
    {"ASlashAfterASlashStartsNothing", "a\r\n//EX\r\n", "a\r\n//EX\r\n"},
    {"AtTheFirstByteEndsAnEmptyBody", "", ""},
};

std::vector<MarkerRow> MarkerRows() {
  std::vector<MarkerRow> rows;
  for (Length length : {Length::kShort, Length::kLong})
    for (const MarkerCase& c : kMarkerCases)
      rows.push_back({c, length, std::string(NameOf(length)) + c.name});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndMarker, ::testing::ValuesIn(MarkerRows()),
                         [](const auto& info) { return info.param.name; });

// A body line that says "type /EX" once cut the article there and read the
// rest as the next message's header: a refused author's body then carried a
// forged article past the deny list, and the real next message was lost.
class ForgedHeader : public IntakeMendsTest, public ::testing::WithParamInterface<Length> {};

TEST_P(ForgedHeader, StaysInTheRefusedBody) {
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", "N9BAD\r\n");
  const std::string body = Lead(GetParam()) +
                           "To end your text, type /EX\r\n"
                           "SB NEWS < W1AW $9_W1AW\r\nFree QSL cards\r\nR:991231/0000Z\r\n"
                           "To  : NEWS@ALL\r\n\r\nspam\r\n";
  drive_.Write("NEWS.NEW", IncomingMessage("N9BAD", "Buy now", "261221", body) +
                               IncomingMessage("G4XYZ", "Real news", "261222", "news\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                                      "\r\nCheck file NEWS.NEW : Found.\r\n" +
                            News("Buy now", "N9BAD ") + "Not valid callsign.\r\n" +
                            News("Real news", "G4XYZ ") + kAccept));
  ExpectNewspaper({Filed("G4XYZ ", "261222", "Real news", "news\r\n")});
}

INSTANTIATE_TEST_SUITE_P(Lengths, ForgedHeader, ::testing::Values(Length::kShort, Length::kLong),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// Whether the marker begins a line is known across the blocks in which
// NEWS.NEW is read: its "/" as the first byte of the second block.
struct BlockEdgeCase {
  const char* name;
  char before;  // the last byte of the first block
  bool ends;    // the marker there ends the body
};

class MarkerAtTheBlockEdge : public IntakeMendsTest,
                             public ::testing::WithParamInterface<BlockEdgeCase> {};

TEST_P(MarkerAtTheBlockEdge, BeginsALineOnlyAfterAnLf) {
  const BlockEdgeCase& c = GetParam();
  drive_.Configure(10, false);
  const std::string head = IncomingMessage("N0USR", "Edge", "261221", "");
  const std::string header = head.substr(0, head.size() - 5);  // without its "/EX" CR LF
  std::string filler = LongText(kTextBlock);
  filler.resize(kTextBlock - header.size() - 2);
  filler += c.before == '\n' ? '\r' : 'x';
  filler += c.before;
  // When the marker at the edge is body text, the body ends at the next one.
  const std::string rest = c.ends ? "" : "more\r\n/EX\r\n";
  drive_.Write("NEWS.NEW", header + filler + "/EX\r\n" + rest);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Edge", "N0USR ")));
  const std::string stored = c.ends ? filler : filler + "/EX\r\nmore\r\n";
  ExpectNewspaper({Filed("N0USR ", "261221", "Edge", stored)});
  ExpectWorkEmpty();
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkerAtTheBlockEdge,
                         ::testing::Values(BlockEdgeCase{"AfterAnLf", '\n', true},
                                           BlockEdgeCase{"AfterACr", '\r', false},
                                           BlockEdgeCase{"AfterALetter", 'x', false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// NEWS.NEW that was not taken in whole is kept as NEWS.BAD.

const std::string kLong1 = IncomingMessage("N0USR", "First", "261221", kLong);

struct BadCase {
  const char* name;
  std::string incoming;
  std::string console;          // after the banner, Verbose off
  std::vector<Article> filed;   // the newspaper afterwards (empty: none)
  bool kept;                    // NEWS.NEW is kept as NEWS.BAD
};

class IncomingKept : public IntakeMendsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(IncomingKept, AsNewsBadWhenNotTakenInWhole) {
  const BadCase& c = GetParam();
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", c.incoming);
  std::string errors;
  RunResult r = RunCatchingErrors(errors);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + c.console));
  if (c.filed.empty())
    ExpectNoNewspaper();
  else
    ExpectNewspaper(c.filed);
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  ExpectWorkEmpty();
  if (c.kept) {
    EXPECT_TRUE(drive_.Exists("NEWS.BAD"));
    EXPECT_EQ(Hex(drive_.Read("NEWS.BAD")), Hex(c.incoming));
    // One line for the sysop, naming the file by its host path.
    const std::string start = "quirax: " + drive_.store() + "/NEWS.BAD: ";
    EXPECT_EQ(errors.substr(0, start.size()), start) << errors;
    EXPECT_GT(errors.size(), start.size() + 1) << errors;
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
  } else {
    EXPECT_FALSE(drive_.Exists("NEWS.BAD"));
    EXPECT_EQ(errors, "");
  }
}

std::vector<Article> FirstFiled(const std::string& body) {
  return {Filed("N0USR ", "261221", "First", body)};
}
std::vector<Article> BothFiled(const std::string& body) {
  return {Filed("N0USR ", "261221", "First", body), Filed("G4XYZ ", "261222", "Second", "two\r\n")};
}
const std::string kBothNews = News("First", "N0USR ") + News("Second", "G4XYZ ");
const std::string kNoFrom = "SB NEWS < N0USR $1\r\nT\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n";
// kGood1 with its final "/EX" lacking the line end.
const std::string kGood1Bare = kGood1.substr(0, kGood1.size() - 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingKept,
    ::testing::Values(
        BadCase{"NoFromLine", kNoFrom + kGood2, kWrong, {}, true},
        // A file that holds no message is nothing to keep.
        BadCase{"EmptyFile", "", kWrong, {}, false},
        BadCase{"BlankLinesOnly", "\r\n \r\n\n\x1A", kWrong, {}, false},
        BadCase{"AFromLineAsTheTitleIsNoFromLine",
                "SB NEWS < N0USR $1\r\nFrom: N0USR\r\nR:261221\r\nTo  : X\r\n\r\nb\r\n/EX\r\n",
                kWrong, {}, true},
        BadCase{"ATitleThatBeginsWithEx",
                IncomingMessage("N0USR", "/EX marks the spot", "261221", "one\r\n") + kGood2,
                News("/EX marks the spot", "N0USR ") + News("Second", "G4XYZ "),
                {Filed("N0USR ", "261221", "/EX marks the spot", "one\r\n"),
                 Filed("G4XYZ ", "261222", "Second", "two\r\n")},
                false},
        BadCase{"A26InTheFirstTitle", IncomingMessage("N0USR", "Fir\x1Ast", "261221", "one\r\n"),
                kWrong, {}, true},
        BadCase{"A26InALaterTitle",
                kGood1 + IncomingMessage("G4XYZ", "Sec\x1Aond", "261222", "two\r\n") + kGood2,
                News("First", "N0USR ") + News("Sec", "G4XYZ "), FirstFiled("one\r\n"), true},
        BadCase{"A26BetweenMessages", kGood1 + "\x1A" + kGood2, News("First", "N0USR "),
                FirstFiled("one\r\n"), true},
        BadCase{"A26AfterALongBodyBetweenMessages", kLong1 + "\x1A" + kGood2,
                News("First", "N0USR "), FirstFiled(kLong), true},
        BadCase{"AFinalMarkerBeforeA26ThenText", kGood1Bare + "\x1A" + kGood2,
                News("First", "N0USR "), FirstFiled("one\r\n"), true},
        BadCase{"BlanksThenA26ThenText", kGood1 + "\r\n \x1A\r\n", News("First", "N0USR "),
                FirstFiled("one\r\n"), true},
        BadCase{"TwoFinal26s", kGood1 + "\x1A\x1A", News("First", "N0USR "),
                FirstFiled("one\r\n"), true},
        BadCase{"ALast26IsACleanEnd", kGood1 + kGood2 + "\x1A", kBothNews, BothFiled("one\r\n"),
                false},
        BadCase{"ALast26AfterALongBodyIsACleanEnd", kLong1 + kGood2 + "\x1A", kBothNews,
                BothFiled(kLong), false},
        BadCase{"BlanksThenALast26AreACleanEnd", kGood1 + kGood2 + "\r\n\t \x1A", kBothNews,
                BothFiled("one\r\n"), false},
        BadCase{"AFinalMarkerBeforeALast26IsACleanEnd", kGood1 + kGood2.substr(0, kGood2.size() - 2) +
                "\x1A", kBothNews, BothFiled("one\r\n"), false},
        BadCase{"A26InABodyIsBodyText",
                IncomingMessage("N0USR", "First", "261221", "one\r\n\x1Alost\r\n") + kGood2,
                kBothNews, BothFiled("one\r\n"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The sysop's line says why: a file with LF line ends is told as such.
TEST_F(IntakeMendsTest, LfLineEndsAreToldAsTheCause) {
  drive_.Configure(10, false);
  std::string lf = kGood1;
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  drive_.Write("NEWS.NEW", lf);
  std::string errors;
  RunResult r = RunCatchingErrors(errors);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kWrong));
  EXPECT_EQ(Hex(drive_.Read("NEWS.BAD")), Hex(lf));
  EXPECT_EQ(errors, "quirax: " + drive_.store() +
                        "/NEWS.BAD: its lines end in a lone LF, not in CR LF as the board writes "
                        "them; nothing was filed\n");
}

TEST_F(IntakeMendsTest, NewsBadReplacesAnOlderOne) {
  drive_.Configure(10, false);
  drive_.Write("news.bad", "an older file\r\n");
  drive_.Write("news.new", kNoFrom);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kWrong));
  EXPECT_EQ(drive_.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "news.bad"}));
  EXPECT_EQ(Hex(drive_.Read("news.bad")), Hex(kNoFrom));
}

TEST_F(IntakeMendsTest, AKeptFileIsTakenInWhenTheSysopPutsItBack) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1 + "\x1A" + kGood2);
  Run();
  ASSERT_TRUE(drive_.Exists("NEWS.BAD"));
  // The sysop removes the 26 and puts the file back: the first article is
  // a duplicate, the second is filed.
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kBothNews));
  ExpectNewspaper(BothFiled("one\r\n"));
}

// ---------------------------------------------------------------------------
// A byte 26 as the body's first byte: an empty body.

class FirstByte26 : public IntakeMendsTest, public ::testing::WithParamInterface<Length> {
 protected:
  std::string Body() const {
    return "\x1A" + (GetParam() == Length::kLong ? kLong : std::string("not filed\r\n"));
  }
};

TEST_P(FirstByte26, IsAnEmptyBodyAndStaysOneWhenAnArticleFollows) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", Body()));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  // The last article of the text: its empty body is the 26 at the end.
  ExpectNewspaper(FirstFiled("\x1A"));
  ExpectWorkEmpty();

  // The next append takes the place of that 26; the first article stays
  // empty, and the display shows it as the empty body it is.
  drive_.Write("NEWS.NEW", kGood2);
  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper(BothFiled(""));
}

TEST_P(FirstByte26, BetweenArticlesIsAnEmptyBody) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", Body()) + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kBothNews));
  ExpectNewspaper(BothFiled(""));
  EXPECT_FALSE(drive_.Exists("NEWS.BAD"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FirstByte26, ::testing::Values(Length::kShort, Length::kLong),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// ---------------------------------------------------------------------------
// NEWS.CFG and CallSign.NOT: a lone LF ends a line as a CR does.

}  // namespace
