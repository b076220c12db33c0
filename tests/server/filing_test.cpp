// Filing an article, through the batch job's intake of NEWS.NEW: the deny
// list, the duplicate test over both stores, the append of the record and
// the text, the stored form of a body, and the cut-back of a filing that
// fails part way. Every test runs the real quirax (or its entry, when the
// host seam is changed) on a NEWS.NEW that holds the messages, with Verbose
// on, so that each article's result is a line of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/faults.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

// Cases print by their names.
using ::PrintTo;

std::string Today() { return TodayStamp6(); }

// The Verbose result lines of the intake.
const std::string kAccepted = "Accept.";
const std::string kQueued = "Accepted article bat waiting (Full newpaper).";
const std::string kRefused = "Not valid callsign.";
const std::string kDuplicate = "The article is exist.";

// One message in the board's file-forward layout. The author field stands
// right in front of the '$', so that the intake takes it as it stands (in
// capitals, cut to six); the date field fills the R: line's columns 3 to 8.
// The end marker counts only where it begins a line: a body that does not
// end in an LF gets a 26 and a line end in front of it, so that its
// readable text is the body as given.
std::string Message(const std::string& author, const std::string& title, const std::string& date,
                    const std::string& body) {
  const bool ends_a_line = body.empty() || body.back() == '\n';
  return "SB NEWS < " + author + "$1_N0BBS\r\n" + title + "\r\nR:" + date +
         "/2332Z @:N0BBS.#TST.USA.NOAM #:116 [Testville] $:1_N0BBS\r\n\r\n"
         "From: N0BBS@N0BBS.#TST.USA.NOAM\r\nTo  : NEWS@ALL\r\n\r\n" +
         body + (ends_a_line ? "" : "\x1A\r\n") + "/EX\r\n";
}

// The last line of a run: with Verbose on, the result of its last article.
std::string LastLine(const RunResult& r) {
  std::string out = r.out;
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  const size_t at = out.rfind("\r\n");
  return at == std::string::npos ? out : out.substr(at + 2);
}

const Article kOld1 = {"N0OLD ", "261101", "An article already there", "261101", "old one\r\n"};
const Article kOld2 = {"DL1OLD", "261102", "Another one", "261102", "old two\r\n"};
const Article kWait = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};

// Where the intake sends the article: into the newspaper while it has room,
// into the waiting list once it holds NumOfNews articles.
enum class Into { kNewspaper, kWaitingList };

class FilingTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_.Configure(10, true); }

  // NEWS.CFG alone, with Verbose on; the deny list stays as the test made it.
  void Settings(int num_of_news) {
    drive_.Write("NEWS.CFG", "NumOfNews=" + std::to_string(num_of_news) + "\r\nVerbose=ON\r\n");
  }

  // NEWS.CFG for the destination: room for ten, or exactly as many as the
  // newspaper holds. A newspaper with room takes in the waiting list before
  // the intake.
  void Send(Into into) {
    const int held = int(drive_.Read("NEWS.DT1").size() / kRecordSize);
    Settings(into == Into::kNewspaper ? 10 : held);
  }

  // Runs the batch job; through the program's entry when `prepare` changes
  // the seam in the child.
  RunResult Run(const std::function<void()>& prepare = nullptr) {
    if (prepare) return RunEntry(QuiraxMain, {}, drive_, {}, prepare);
    return RunProgram(kQuirax, {}, drive_);
  }

  // Runs the batch job on a NEWS.NEW of these bytes.
  RunResult Intake(const std::string& incoming, const std::function<void()>& prepare = nullptr) {
    drive_.Write("NEWS.NEW", incoming);
    return Run(prepare);
  }

  // Files one article with these body bytes.
  RunResult File(const std::string& body, const std::string& author, const std::string& title,
                 const std::string& date, Into into = Into::kNewspaper,
                 const std::function<void()>& prepare = nullptr) {
    Send(into);
    return Intake(Message(author, title, date, body), prepare);
  }

  void Newspaper(const std::vector<Article>& articles) { WriteNewspaper(drive_, articles); }
  void Waiting(const std::vector<Article>& articles) { WriteWaitingList(drive_, articles); }

  std::vector<std::string> Snapshot() const { return drive_.Snapshot(); }

  Drive drive_;
};

