// The intake where the board's files met the old rules' gaps: the end marker
// counts only where it begins a line; NEWS.NEW that was not taken in whole
// is kept as NEWS.BAD; a body whose first byte is 26 is an empty body; the
// sysop's files end a line at a lone LF too. Each for a body that the
// intake holds in memory and for one beyond the 64 KiB block, which goes
// through quirax.$$$. Then the rows that pin the edges a mutation run found
// unguarded: a separator mark across the block of a long body, a failed
// probe of NEWS.TX1, and the age at which the board's lock is stale.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

const std::string& kBanner = kQuiraxBanner;
const std::string kWrong = "ERROR... the message is wrong.\r\n";
const std::string kAccept = "Accept.\r\n";
const std::string kQueued = "Accepted article bat waiting (Full newpaper).\r\n";

std::string News(const std::string& title, const std::string& author) {
  return "News \"" + title + "\" by " + author + " : \r\n";
}

Article Filed(const std::string& author, const std::string& date, const std::string& title,
              const std::string& body) {
  return Article{author, date, title, TodayStamp6(), body};
}

// Lines of text, CR LF each, of at least `size` bytes: with it in front a
// body is longer than the 64 KiB block and goes through quirax.$$$.
std::string LongText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "Line " + std::to_string(i) + " of a long report from the contest weekend\r\n";
  return text;
}
const std::string kLong = LongText(100000);

// Bodies come short (held in memory) or long (through quirax.$$$).
enum class Length { kShort, kLong };
const char* NameOf(Length length) { return length == Length::kShort ? "Short" : "Long"; }
std::string Lead(Length length) { return length == Length::kShort ? "" : kLong; }
void PrintTo(Length length, std::ostream* os) { *os << NameOf(length); }

class IntakeMendsTest : public ::testing::Test {
 protected:
  RunResult Run() { return RunProgram(kQuirax, {}, drive_); }
  // The real program with its standard error caught in a file.
  RunResult RunCatchingErrors(std::string& errors) {
    const std::string path = drive_.PathOf("work/../stderr.txt");
    RunResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kQuirax, path}, drive_);
    errors = ReadHostFile(path);
    return r;
  }
  static std::string ReadHostFile(const std::string& path) {
    std::string bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      fclose(f);
    }
    return bytes;
  }
  void ExpectNewspaper(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(articles)));
  }
  void ExpectNoNewspaper() {
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  }
  void ExpectWorkEmpty() { EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{}); }

  Drive drive_;
};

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

const std::string kGood1 = IncomingMessage("N0USR", "First", "261221", "one\r\n");
const std::string kGood2 = IncomingMessage("G4XYZ", "Second", "261222", "two\r\n");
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
        BadCase{"EmptyFile", "", kWrong, {}, true},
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

struct ConfigCase {
  const char* name;
  std::string config;
  bool verbose;       // the result lines are written
  int to_newspaper;   // of the three messages; the others wait
};

