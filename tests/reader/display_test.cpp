// The article display through the real reader: the header block, the search
// for the separator line, the copy of the text with its page pauses, and the
// closing lines, compared byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "tests/support/articles.h"
#include "tests/support/faults.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

// Cases print by their names.
using ::PrintTo;

const std::string& kBanner = kVestrilBanner;

const std::string kDoubleRule(78, '\xCD');
const std::string kLabels = std::string(7, '\xC4') + "(TITLE)" + std::string(34, '\xC4') +
                            "(AUTHER)" + std::string(8, '\xC4') + "(DATE)" +
                            std::string(8, '\xC4');
const std::string kEndLine = std::string(30, '\xC4') + "(END TEXT NEWS)" + std::string(33, '\xC4');
const std::string kClosing = "\r\n" + kEndLine + "\r\n\r\n";
const std::string kPause = "\r\n\r\nPress any key to continue . . .\r\n";
const std::string kSilentPause = "\r\n\r\n";  // nobody can answer: the prompt is not written

// The field line: title in 46 columns, three blanks, the author filling 7
// columns (a six-character one 6), eight blanks, DD-MM-YY.
std::string FieldLine(const Article& a) {
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  if (author.size() < 6) author.resize(7, ' ');
  auto piece = [&](size_t from) { return from < a.date.size() ? a.date.substr(from, 2) : ""; };
  return title + "   " + author + "        " + piece(4) + "-" + piece(2) + "-" + piece(0);
}

std::string HeaderBlock(const Article& a) {
  return "\r\n" + kDoubleRule + "\r\n" + kLabels + "\r\n" + FieldLine(a) + "\r\n" + kDoubleRule +
         "\r\n";
}

// Everything `vestril R n` writes when it shows the article with these text bytes.
std::string Shown(const Article& a, const std::string& text) {
  return kBanner + HeaderBlock(a) + text + kClosing;
}

RunResult Read(const Drive& drive, int n, const RunOptions& options = {}) {
  return RunProgram(kVestril, {"R", std::to_string(n)}, drive, options);
}

Article Make(const std::string& title, const std::string& body, const std::string& author = "N0USR",
             const std::string& date = "261221") {
  return Article{author, date, title, "261222", body};
}

// ---------------------------------------------------------------------------
// The header block.

TEST(ArticleDisplayHeader, FixedLinesAndColumns) {
  Drive drive;
  WriteNewspaper(drive, {Make("Hello world", "Hi\r\n")});
  RunResult r = Read(drive, 1);
  EXPECT_EQ(r.status, 0);
  const std::string field = "Hello world" + std::string(35, ' ') + "   N0USR  " +
                            std::string(8, ' ') + "21-12-26";
  EXPECT_EQ(r.out, kBanner + "\r\n" + kDoubleRule + "\r\n" + kLabels + "\r\n" + field + "\r\n" +
                       kDoubleRule + "\r\n" + "Hi\r\n" + kClosing)
      << Hex(r.out);
  // The author stands under the labels' column 50, the date under "(DATE)".
  EXPECT_EQ(field.find("N0USR"), 49u);
  EXPECT_EQ(field.find("21-12-26"), kLabels.find("(DATE)"));
  EXPECT_EQ(kLabels.size(), 78u);
}

