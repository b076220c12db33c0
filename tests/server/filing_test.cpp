// Filing an article, through the batch job's intake of NEWS.NEW: the append
// of the record and the text, and the stored form of a body.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/server/filing_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace filing_test;
// Cases print by their names.
using ::PrintTo;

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
                           StoredBodyOf(body)};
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

}  // namespace