class SysopConfig : public IntakeMendsTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(SysopConfig, EndsALineAtALoneLf) {
  const ConfigCase& c = GetParam();
  drive_.Write("NEWS.CFG", c.config);
  drive_.Write("CallSign.NOT", "");
  drive_.Write("NEWS.NEW", IncomingMessage("N0AAA", "One", "261221", "a\r\n") +
                               IncomingMessage("N0BBB", "Two", "261221", kLong) +
                               IncomingMessage("N0CCC", "Three", "261221", "c\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> all = {Filed("N0AAA ", "261221", "One", "a\r\n"),
                                    Filed("N0BBB ", "261221", "Two", kLong),
                                    Filed("N0CCC ", "261221", "Three", "c\r\n")};
  const std::string titles[] = {"One", "Two", "Three"};
  const std::string authors[] = {"N0AAA ", "N0BBB ", "N0CCC "};
  std::string expected = kBanner;
  if (c.verbose)
    expected += "\r\nCheck file NEWS.DT2 : Not found.\r\n\r\nCheck file NEWS.NEW : Found.\r\n";
  for (int i = 0; i < 3; ++i) {
    expected += News(titles[i], authors[i]);
    if (c.verbose) expected += i < c.to_newspaper ? kAccept : kQueued;
  }
  EXPECT_EQ(Hex(r.out), Hex(expected));
  ExpectNewspaper(std::vector<Article>(all.begin(), all.begin() + c.to_newspaper));
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), size_t(3 - c.to_newspaper) * kRecordSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopConfig,
    ::testing::Values(
        ConfigCase{"LfOnly", "NumOfNews=2\nVerbose=ON\n", true, 2},
        ConfigCase{"LfOnlyWithoutAFinalLf", "NumOfNews=2\nVerbose=ON", true, 2},
        ConfigCase{"MixedLineEnds", "# settings\nNumOfNews=2\r\nVerbose=ON\n", true, 2},
        ConfigCase{"CrLf", "NumOfNews=2\r\nVerbose=ON\r\n", true, 2},
        ConfigCase{"LoneCr", "NumOfNews=2\rVerbose=ON\r", true, 2},
        ConfigCase{"ACommentLineAfterAnLf", "NumOfNews=2\n;Verbose=ON\n", false, 2},
        ConfigCase{"AnEmptyLineBetween", "Verbose=ON\n\nNumOfNews=1\n", true, 1},
        ConfigCase{"TheLastLineWins", "NumOfNews=1\nNumOfNews=3\nVerbose=OFF\n", false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct DenyCase {
  const char* name;
  std::string list;
  bool refused;  // the author N9BAD is refused
};

class SysopDenyList : public IntakeMendsTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(SysopDenyList, EndsALineAtALoneLf) {
  const DenyCase& c = GetParam();
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", c.list);
  drive_.Write("NEWS.NEW", IncomingMessage("N9BAD", "Title", "261221", kLong));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                                      "\r\nCheck file NEWS.NEW : Found.\r\n" +
                            News("Title", "N9BAD ") +
                            (c.refused ? "Not valid callsign.\r\n" : kAccept)));
  EXPECT_EQ(drive_.Exists("NEWS.DT1"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopDenyList,
    ::testing::Values(DenyCase{"LfOnly", "G0AAA\nN9BAD\nW1XYZ\n", true},
                      DenyCase{"LfOnlyLastLine", "G0AAA\nN9BAD", true},
                      DenyCase{"MixedLineEnds", "G0AAA\r\nN9BAD\nW1XYZ\r\n", true},
                      DenyCase{"LowerCase", "n9bad\n", true},
                      DenyCase{"NotListed", "G0AAA\nW1XYZ\n", false},
                      DenyCase{"EmptyLinesRefuseNobody", "\n\n\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Other files keep the board's line ends: in the help file and in NEWS.NEW
// a lone LF is a byte of the line.
TEST_F(IntakeMendsTest, TheHelpFileKeepsTheCrRule) {
  drive_.Configure(10, false);
  drive_.Write("QUIRAX.HLP", "one\ntwo\r\nthree\n");
  RunResult r = RunProgram(kQuirax, {"?"}, drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "one\ntwo\r\nthree\n\r\n"));
}

TEST_F(IntakeMendsTest, AnLfOnlyNewsNewKeepsTheCrRule) {
  drive_.Configure(10, false);
  const std::string incoming = "SB NEWS < N0USR $1\nT\nR:261221\n\nFrom: X\nTo  : NEWS@ALL\n\nb\n/EX\r\n";
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kWrong));
  ExpectNoNewspaper();
  EXPECT_EQ(drive_.Read("NEWS.BAD"), incoming);
}

// ---------------------------------------------------------------------------
// A separator mark across the 64 KiB block of a long body is escaped like
// any other: `split` of its five bytes stand in front of the block's end.

class MarkAcrossTheBlock : public IntakeMendsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MarkAcrossTheBlock, GetsItsDash) {
  const int split = GetParam();
  drive_.Configure(10, false);
  std::string body = LongText(kTextBlock);
  body.resize(kTextBlock - size_t(split) - 2);
  body += "\r\n";
  std::string stored = body;
  body += "-[@] N0X 261224 Quoted\r\n" + LongText(5000);
  stored += "--[@] N0X 261224 Quoted\r\n" + LongText(5000);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Long", "261221", body) + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> filed = {Filed("N0USR ", "261221", "Long", stored),
                                      Filed("G4XYZ ", "261222", "Second", "two\r\n")};
  // Compared where they first differ: the texts are long.
  const std::string text = drive_.Read("NEWS.TX1");
  const std::string want = TextBytes(filed);
  size_t at = 0;
  while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "from byte " << at << ": " << Hex(text.substr(at, 40))
                             << " instead of " << Hex(want.substr(at, 40));
  EXPECT_EQ(text.size(), want.size());
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(filed)));
}

