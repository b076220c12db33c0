// Filing one article: the deny list, the duplicate test over both stores,
// the append of the record and the text, the stored form of a body, and
// the cut-back of a filing that fails part way. FileArticle runs as a
// program entry in a forked child, since it may stop the program.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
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

std::string Today() { return TodayStamp6(); }

const char* ResultName(FilingResult result) {
  switch (result) {
    case FilingResult::kAccepted:
      return "Accepted";
    case FilingResult::kCallsignRefused:
      return "CallsignRefused";
    case FilingResult::kDuplicate:
      return "Duplicate";
    case FilingResult::kQueued:
      return "Queued";
  }
  return "?";
}

// program BODY INDEX TEXT AUTHOR TITLE DATE: files one article and writes
// the result's name. The words are taken whole from argv (a title has
// blanks); "-" stands for an empty word.
int FileOneEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  auto word = [&](int i) { return std::string(argv[i]) == "-" ? std::string() : argv[i]; };
  FilingResult result = FileArticle(ShortString<80>(word(1)), ShortString<80>(word(2)),
                                    ShortString<80>(word(3)), ShortString<6>(word(4)),
                                    ShortString<80>(word(5)), ShortString<6>(word(6)));
  SayLine(ResultName(result));
  StopProgram(0);
}

// program AUTHOR: CallsignAllowed, "allowed" or "refused".
int AllowedEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayLine(CallsignAllowed(String(std::string(argv[1]) == "-" ? "" : argv[1])) ? "allowed"
                                                                              : "refused");
  StopProgram(0);
}

// program INDEX AUTHOR TITLE DATE: ArticleExists, "yes" or "no".
int ExistsEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayLine(ArticleExists(ShortString<80>(argv[1]), ShortString<6>(argv[2]),
                        ShortString<80>(argv[3]), ShortString<6>(argv[4]))
              ? "yes"
              : "no");
  StopProgram(0);
}

const Article kOld1 = {"N0OLD ", "261101", "An article already there", "261101", "old one\r\n"};
const Article kOld2 = {"DL1OLD", "261102", "Another one", "261102", "old two\r\n"};
const Article kWait = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};

class FilingTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_.Configure(10, false); }

  // Files the body bytes (put in work/body.txt) into the newspaper.
  RunResult File(const std::string& body, const std::string& author, const std::string& title,
                 const std::string& date, const std::string& store = "1",
                 const std::function<void()>& prepare = nullptr) {
    drive_.Write("work/body.txt", body);
    const std::string index = "\\FBB\\KORVUN\\NEWS.DT" + store;
    const std::string text = "\\FBB\\KORVUN\\NEWS.TX" + store;
    return RunEntry(FileOneEntry,
                    {"body.txt", index, text, author.empty() ? "-" : author, title,
                     date.empty() ? "-" : date},
                    drive_, {}, prepare);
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
  EXPECT_EQ(r.out, "Accepted\r\n");
  const Article filed = {"N0NEW ", "261224", "A new article", Today(), "Hello\r\nworld\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({filed})));
  // The body file is read, not changed and not erased.
  EXPECT_EQ(drive_.Read("work/body.txt"), "Hello\r\nworld\r\n");
}

TEST_F(FilingTest, FilingAppendsAfterTheLastArticle) {
  Newspaper({kOld1, kOld2});
  RunResult r = File("third\r\n", "N0NEW ", "Third", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "Third", Today(), "third\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld1, kOld2, filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld1, kOld2, filed})));
}

TEST_F(FilingTest, FilingIntoTheWaitingList) {
  Newspaper({kOld1});
  RunResult r = File("queued\r\n", "N0NEW ", "Queued", "261224", "2");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  const Article filed = {"N0NEW ", "261224", "Queued", Today(), "queued\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT2")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX2")), Hex(TextBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld1})));
}

TEST_F(FilingTest, AnEmptyBodyIsTheEndOfFileByteAndGoesWhenTheNextArticleComes) {
  RunResult r = File("", "N0NEW ", "Empty", "261224");
  ASSERT_EQ(r.status, 0) << Hex(r.out);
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
  std::string body;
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
  // Pieces of marks, whole and broken, between runs of text.
  static const char* const kPieces[] = {"-", "--", "---", "-[", "-[@", "-[@]", "-[@] ", "[@] ",
                                        "@", " ", "\r\n", "\r", "\n", "x", "text of a line"};
  for (int round = 0; round < 6; ++round) {
    // Lengths around and across the 64 KiB blocks in which bodies are read.
    size_t length = 1 + rng() % (3 * kTextBlock);
    std::string body;
    while (body.size() < length) body += kPieces[rng() % std::size(kPieces)];
    drive_.Remove("NEWS.DT1");
    drive_.Remove("NEWS.TX1");
    RunResult r = File(body, "N0NEW ", "Random " + std::to_string(round), "261224");
    ASSERT_EQ(r.status, 0) << "round " << round;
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
  const Article filed = {"ABCDEF", "960105", std::string(80, 'T'), Today(), "b\r\n"};
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({filed})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({filed})));
}

TEST_F(FilingTest, AMissingBodyFileStopsBeforeAnythingIsWritten) {
  Newspaper({kOld1});
  auto before = Snapshot();
  RunResult r = RunEntry(FileOneEntry,
                         {"nobody.txt", "\\FBB\\KORVUN\\NEWS.DT1", "\\FBB\\KORVUN\\NEWS.TX1", "N0X",
                          "T", "261224"},
                         drive_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("Runtime error 002 at ", 0), 0u) << Hex(r.out);
  EXPECT_EQ(Snapshot(), before);
}

// ---------------------------------------------------------------------------
// Duplicates: the same author, title and date in either store.

struct DuplicateCase {
  const char* name;
  std::string author, title, date;
  const char* result;
};

TEST_F(FilingTest, DuplicatesAreLookedForInBothStoresWhateverTheDestination) {
  Newspaper({kOld1, kOld2});
  Waiting({kWait});
  const DuplicateCase cases[] = {
      {"InTheNewspaper", "DL1OLD", "Another one", "261102", "Duplicate"},
      {"InTheWaitingList", "G4WAI ", "Waiting for room", "261103", "Duplicate"},
      {"TitleDiffersInCase", "DL1OLD", "Another One", "261102", "Accepted"},
      {"AuthorDiffersInCase", "dl1old", "Another one", "261102", "Accepted"},
      {"AuthorWithoutItsBlank", "N0OLD", "An article already there", "261101", "Accepted"},
      {"OtherDate", "DL1OLD", "Another one", "261103", "Accepted"},
  };
  for (const char* store : {"1", "2"}) {
    for (const DuplicateCase& c : cases) {
      auto before = Snapshot();
      RunResult r = File("body\r\n", c.author, c.title, c.date, store);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string(c.result) + "\r\n") << c.name << " into store " << store;
      if (std::string(c.result) == "Duplicate") {
        EXPECT_EQ(Snapshot(), before) << c.name;
      }
      // Back to the three articles for the next case.
      Newspaper({kOld1, kOld2});
      Waiting({kWait});
    }
  }
}

TEST_F(FilingTest, TheStampTakesNoPartInTheKey) {
  Article stamped = kOld1;
  stamped.stamp = "991231";
  Newspaper({stamped});
  RunResult r = File("b\r\n", kOld1.author, kOld1.title, kOld1.date);
  EXPECT_EQ(r.out, "Duplicate\r\n");
}

TEST_F(FilingTest, TheSameArticleFiledTwiceIsADuplicateTheSecondTime) {
  EXPECT_EQ(File("b\r\n", "N0NEW ", "Twice", "261224").out, "Accepted\r\n");
  EXPECT_EQ(File("b\r\n", "N0NEW ", "Twice", "261224", "2").out, "Duplicate\r\n");
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
}

TEST_F(FilingTest, ArticleExistsComparesFieldsExactly) {
  Newspaper({kOld1, kOld2});
  auto exists = [&](const std::string& index, const std::string& author,
                    const std::string& title, const std::string& date) {
    return RunEntry(ExistsEntry, {index, author, title, date}, drive_).out;
  };
  EXPECT_EQ(exists("\\FBB\\KORVUN\\NEWS.DT1", "DL1OLD", "Another one", "261102"), "yes\r\n");
  EXPECT_EQ(exists("\\FBB\\KORVUN\\NEWS.DT1", "DL1OLD", "Another", "261102"), "no\r\n");
  EXPECT_EQ(exists("\\FBB\\KORVUN\\NEWS.DT2", "DL1OLD", "Another one", "261102"), "no\r\n");
}