TEST(ArticleDisplayHeader, FieldLineForAuthorsTitlesAndDates) {
  struct Case {
    const char* name;
    Article article;
    std::string field;
  };
  const std::string title80 = std::string(46, 'T') + std::string(34, 'u');
  const Case cases[] = {
      {"FourLetterAuthor", Make("t", "", "N0AB"),
       "t" + std::string(45, ' ') + "   N0AB   " + std::string(8, ' ') + "21-12-26"},
      {"SixLetterAuthorHasNoBlankAndShiftsTheDate", Make("t", "", "AB1CDE"),
       "t" + std::string(45, ' ') + "   AB1CDE" + std::string(8, ' ') + "21-12-26"},
      {"EmptyAuthorFillsSeven", Make("t", "", ""),
       "t" + std::string(45, ' ') + "   " + std::string(7, ' ') + std::string(8, ' ') + "21-12-26"},
      {"EightyCharacterTitleShowsItsFirst46", Make(title80, "", "N0USR"),
       std::string(46, 'T') + "   N0USR  " + std::string(8, ' ') + "21-12-26"},
      {"EmptyTitle", Make("", "", "N0USR"),
       std::string(46, ' ') + "   N0USR  " + std::string(8, ' ') + "21-12-26"},
      {"ShortDateLosesItsMissingPieces", Make("t", "", "N0USR", "9601"),
       "t" + std::string(45, ' ') + "   N0USR  " + std::string(8, ' ') + "-01-96"},
      {"DateOf5January96", Make("t", "", "N0USR", "960105"),
       "t" + std::string(45, ' ') + "   N0USR  " + std::string(8, ' ') + "05-01-96"},
  };
  for (const Case& c : cases) {
    Drive drive;
    WriteNewspaper(drive, {c.article});
    RunResult r = Read(drive, 1);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, kBanner + "\r\n" + kDoubleRule + "\r\n" + kLabels + "\r\n" + c.field +
                         "\r\n" + kDoubleRule + "\r\n" + "\x1A" + kClosing)
        << c.name << "\n" << Hex(r.out);
  }
}

// A damaged record that claims longer fields than they hold is read within
// the record: no byte beyond it is shown or sought.
TEST(ArticleDisplayHeader, OverlongFieldLengthsStayWithinTheRecord) {
  Drive drive;
  Article a = Make(std::string(80, 'T'), "Body\r\n", "ABCDEF", "261221");
  std::string record = RecordBytes(a);
  record[0] = '\xFF';   // author
  record[7] = '\xFF';   // date
  record[14] = '\xFF';  // title
  record[95] = '\xFF';  // stamp
  drive.Write("NEWS.DT1", record);
  drive.Write("NEWS.TX1", TextBytes({a}));
  RunResult r = Read(drive, 1);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, Shown(a, "Body\r\n")) << Hex(r.out);
}

// ---------------------------------------------------------------------------
// Finding and copying the text.

struct BodyCase {
  const char* name;
  std::vector<Article> articles;
  int n;
  std::string shown;  // the bytes between the header block and the closing lines
};

class ArticleDisplayBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ArticleDisplayBody, CopiesExactlyTheArticlesText) {
  const BodyCase& c = GetParam();
  Drive drive;
  WriteNewspaper(drive, c.articles);
  const std::string index = drive.Read("NEWS.DT1");
  const std::string text = drive.Read("NEWS.TX1");
  RunResult r = Read(drive, c.n);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Shown(c.articles[size_t(c.n - 1)], c.shown)) << Hex(r.out);
  // The display changes nothing.
  EXPECT_EQ(drive.Read("NEWS.DT1"), index);
  EXPECT_EQ(drive.Read("NEWS.TX1"), text);
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{});
}

const Article kOther = Make("Other", "Other text\r\n", "N0OTH", "261220");

