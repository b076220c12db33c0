// The newspaper table through the real server (`quirax L`) and, for the
// reader's page limit, through a small entry: exact bytes of the heading,
// the rows and their cells, the pauses, the empty newspaper.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

// Lists newspapers through the real server and compares the whole output, byte for byte, with a
// table built here from the same articles. Border strings, Row and Table form the expected text,
// and the fixture adds the banner captured from a run without a listing. Some rows are also
// written out by hand, so that a mistake in Row cannot hide one in the program. The pause cases
// feed keys and use both page limits, the reader's through an entry that calls the listing
// directly; the last tests cover a missing index, a damaged one and files left untouched.
const std::string kTop = "\xD5" + std::string(7, '\xCD') + "\xD1" + std::string(48, '\xCD') + "\xD1" +
                         std::string(8, '\xCD') + "\xD1" + std::string(10, '\xCD') + "\xB8";
// The cells are 7, 48, 8 and 10 wide; with five borders that makes 78 columns, the same as the
// lines above and below. The spelling AUTHER is part of the expected bytes.
const std::string kHeading = "\xB3 NUM.# \xB3" + std::string(21, ' ') + "TITLE" +
                             std::string(22, ' ') + "\xB3 AUTHER \xB3   DATE   \xB3";
const std::string kRule = "\xC6" + std::string(7, '\xCD') + "\xD8" + std::string(48, '\xCD') +
                          "\xD8" + std::string(8, '\xCD') + "\xD8" + std::string(10, '\xCD') + "\xB5";
const std::string kBottom = "\xD4" + std::string(7, '\xCD') + "\xCF" + std::string(48, '\xCD') +
                            "\xCF" + std::string(8, '\xCD') + "\xCF" + std::string(10, '\xCD') +
                            "\xBE";
// Begins with a line end of its own, so one stands between the banner and the table.
const std::string kHead = "\r\n" + kTop + "\r\n" + kHeading + "\r\n" + kRule + "\r\n";
const std::string kTail = kBottom + "\r\n\r\n";
const std::string kPause = "Press any key to continue . . .\r\n";

// The check on from is needed because substr throws when the start lies beyond the end, as with
// position 4 of an empty date. A piece that is only partly there comes back shorter.
std::string Piece(const std::string& s, size_t from, size_t n) {
  return from < s.size() ? s.substr(from, n) : std::string();
}

// A row as the table shows it: the number's cell is seven wide, the title
// cell 46, the author cell 6, the date DD-MM-YY from YYMMDD.
std::string Row(int number, const Article& a) {
  // The number may have at most six digits, since the padding is an unsigned difference. Title and
  // author are cut to their cell width first, so their padding cannot wrap; 960105 comes out as
  // 05-01-96.
  std::string digits = std::to_string(number);
  std::string title = a.title.substr(0, 46);
  std::string author = a.author.substr(0, 6);
  return "\xB3 " + digits + std::string(6 - digits.size(), ' ') + "\xB3 " + title +
         std::string(46 - title.size(), ' ') + " \xB3 " + author +
         std::string(6 - author.size(), ' ') + " \xB3 " + Piece(a.date, 4, 2) + "-" +
         Piece(a.date, 2, 2) + "-" + Piece(a.date, 0, 2) + " \xB3\r\n";
}

// Only the titles differ, by their number, so a row that is missing or out of order can be told
// from its neighbours.
std::vector<Article> Numbered(int count) {
  std::vector<Article> list;
  for (int i = 1; i <= count; ++i)
    list.push_back({"N0USR", "261201", "Title " + std::to_string(i), "261201", "x\r\n"});
  return list;
}

// The table for the articles, with a pause after each of the given rows.
std::string Table(const std::vector<Article>& articles, const std::vector<int>& pauses) {
  // Pauses are given as row numbers counted from 1, and the pause text follows its row on a line
  // of its own.
  std::string out = kHead;
  for (size_t i = 0; i < articles.size(); ++i) {
    out += Row(int(i + 1), articles[i]);
    for (int p : pauses)
      if (p == int(i + 1)) out += kPause;
  }
  return out + kTail;
}

// What the server writes before its job: its banner.
std::string ServerBanner(const Drive& drive) {
  RunOptions null_input;
  null_input.input_is_null = true;
  return RunProgram(kQuirax, {"NOTHING"}, drive, null_input).out;
}

int ReaderListEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  // 22 is the reader's page limit. This way in prints no banner, which is why the pause test
  // leaves it out for reader cases.
  ListNewspaper(22);
  StopProgram(0);
}

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.Configure(10, false);
    banner_ = ServerBanner(drive_);
    // An empty banner would mean that the banner run printed nothing, and the comparisons built on
    // it would prove less than they seem to.
    ASSERT_FALSE(banner_.empty());
  }
  // Takes the options from the caller because the pause tests must supply keys; ListNull is for
  // runs without input, which show no pauses.
  RunResult List(const RunOptions& options) { return RunProgram(kQuirax, {"L"}, drive_, options); }
  RunResult ListNull() {
    RunOptions options;
    options.input_is_null = true;
    return List(options);
  }
  Drive drive_;
  std::string banner_;
};

TEST_F(ListingTest, OneArticleExactly) {
  WriteNewspaper(drive_, {{"N0ABC", "960105", "Field day", "961231", "Hello\r\n"}});
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  // Written out rather than made by Row. "Field day" has 9 characters, so 37 blanks fill the cell
  // of 46. The date shown is the article's first one, 960105, not 961231.
  const std::string row = "\xB3 1     \xB3 Field day" + std::string(37, ' ') +
                          " \xB3 N0ABC  \xB3 05-01-96 \xB3\r\n";
  EXPECT_EQ(r.out, banner_ + kHead + row + kTail) << Hex(r.out);
}

struct CellCase {
  const char* name;
  Article article;
  std::string row;  // the row, written out
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class ListingCells : public ListingTest, public ::testing::WithParamInterface<CellCase> {};

TEST_P(ListingCells, RowBytes) {
  const CellCase& c = GetParam();
  WriteNewspaper(drive_, {c.article});
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner_ + kHead + c.row + kTail) << Hex(r.out);
}

// Fifty digits, four more than the title cell holds. As they count up, the place of the cut can be
// read from the last one shown, a 6.
const std::string k50 = "12345678901234567890123456789012345678901234567890";