// ---------------------------------------------------------------------------
// The append.

TEST_F(FilingTest, FilingIntoAStoreWithoutFilesCreatesBoth) {
  RunResult r = File("Hello\r\nworld\r\n", "N0NEW ", "A new article", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kAccepted) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "A new article", Today(), "Hello\r\nworld\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({filed})));
  // The intake's copy of the body goes, and NEWS.NEW with it.
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
}

TEST_F(FilingTest, FilingAppendsAfterTheLastArticle) {
  Newspaper({kOld1, kOld2});
  RunResult r = File("third\r\n", "N0NEW ", "Third", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kAccepted) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "Third", Today(), "third\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld1, kOld2, filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld1, kOld2, filed})));
}

TEST_F(FilingTest, FilingIntoTheWaitingList) {
  Newspaper({kOld1});
  RunResult r = File("queued\r\n", "N0NEW ", "Queued", "261224", Into::kWaitingList);
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kQueued) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "Queued", Today(), "queued\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT2")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX2")), Hex(TextBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld1})));
}

TEST_F(FilingTest, AnEmptyBodyIsTheEndOfFileByteAndGoesWhenTheNextArticleComes) {
  RunResult r = File("", "N0NEW ", "Empty", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kAccepted) << Hex(r.out);
  Article empty = {"N0NEW ", "261224", "Empty", Today(), "\x1A"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({empty})));

  r = File("next\r\n", "N0NXT ", "Next", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  empty.body = "";
  const Article next = {"N0NXT ", "261224", "Next", Today(), "next\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({empty, next})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({empty, next})));
}

// The stored body: the text up to a byte 26; a separator mark gets one dash
// more in front of each place where the scan would take it for the next
// article; a body that does not end in a line end gets CR LF.
struct BodyCase {
  const char* name;
  std::string body;  // the message's bytes in front of its "/EX" CR LF
  std::string stored;
};

std::vector<BodyCase> BodyCases() {
  return {
      {"PlainLines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"NoLineEndAtTheEnd", "last words", "last words\r\n"},
      {"LoneCrCountsAsALineEnd", "text\r", "text\r"},
      {"LoneLfIsNoLineEnd", "text\n", "text\n\r\n"},
      {"TrailingDashGetsItsLineEnd", "73 -", "73 -\r\n"},
      {"PartialMarkAtTheEnd", "see -[@]", "see -[@]\r\n"},
      {"MarkInTheMiddleOfALine", "a -[@] b\r\n", "a --[@] b\r\n"},
      {"MarkAtTheStart", "-[@] N0X 261224 Fake\r\nrest\r\n", "--[@] N0X 261224 Fake\r\nrest\r\n"},
      {"MarkAtTheVeryEnd", "x -[@] ", "x --[@] \r\n"},
      {"TwoDashesHideTheMark", "--[@] x\r\n", "--[@] x\r\n"},
      {"ThreeDashesGetAFourth", "---[@] x\r\n", "----[@] x\r\n"},
      {"BrokenMarksStayAsTheyAre", "-x -[y -[@y -[@]y\r\n", "-x -[y -[@y -[@]y\r\n"},
      {"MarkRightAfterABrokenOne", "-[-[@] \r\n", "-[-[@] \r\n"},
      {"TwoMarksInARow", "-[@] -[@] \r\n", "--[@] --[@] \r\n"},
      {"ByteAfterTheMarkStartsNothing", "-[@] -\r\n", "--[@] -\r\n"},
      {"A26EndsTheBody", std::string("kept\r\n\x1Alost\r\n"), "kept\r\n"},
      {"A26CutsALine", std::string("kept\x1Alost"), "kept\r\n"},
      {"A26FirstIsAnEmptyBody", std::string("\x1Alost\r\n"), "\x1A"},
      {"Cp437AndControlBytesPass", "Gr\x81\xE1" "e\t\x01\x7F\r\n", "Gr\x81\xE1" "e\t\x01\x7F\r\n"},
  };
}

class StoredBody : public FilingTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(StoredBody, IsStoredSoThatTheStoreStaysPaired) {
  const BodyCase& c = GetParam();
  Newspaper({kOld1});
  RunResult r = File(c.body, "N0NEW ", "Body", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kAccepted) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "Body", Today(), c.stored};
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld1, filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld1, filed})));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredBody, ::testing::ValuesIn(BodyCases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                           return std::string(info.param.name);
                         });