INSTANTIATE_TEST_SUITE_P(
    Bodies, ArticleDisplayBody,
    ::testing::Values(
        BodyCase{"ShortBodyBeforeTheNextArticle", {Make("Hi", "Hello\r\n"), kOther}, 1, "Hello\r\n"},
        BodyCase{"MiddleArticle",
                 {kOther, Make("Mid", "one\r\ntwo\r\n"), Make("Last", "three\r\n")},
                 2,
                 "one\r\ntwo\r\n"},
        BodyCase{"LastInFileEndsAfterItsLf", {kOther, Make("Last", "Last line\r\n")}, 2,
                 "Last line\r\n"},
        BodyCase{"EmptyBodyBeforeAnother", {Make("Empty", ""), kOther}, 1, ""},
        // Reading at the end of the file yields the end-of-file character.
        BodyCase{"EmptyBodyLastInFileShowsTheEndCharacter", {kOther, Make("Empty", "")}, 2,
                 "\x1A"},
        BodyCase{"A26EndsTheTextUnwritten", {Make("Cut", "ab\x1A" "cd\r\n")}, 1, "ab"},
        BodyCase{"ControlAndHighBytesPassUnchanged",
                 {Make("Bytes", std::string("\t\x01\x82\xE9\xFF\n\r\r\n", 9)), kOther},
                 1,
                 std::string("\t\x01\x82\xE9\xFF\n\r\r\n", 9)},
        BodyCase{"BrokenMarksAreCopiedUnchanged",
                 {Make("Marks", "-x -[y -[@z -[@]w -- -[-[@] no\r\n"), kOther},
                 1,
                 "-x -[y -[@z -[@]w -- -[-[@] no\r\n"},
        BodyCase{"ADashInFrontHidesTheMark", {Make("Dash", "--[@] not a separator\r\nmore\r\n"), kOther},
                 1, "--[@] not a separator\r\nmore\r\n"},
        BodyCase{"TheMarkInsideALineEndsTheText",
                 {Make("Inner", "abc-[@] rest of line\r\nhidden\r\n"), kOther},
                 1,
                 "abc"},
        // The first line from the start that equals the separator is taken.
        BodyCase{"TwoArticlesWithTheSameKeyShowTheFirstText",
                 {Make("Same", "first text\r\n"), Make("Same", "second text\r\n")},
                 2,
                 "first text\r\n"},
        // A line that merely begins like the separator is not it.
        BodyCase{"ALongerTitleIsNotTheSeparator",
                 {Make("Hello world", "world\r\n"), Make("Hello", "hello\r\n")},
                 2,
                 "hello\r\n"},
        // The search compares the whole 80-character title, not the shown 46.
        BodyCase{"TitlesThatDifferAfterColumn46",
                 {Make(std::string(46, 'T') + "A", "a\r\n"), Make(std::string(46, 'T') + "B", "b\r\n")},
                 2,
                 "b\r\n"},
        BodyCase{"LinesLongerThanTheSearchLineArePassed",
                 {Make("Long", std::string(700, 'x') + "\r\n"), Make("After", "after\r\n")},
                 2,
                 "after\r\n"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// A text file that lacks the article's separator line: the search ends at its
// end and the closing lines follow with no text.
TEST(ArticleDisplayBodyMissing, SearchEndsAtTheEndOfTheText) {
  const std::vector<std::string> texts = {
      "",
      TextBytes({kOther}),
      TextBytes({kOther}) + "\x1A" + SeparatorOf(Make("Lost", "")) + "\r\nlost\r\n",
  };
  for (const std::string& text : texts) {
    Drive drive;
    Article lost = Make("Lost", "lost\r\n");
    drive.Write("NEWS.DT1", IndexBytes({lost}));
    drive.Write("NEWS.TX1", text);
    RunResult r = Read(drive, 1);
    EXPECT_EQ(r.status, 0) << Hex(text);
    EXPECT_EQ(r.out, Shown(lost, "")) << Hex(text) << "\n" << Hex(r.out);
  }
}

// ---------------------------------------------------------------------------
// Failures: the header block stands, then the fatal line and its number.

TEST(ArticleDisplayFailure, MissingTextFileStopsWith2AfterTheHeader) {
  Drive drive;
  Article a = Make("Hi", "Hello\r\n");
  drive.Write("NEWS.DT1", IndexBytes({a}));
  RunResult r = Read(drive, 1);
  EXPECT_EQ(r.status, 2);
  const std::string before = kBanner + HeaderBlock(a) + "Runtime error 002 at ";
  ASSERT_EQ(r.out.substr(0, before.size()), before) << Hex(r.out);
  EXPECT_EQ(r.out.size(), before.size() + std::string("XXXX:XXXX.\r\n").size());
}

TEST(ArticleDisplayFailure, ReadAndWriteFaultsStopTheCopy) {
  struct Case {
    const char* name;
    FaultPlan plan;
    int status;
  };
  // The text is read in 64 KB blocks: the third read falls inside the copy,
  // and so does the first write to the console, when its buffer fills.
  FaultPlan read_fault;
  read_fault.call = HostCall::kRead;
  read_fault.nth = 3;
  read_fault.error = EIO;
  FaultPlan write_fault;
  write_fault.call = HostCall::kWrite;
  write_fault.nth = 1;
  write_fault.error = EPIPE;
  write_fault.spare_console = false;
  const Case cases[] = {{"ReadFault", read_fault, 161}, {"BrokenPipe", write_fault, 160}};
  for (const Case& c : cases) {
    Drive drive;
    WriteNewspaper(drive, {Make("Big", std::string(300 * 1024, 'b') + "\r\n")});
    RunOptions quiet;
    quiet.input_is_null = true;
    FaultPlan plan = c.plan;
    RunResult r = RunEntry(VestrilMain, {"R", "1"}, drive, quiet, [plan] { InstallFault(plan); });
    EXPECT_EQ(r.status, c.status) << c.name;
    // Nothing of the closing lines follows the failure.
    EXPECT_EQ(r.out.find("(END TEXT NEWS)"), std::string::npos) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Page pauses: after step 450, then every 449 steps, each after two line ends.

struct PauseCase {
  const char* name;
  std::string body;        // of the article shown, which is followed by `next` when set
  bool followed;           // another article follows it
  std::string input;       // standard input (answers to the pauses)
  bool input_is_null;
  std::string shown;
};

class ArticleDisplayPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ArticleDisplayPause, PausesAfterEachPageOfSteps) {
  const PauseCase& c = GetParam();
  Drive drive;
  Article a = Make("Paged", c.body);
  std::vector<Article> articles = {a};
  if (c.followed) articles.push_back(kOther);
  WriteNewspaper(drive, articles);
  RunOptions options;
  options.input = c.input;
  options.input_is_null = c.input_is_null;
  RunResult r = Read(drive, 1, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Shown(a, c.shown)) << Hex(r.out.substr(kBanner.size()));
}

const std::string A(size_t n) { return std::string(n, 'a'); }

INSTANTIATE_TEST_SUITE_P(
    Pauses, ArticleDisplayPause,
    ::testing::Values(
        PauseCase{"ThousandCharactersPauseAfter450And899", A(1000), false, "xy", false,
                  A(450) + kPause + A(449) + kPause + A(101)},
        PauseCase{"WithoutInputOnlyTheLineEndsAreWritten", A(1000), false, "", true,
                  A(450) + kSilentPause + A(449) + kSilentPause + A(101)},
        PauseCase{"InputRunningOutStopsThePrompts", A(1000), false, "x", false,
                  A(450) + kPause + A(449) + kSilentPause + A(101)},
        PauseCase{"NoPauseBefore450Steps", A(449), false, "x", false, A(449)},
        // CR and LF count one each; a pause in the last step precedes the closing.
        PauseCase{"LineEndsCountAndAPauseCanFallInTheLastStep",
                  [] {
                    std::string s;
                    for (int i = 0; i < 150; ++i) s += "x\r\n";
                    return s;
                  }(),
                  false, "k", false,
                  [] {
                    std::string s;
                    for (int i = 0; i < 150; ++i) s += "x\r\n";
                    return s + kPause;
                  }()},
        // A broken mark of three characters is one step.
        PauseCase{"ABrokenMarkIsOneStep", A(449) + "-[xb", false, "k", false,
                  A(449) + "-[x" + kPause + "b"},
        // The step that finds the next article's mark counts too.
        PauseCase{"TheFoundMarkIsAStep", A(449), true, "k", false, A(449) + kPause}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