// The rows are spelled out without Row. A short date is not padded: "9601" gives "-01-96" and an
// empty one "--", so the right border moves in and these rows have fewer than 78 columns.
INSTANTIATE_TEST_SUITE_P(
    Cells, ListingCells,
    ::testing::Values(
        // A long title shows its first 46 characters.
        CellCase{"LongTitle", {"ABCDEF", "991231", k50, "", ""},
                 "\xB3 1     \xB3 " + k50.substr(0, 46) + " \xB3 ABCDEF \xB3 31-12-99 \xB3\r\n"},
        // Three characters and 43 blanks; a four-letter author and two.
        CellCase{"ShortTitleAndAuthor", {"AB1C", "010203", "abc", "", ""},
                 "\xB3 1     \xB3 abc" + std::string(43, ' ') +
                     " \xB3 AB1C   \xB3 03-02-01 \xB3\r\n"},
        // Empty title, author and date: blanks and two dashes.
        CellCase{"EmptyFields", {"", "", "", "", ""},
                 "\xB3 1     \xB3 " + std::string(46, ' ') + " \xB3 " + std::string(6, ' ') +
                     " \xB3 -- \xB3\r\n"},
        // A short date loses only the pieces it does not have.
        CellCase{"FourCharacterDate", {"N0X", "9601", "t", "", ""},
                 "\xB3 1     \xB3 t" + std::string(45, ' ') + " \xB3 N0X    \xB3 -01-96 \xB3\r\n"},
        // Box characters and code page 437 letters in a title pass unchanged.
        CellCase{"HighBytesPassUnchanged", {"N0X", "260101", "Caf\x82 \xB3\xCD", "", ""},
                 "\xB3 1     \xB3 Caf\x82 \xB3\xCD" + std::string(39, ' ') +
                     " \xB3 N0X    \xB3 01-01-26 \xB3\r\n"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST_F(ListingTest, RowsWithSixCharacterDatesAre78Columns) {
  std::vector<Article> articles = Numbered(12);
  // One author fills its cell exactly and one title is too long for its cell, the two cases in
  // which a wrong width would push the borders out of line.
  articles[3].author = "N0ABCD";
  articles[4].title = k50;
  WriteNewspaper(drive_, articles);
  RunResult r = ListNull();
  ASSERT_EQ(r.out, banner_ + Table(articles, {})) << Hex(r.out);
  // Skips the banner and the line end that opens the table, so that the first line measured is the
  // top border.
  std::string table = r.out.substr(banner_.size() + 2);
  size_t at = 0;
  int lines = 0;
  while (at < table.size()) {
    size_t end = table.find("\r\n", at);
    if (end == at) break;  // the closing blank line
    EXPECT_EQ(end - at, 78u) << "line " << lines;
    at = end + 2;
    ++lines;
  }
  // Three heading lines, twelve rows and the bottom border, 16 in all. Without this count, a loop
  // that ended early would pass unnoticed.
  EXPECT_EQ(lines, 3 + 12 + 1);
}

TEST_F(ListingTest, RowsFrom100KeepTheColumns) {
  std::vector<Article> articles = Numbered(101);
  WriteNewspaper(drive_, articles);
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner_ + Table(articles, {}));
  // A three-digit number takes three blanks where a single digit takes five, so the title still
  // begins in the same column.
  const std::string row100 = "\xB3 100   \xB3 Title 100" + std::string(37, ' ') +
                             " \xB3 N0USR  \xB3 01-12-26 \xB3\r\n";
  EXPECT_NE(r.out.find(row100), std::string::npos) << Hex(r.out.substr(r.out.size() - 400));
  // 78 columns and the CR LF.
  EXPECT_EQ(row100.size(), 80u);
}

struct PauseCase {
  const char* name;
  bool reader;  // the reader's limit of 22, else the server's 18
  int rows;
  // Numbers of the rows after which a pause is expected, in rising order and counted from 1.
  std::vector<int> pauses;
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class ListingPauses : public ListingTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(ListingPauses, AfterTheRowsThatPassTheLimit) {
  const PauseCase& c = GetParam();
  std::vector<Article> articles = Numbered(c.rows);
  WriteNewspaper(drive_, articles);
  RunOptions keys;
  // Ten keys are more than the three pauses any case has. If the input ran out, the pause text
  // would be missing for that reason alone.
  keys.input = std::string(10, 'k');
  RunResult r = c.reader ? RunEntry(ReaderListEntry, {}, drive_, keys) : List(keys);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (c.reader ? std::string() : banner_) + Table(articles, c.pauses)) << Hex(r.out);
}

// The first pause comes three rows short of the limit and the next ones a full limit apart: 15,
// 33, 51 for 18, and 19, 41 for 22. Server15 and Reader19 show that a pause also follows a row
// that is the last one; Server14 and Reader18 stop one row before it.
INSTANTIATE_TEST_SUITE_P(
    Limits, ListingPauses,
    ::testing::Values(PauseCase{"Server14", false, 14, {}}, PauseCase{"Server15", false, 15, {15}},
                      PauseCase{"Server33", false, 33, {15, 33}},
                      PauseCase{"Server52", false, 52, {15, 33, 51}},
                      PauseCase{"Reader18", true, 18, {}}, PauseCase{"Reader19", true, 19, {19}},
                      PauseCase{"Reader41", true, 41, {19, 41}},
                      PauseCase{"Reader45", true, 45, {19, 41}}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST_F(ListingTest, NoPauseTextWhenInputIsAtItsEnd) {
  // With keys to read, forty rows would pause after rows 15 and 33; here neither text may appear.
  std::vector<Article> articles = Numbered(40);
  WriteNewspaper(drive_, articles);
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner_ + Table(articles, {}));
}

// The message takes the place of the whole table, heading included, and the run counts as a
// success.
TEST_F(ListingTest, MissingIndexIsAnEmptyNewspaper) {
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner_ + "\r\nNewspaper is empty.\r\n");
  // A directory in the index's place is no index either.
  drive_.Write("NEWS.DT1/x", "");
  r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner_ + "\r\nNewspaper is empty.\r\n");
}

TEST_F(ListingTest, IndexWithAPartialRecordStopsWithTheReadError) {
  std::vector<Article> articles = Numbered(2);
  // Two whole records followed by 46 bytes, too few for a third. The heading and both good rows
  // must already be out when the read error stops the run.
  drive_.Write("NEWS.DT1", IndexBytes(articles) + std::string(46, 'z'));
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 100);
  const std::string shown = banner_ + kHead + Row(1, articles[0]) + Row(2, articles[1]);
  // Must hold before the next line runs: it proves that the output is at least as long as shown,
  // and substr would throw on a start beyond the end.
  ASSERT_EQ(r.out.substr(0, shown.size()), shown);
  EXPECT_EQ(r.out.substr(shown.size(), 21), "Runtime error 100 at ");

  // No whole record at all: the index exists, so the heading is printed first and the error
  // follows it directly, without the message for an empty newspaper.
  drive_.Write("NEWS.DT1", std::string(50, 'z'));
  r = ListNull();
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out.substr(0, banner_.size() + kHead.size() + 21),
            banner_ + kHead + "Runtime error 100 at ");
}

TEST_F(ListingTest, ChangesNoFile) {
  std::vector<Article> articles = Numbered(3);
  WriteNewspaper(drive_, articles);
  // The list is taken after the newspaper is written, so any file the listing adds or removes
  // shows up as a difference.
  std::vector<std::string> before = drive_.StoreFiles();
  RunResult r = ListNull();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(drive_.StoreFiles(), before);
  EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes(articles));
  EXPECT_EQ(drive_.Read("NEWS.TX1"), TextBytes(articles));
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

}  // namespace