TEST_F(FilingTest, AnIndexWithAPartialRecordStopsTheDuplicateTest) {
  drive_.Write("NEWS.DT1", IndexBytes({kOld1}) + std::string(40, 'x'));
  drive_.Write("NEWS.TX1", TextBytes({kOld1}));
  RunResult r = File("b\r\n", "N0NEW ", "T", "261224", "2");
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.out.rfind("Runtime error 100 at ", 0), 0u) << Hex(r.out);
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
}

// ---------------------------------------------------------------------------
// The deny list.

struct DenyCase {
  const char* name;
  std::string list;    // CallSign.NOT
  std::string author;  // as the intake gives it
  bool refused;
};

std::vector<DenyCase> DenyCases() {
  return {
      {"LowerCaseLine", "abcdef\r\n", "ABCDEF", true},
      {"OnlySixCharactersCount", "ABCDEF-7\r\n", "ABCDEF", true},
      {"ShorterLineDoesNotRefuseALongerCall", "ABCDE\r\n", "ABCDEF", false},
      {"FiveCharacterCallWithItsBlank", "N9BAD\r\n", "N9BAD ", true},
      {"LineWithTheBlank", "N9BAD \r\n", "N9BAD ", true},
      {"LineWithTrailingBlanks", "N9BAD   \r\n", "N9BAD ", true},
      {"LeadingBlanksCount", "  N9BAD\r\n", "N9BAD ", false},
      {"LowerCaseAuthor", "N9BAD\r\n", "n9bad ", true},
      {"AnyLineOfMany", "K1AAA\r\nN9BAD\r\nW2BBB\r\n", "N9BAD ", true},
      {"LastLineWithoutLineEnd", "K1AAA\r\nN9BAD", "N9BAD ", true},
      {"NotListed", "K1AAA\r\nW2BBB\r\n", "N9BAD ", false},
      {"EmptyFileRefusesOnlyAnEmptyAuthor", "", "", true},
      {"EmptyFileLetsACallThrough", "", "N9BAD ", false},
      {"EmptyLineRefusesAnEmptyAuthor", "K1AAA\r\n\r\nW2BBB\r\n", "", true},
      {"LineOfBlanksRefusesAnEmptyAuthor", "   \r\n", "", true},
      {"LineOfBlanksLetsACallThrough", "   \r\n", "N9BAD ", false},
      {"Cp437LettersAreNotUpperCased", "\x82" "bc\r\n", "\x90" "BC", false},
      {"LongLine", std::string(300, 'A') + "\r\n", "AAAAAA", true},
  };
}

class DenyList : public FilingTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(DenyList, RefusesByTheFirstSixCharactersWithoutTrailingBlanks) {
  const DenyCase& c = GetParam();
  drive_.Write("CallSign.NOT", c.list);
  RunResult allowed = RunEntry(AllowedEntry, {c.author.empty() ? "-" : c.author}, drive_);
  EXPECT_EQ(allowed.out, c.refused ? "refused\r\n" : "allowed\r\n");
  // FileArticle files nothing for a refused author.
  RunResult filed = File("b\r\n", c.author, "Title", "261224");
  EXPECT_EQ(filed.out, c.refused ? "CallsignRefused\r\n" : "Accepted\r\n");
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
  auto before = Snapshot();
  RunResult r = File("b\r\n", "N0NEW ", "T", "261224");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\\FBB\\KORVUN\\CallSign.NOTError not found.\r\n");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(FilingTest, TheDenyListIsFoundWhateverTheCaseOfItsName) {
  drive_.Remove("CallSign.NOT");
  drive_.Write("callsign.not", "N9BAD\r\n");
  EXPECT_EQ(File("b\r\n", "N9BAD ", "T", "261224").out, "CallsignRefused\r\n");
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
        auto before = Snapshot();
        std::string marker = drive_.root() + "/../fired";
        unlink(marker.c_str());
        const FaultPlan plan{.call = f.call, .nth = nth, .error = f.error,
                             .short_write = f.short_write, .marker = marker};
        RunResult r = File(body, "N0NEW ", "Failing", "261224", "1", [plan] { InstallFault(plan); });
        bool fired = access(marker.c_str(), F_OK) == 0;
        std::string context = std::string(f.name) + (existing ? " into a store" : " into nothing") +
                              " n=" + std::to_string(nth) + "\n" + Hex(r.out);
        auto after = Snapshot();
        if (r.status == 0) {
          // Past the last call of the kind, or a short write that the
          // next write completed.
          EXPECT_EQ(r.out, "Accepted\r\n") << context;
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
          // Nothing was there, or the append failed before it wrote.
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