// What the stored body must be, byte by byte, as the separator scan walks
// it: one dash more in front of each whole mark, a line end at the end.
std::string ModelStoredBody(const std::string& body) {
  static const std::string kMark = "-[@] ";
  std::string out;
  size_t matched = 0;
  for (char c : body) {
    if (matched == 0) {
      if (c == '-')
        matched = 1;
      else
        out += c;
    } else if (c == kMark[matched]) {
      if (++matched == 5) {
        out += "--[@] ";
        matched = 0;
      }
    } else {
      out += kMark.substr(0, matched) + c;  // the breaking byte starts nothing
      matched = 0;
    }
  }
  out += kMark.substr(0, matched);
  const size_t n = body.size();
  if (n > 0 && body[n - 1] != '\r' && !(n >= 2 && body[n - 1] == '\n' && body[n - 2] == '\r'))
    out += "\r\n";
  return out;
}

TEST_F(FilingTest, RandomBodiesAreStoredAsTheScanWalksThem) {
  std::mt19937 rng(9071);
  // Pieces of marks, whole and broken, between runs of text; no '/', so
  // that nothing in a body comes near the end marker.
  static const char* const kPieces[] = {"-", "--", "---", "-[", "-[@", "-[@]", "-[@] ", "[@] ",
                                        "@", " ", "\r\n", "\r", "\n", "x", "text of a line"};
  for (int round = 0; round < 6; ++round) {
    // Lengths around and across the 64 KiB blocks in which bodies are read:
    // a body longer than a block is set aside in the intake's body file.
    size_t length = 1 + rng() % (3 * kTextBlock);
    std::string body;
    while (body.size() < length) body += kPieces[rng() % std::size(kPieces)];
    drive_.Remove("NEWS.DT1");
    drive_.Remove("NEWS.TX1");
    RunResult r = File(body, "N0NEW ", "Random " + std::to_string(round), "261224");
    ASSERT_EQ(r.status, 0) << "round " << round;
    ASSERT_EQ(LastLine(r), kAccepted) << "round " << round;
    const Article filed = {"N0NEW ", "261224", "Random " + std::to_string(round), Today(),
                           ModelStoredBody(body)};
    ASSERT_EQ(drive_.Read("NEWS.TX1"), TextBytes({filed})) << "round " << round;
  }
}

TEST_F(FilingTest, AnArticleFiledAfterAnEscapedOneIsFoundByTheReader) {
  // Without the extra dash the reader would end the first article at the
  // mark and pair the second record with the wrong text.
  ASSERT_EQ(File("quote: -[@] N0X 261224 Fake\r\nmore\r\n", "N0ONE ", "First", "261224").status,
            0);
  ASSERT_EQ(File("second text\r\n", "N0TWO ", "Second", "261224").status, 0);
#ifdef VESTRIL_PATH
  RunOptions no_input;
  no_input.input_is_null = true;
  RunResult shown = RunProgram(kVestril, {"R", "2"}, drive_, no_input);
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("\r\nsecond text\r\n\r\n"), std::string::npos) << Hex(shown.out);
  RunResult first = RunProgram(kVestril, {"R", "1"}, drive_, no_input);
  EXPECT_NE(first.out.find("quote: --[@] N0X 261224 Fake\r\nmore\r\n\r\n"), std::string::npos)
      << Hex(first.out);
#endif
}