INSTANTIATE_TEST_SUITE_P(Splits, MarkAcrossTheBlock, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& info) {
                           return std::to_string(info.param) + "BytesInTheFirstBlock";
                         });

// ---------------------------------------------------------------------------
// A probe of NEWS.TX1 that fails with an error that says nothing about the
// file stops the run: taking the file for absent would send the article
// into a full newspaper.

struct ProbeCase {
  const char* name;
  int error;
  int status;
};

int probe_error = 0;
bool probe_failed = false;

int OpenFailingTheFirstProbeOfTheText(const char* path, int flags, mode_t mode) {
  const size_t n = std::strlen(path);
  if (!probe_failed && (flags & O_ACCMODE) == O_RDONLY && n >= 9 &&
      std::strcmp(path + n - 9, "/NEWS.TX1") == 0) {
    probe_failed = true;
    errno = probe_error;
    return -1;
  }
  return real_host.open(path, flags, mode);
}

class FailedTextProbe : public IntakeMendsTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(FailedTextProbe, StopsTheRunInsteadOfOverfillingTheNewspaper) {
  const ProbeCase& c = GetParam();
  drive_.Configure(1, false);
  const Article old = {"N0OLD ", "261101", "Already there", "261101", "old\r\n"};
  WriteNewspaper(drive_, {old});
  drive_.Write("NEWS.NEW", kGood1);
  const std::vector<std::string> before = drive_.Snapshot();
  const int error = c.error;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [error] {
    probe_error = error;
    probe_failed = false;
    host.open = OpenFailingTheFirstProbeOfTheText;
  });
  EXPECT_EQ(r.status, c.status) << Hex(r.out);
  EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << Hex(r.out);
  EXPECT_EQ(drive_.Snapshot(), before);  // NEWS.NEW stays for the next run
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTextProbe,
                         ::testing::Values(ProbeCase{"IoError", EIO, 161},
                                           ProbeCase{"TooManyOpenFiles", EMFILE, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The board's lock is stale once it is more than an hour old: at exactly
// 3,600 seconds it is still the board's. The run's clock is set through the
// seam; the lock's change and modification times are the same second, so
// the rule holds by either.

time_t fixed_now = 0;
time_t FixedTime(time_t* t) {
  if (t != nullptr) *t = fixed_now;
  return fixed_now;
}

struct LockEdgeCase {
  const char* name;
  int age_seconds;
  bool stale;
};

class LockAgeEdge : public IntakeMendsTest, public ::testing::WithParamInterface<LockEdgeCase> {};

TEST_P(LockAgeEdge, IsStaleOnlyAfterAnHour) {
  const LockEdgeCase& c = GetParam();
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", kGood1);
  struct stat st = {};
  for (int tries = 0; tries < 10; ++tries) {
    drive_.Write("NEWS.LCK", "");
    ASSERT_EQ(stat(drive_.PathOf("NEWS.LCK").c_str(), &st), 0);
    if (st.st_mtime == st.st_ctime) break;
  }
  ASSERT_EQ(st.st_mtime, st.st_ctime);
  const time_t now = st.st_mtime + c.age_seconds;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [now] {
    fixed_now = now;
    host.time = FixedTime;
  });
  EXPECT_EQ(r.status, 0);
  const std::string checks = kBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n";
  if (c.stale) {
    EXPECT_EQ(Hex(r.out), Hex(checks + "\r\nCheck file NEWS.NEW : Found.\r\n" +
                              News("First", "N0USR ") + kAccept));
    EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
    EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
    EXPECT_EQ(drive_.Read("NEWS.DT1").size(), kRecordSize);
  } else {
    EXPECT_EQ(Hex(r.out), Hex(checks + "\r\nCheck file NEWS.NEW : Locked.\r\n"));
    EXPECT_TRUE(drive_.Exists("NEWS.LCK"));
    EXPECT_EQ(drive_.Read("NEWS.NEW"), kGood1);
    ExpectNoNewspaper();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockAgeEdge,
                         ::testing::Values(LockEdgeCase{"ExactlyAnHourIsFresh", 3600, false},
                                           LockEdgeCase{"OneSecondMoreIsStale", 3601, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