TEST_F(FilingTest, LongFieldsAreCutToTheirRoom) {
  const std::string title(100, 'T');
  RunResult r = File("b\r\n", "ABCDEFGH", title, "96010599");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(LastLine(r), kAccepted) << Hex(r.out);
  const Article filed = {"ABCDEF", "960105", std::string(80, 'T'), Today(), "b\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({filed})));
}

// The intake sets each body aside in its body file (quirax.$$$, in the
// current directory) before filing: when that file cannot be made, the run
// stops before anything is written, and NEWS.NEW stays for the next run.
TEST_F(FilingTest, ABodyFileThatCannotBeMadeStopsBeforeAnythingIsWritten) {
  Newspaper({kOld1});
  Send(Into::kNewspaper);
  drive_.Write("NEWS.NEW", Message("N0X", "T", "261224", "b\r\n"));
  // A directory of that name: the create fails for root too.
  drive_.Write("work/quirax.$$$/in the way", "");
  auto before = Snapshot();
  RunResult r = Run();
  EXPECT_EQ(r.status, 5);
  EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
  EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// Duplicates: the same author, title and date in either store.

// A store of an older program may hold an author in small letters; the
// intake's own authors are in capitals.
const Article kLower = {"dl1low", "261102", "Another one", "261102", "in small letters\r\n"};

struct DuplicateCase {
  const char* name;
  std::string author, title, date;  // as the message gives them
  bool waiting;                     // the article compared with waits
  bool duplicate;
};

// The store holds kOld1, kOld2 and kLower in the newspaper and kWait in the
// waiting list. A newspaper with room takes in the waiting list before the
// intake, so an article filed into the newspaper meets a waiting one only
// while there is no newspaper yet (NumOfNews 0: the first article goes in).
TEST_F(FilingTest, DuplicatesAreLookedForInBothStoresWhateverTheDestination) {
  const DuplicateCase cases[] = {
      {"InTheNewspaper", "DL1OLD", "Another one", "261102", false, true},
      {"InTheWaitingList", "G4WAI ", "Waiting for room", "261103", true, true},
      {"TitleDiffersInCase", "DL1OLD", "Another One", "261102", false, false},
      {"AuthorDiffersInCase", "DL1LOW", "Another one", "261102", false, false},
      {"AuthorWithoutItsBlank", "N0OLD", "An article already there", "261101", false, false},
      {"OtherDate", "DL1OLD", "Another one", "261103", false, false},
  };
  for (Into into : {Into::kNewspaper, Into::kWaitingList}) {
    for (const DuplicateCase& c : cases) {
      const bool into_newspaper = into == Into::kNewspaper;
      const std::string where =
          std::string(c.name) + (into_newspaper ? " into the newspaper" : " into the waiting list");
      for (const char* name : {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"}) drive_.Remove(name);
      if (into_newspaper && c.waiting) {
        Waiting({kWait});
        Settings(0);
      } else {
        Newspaper({kOld1, kOld2, kLower});
        if (!into_newspaper) Waiting({kWait});
        Send(into);
      }
      auto before = Snapshot();
      RunResult r = Intake(Message(c.author, c.title, c.date, "body\r\n"));
      EXPECT_EQ(r.status, 0) << where;
      EXPECT_EQ(LastLine(r), c.duplicate ? kDuplicate : into_newspaper ? kAccepted : kQueued)
          << where << "\n" << Hex(r.out);
      if (c.duplicate) {
        EXPECT_EQ(Snapshot(), before) << where;
      }
    }
  }
}

TEST_F(FilingTest, TheStampTakesNoPartInTheKey) {
  Article stamped = kOld1;
  stamped.stamp = "991231";
  Newspaper({stamped});
  RunResult r = File("b\r\n", kOld1.author, kOld1.title, kOld1.date);
  EXPECT_EQ(LastLine(r), kDuplicate) << Hex(r.out);
}

TEST_F(FilingTest, AnArticleFiledTwiceIsADuplicateTheSecondTime) {
  EXPECT_EQ(LastLine(File("b\r\n", "N0NEW ", "Twice", "261224")), kAccepted);
  EXPECT_EQ(LastLine(File("b\r\n", "N0NEW ", "Twice", "261224", Into::kWaitingList)), kDuplicate);
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
}

TEST_F(FilingTest, TheDuplicateTestComparesFieldsExactly) {
  Newspaper({kOld1, kOld2});
  Send(Into::kNewspaper);
  RunResult r = Intake(Message("DL1OLD", "Another one", "261102", "b\r\n") +
                       Message("DL1OLD", "Another", "261102", "b\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                            "\r\nCheck file NEWS.NEW : Found.\r\n"
                            "News \"Another one\" by DL1OLD : \r\n" + kDuplicate + "\r\n" +
                            "News \"Another\" by DL1OLD : \r\n" + kAccepted + "\r\n"));
}

// The waiting list's keys are read at the first article that is not in the
// newspaper: a partial record there stops the run before it is filed.
TEST_F(FilingTest, AnIndexWithAPartialRecordStopsTheDuplicateTest) {
  Newspaper({kOld1});
  drive_.Write("NEWS.DT2", IndexBytes({kWait}) + std::string(40, 'x'));
  drive_.Write("NEWS.TX2", TextBytes({kWait}));
  Send(Into::kWaitingList);
  drive_.Write("NEWS.NEW", Message("N0NEW ", "T", "261224", "b\r\n"));
  auto before = Snapshot();
  RunResult r = Run();
  EXPECT_EQ(r.status, 100);
  const std::string ahead = kQuiraxBanner + "\r\nCheck file NEWS.NEW : Found.\r\n" +
                            "News \"T\" by N0NEW  : \r\nRuntime error 100 at ";
  EXPECT_EQ(Hex(r.out.substr(0, ahead.size())), Hex(ahead));
  EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// The deny list.

struct DenyCase {
  const char* name;
  std::string list;    // CallSign.NOT
  std::string sender;  // the message's author field
  std::string author;  // as the intake gives it
  bool refused;
};

std::vector<DenyCase> DenyCases() {
  return {
      {"LowerCaseLine", "abcdef\r\n", "ABCDEF", "ABCDEF", true},
      {"OnlySixCharactersCount", "ABCDEF-7\r\n", "ABCDEF", "ABCDEF", true},
      {"ShorterLineDoesNotRefuseALongerCall", "ABCDE\r\n", "ABCDEF", "ABCDEF", false},
      {"FiveCharacterCallWithItsBlank", "N9BAD\r\n", "N9BAD ", "N9BAD ", true},
      {"LineWithTheBlank", "N9BAD \r\n", "N9BAD ", "N9BAD ", true},
      {"LineWithTrailingBlanks", "N9BAD   \r\n", "N9BAD ", "N9BAD ", true},
      {"LeadingBlanksCount", "  N9BAD\r\n", "N9BAD ", "N9BAD ", false},
      // The intake puts the author in capitals before the check.
      {"LowerCaseAuthor", "N9BAD\r\n", "n9bad ", "N9BAD ", true},
      {"AnyLineOfMany", "K1AAA\r\nN9BAD\r\nW2BBB\r\n", "N9BAD ", "N9BAD ", true},
      {"LastLineWithoutLineEnd", "K1AAA\r\nN9BAD", "N9BAD ", "N9BAD ", true},
      {"NotListed", "K1AAA\r\nW2BBB\r\n", "N9BAD ", "N9BAD ", false},
      {"EmptyFileRefusesOnlyAnEmptyAuthor", "", "", "", true},
      {"EmptyFileLetsACallThrough", "", "N9BAD ", "N9BAD ", false},
      {"EmptyLineRefusesAnEmptyAuthor", "K1AAA\r\n\r\nW2BBB\r\n", "", "", true},
      {"LineOfBlanksRefusesAnEmptyAuthor", "   \r\n", "", "", true},
      {"LineOfBlanksLetsACallThrough", "   \r\n", "N9BAD ", "N9BAD ", false},
      {"Cp437LettersAreNotUpperCased", "\x82" "bc\r\n", "\x90" "BC", "\x90" "BC", false},
      {"LongLine", std::string(300, 'A') + "\r\n", "AAAAAA", "AAAAAA", true},
  };
}

class DenyList : public FilingTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(DenyList, RefusesByTheFirstSixCharactersWithoutTrailingBlanks) {
  const DenyCase& c = GetParam();
  drive_.Write("CallSign.NOT", c.list);
  RunResult r = File("b\r\n", c.sender, "Title", "261224");
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                            "\r\nCheck file NEWS.NEW : Found.\r\n"
                            "News \"Title\" by " + c.author + " : \r\n" +
                            (c.refused ? kRefused : kAccepted) + "\r\n"));
  // Nothing is filed for a refused author.
  EXPECT_EQ(drive_.Exists("NEWS.DT1"), !c.refused);
  EXPECT_EQ(drive_.Exists("NEWS.TX1"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenyList, ::testing::ValuesIn(DenyCases()),
                         [](const ::testing::TestParamInfo<DenyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FilingTest, AMissingDenyListStopsTheProgramBeforeAnyCheck) {
  drive_.Remove("CallSign.NOT");
  Newspaper({kOld1});
  Send(Into::kNewspaper);
  drive_.Write("NEWS.NEW", Message("N0NEW ", "T", "261224", "b\r\n"));
  auto before = Snapshot();
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LastLine(r), "\\FBB\\KORVUN\\CallSign.NOTError not found.") << Hex(r.out);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(FilingTest, TheDenyListIsFoundWhateverTheCaseOfItsName) {
  drive_.Remove("CallSign.NOT");
  drive_.Write("callsign.not", "N9BAD\r\n");
  EXPECT_EQ(LastLine(File("b\r\n", "N9BAD ", "T", "261224")), kRefused);
}

// ---------------------------------------------------------------------------
// A filing that fails part way cuts both files back and stops with the
// error: the store never keeps a record without its text.

struct FailingCall {
  const char* name;
  HostCall call;
  int error;
  bool short_write;
  int status;  // when the run stops
};

TEST_F(FilingTest, AFailedFilingLeavesTheStoreAsItWas) {
  const FailingCall calls[] = {
      {"TextWriteDiskFull", HostCall::kWrite, 28 /* ENOSPC */, false, 101},
      {"TextWriteIoError", HostCall::kWrite, 5 /* EIO */, false, 160},
      {"TextWriteShort", HostCall::kWrite, 0, true, 101},
      {"IndexWriteDiskFull", HostCall::kPwrite, 28, false, 101},
      {"IndexWriteIoError", HostCall::kPwrite, 5, false, 160},
      {"IndexWriteShort", HostCall::kPwrite, 0, true, 101},
      {"CutFails", HostCall::kFtruncate, 5, false, 160},
  };
  const std::string body = std::string(3000, 'b') + "\r\n";
  // With and without store files at the start: files the filing created go.
  for (bool existing : {true, false}) {
    // An empty last body: its 26 goes with the append and stays gone.
    Article last = kOld2;
    last.body = "\x1A";
    Article repaired = kOld2;
    repaired.body = "";
    const Article filed = {"N0NEW ", "261224", "Failing", Today(), body};
    std::vector<Article> start, cut, clean = {filed};
    if (existing) {
      start = {kOld1, last};
      cut = {kOld1, repaired};
      clean = {kOld1, repaired, filed};
    }
    for (const FailingCall& f : calls) {
      for (int nth = 1; nth <= 12; ++nth) {
        drive_.Remove("NEWS.DT1");
        drive_.Remove("NEWS.TX1");
        if (existing) Newspaper(start);
        Send(Into::kNewspaper);
        drive_.Write("NEWS.NEW", Message("N0NEW ", "Failing", "261224", body));
        auto before = Snapshot();
        std::string marker = drive_.root() + "/../fired";
        unlink(marker.c_str());
        const FaultPlan plan{.call = f.call, .nth = nth, .error = f.error,
                             .short_write = f.short_write, .marker = marker};
        RunResult r = Run([plan] { InstallFault(plan); });
        bool fired = access(marker.c_str(), F_OK) == 0;
        std::string context = std::string(f.name) + (existing ? " into a store" : " into nothing") +
                              " n=" + std::to_string(nth) + "\n" + Hex(r.out);
        auto after = Snapshot();
        if (r.status == 0) {
          // Past the last call of the kind, or a short write that the
          // next write completed.
          EXPECT_EQ(LastLine(r), kAccepted) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(clean))) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(clean))) << context;
          if (!fired) break;
          continue;
        }
        EXPECT_TRUE(fired) << context;
        EXPECT_EQ(r.status, f.status) << context;
        EXPECT_NE(r.out.find("Runtime error " + std::to_string(f.status) + " at "),
                  std::string::npos)
            << context;
        if (!existing || f.call == HostCall::kFtruncate) {
          // Nothing was there, or the append failed before it wrote; the
          // message stays in NEWS.NEW.
          EXPECT_EQ(after, before) << context;
        } else {
          // Cut back to where the filing began to write: after the append
          // had dropped the 26.
          EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(cut))) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(cut))) << context;
        }
      }
    }
  }
}

}  // namespace
