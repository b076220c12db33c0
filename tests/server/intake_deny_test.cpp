// The intake's deny list of call signs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// The deny list.

struct DenyCase {
  // The suite's name generator returns this as the test's suffix, so it must be unique among the
  // cases and hold only letters, digits and underscores.
  const char* name;
  // The whole of CallSign.NOT byte for byte, line ends included, since several cases turn on how a
  // line ends.
  std::string list;
  std::string sender;  // as on the S-line
  // In capitals and filled with blanks to six characters: a sender "n9bad" is expected as "N9BAD
  // ".
  std::string author;  // as the intake takes it
  // Chooses the expected verdict line and also whether the store's files may exist afterwards.
  bool refused;
};

class IntakeDenyList : public IntakeTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(IntakeDenyList, RefusesTheListedCallSigns) {
  const DenyCase& c = GetParam();
  // Room for ten articles keeps the one message out of the waiting list, and true makes the run
  // print its verdicts.
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", c.list);
  drive_.Write("NEWS.NEW", IncomingMessage(c.sender, "Title", "261221", "b\r\n"));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + kFound + News("Title", c.author) +
                            (c.refused ? "Not valid callsign.\r\n" : "Accept.\r\n")));
  // No newspaper is laid down beforehand, so these files can only come from this run's filing: a
  // refusal must not even create them empty.
  EXPECT_EQ(drive_.Exists("NEWS.DT1"), !c.refused);
  EXPECT_EQ(drive_.Exists("NEWS.TX1"), !c.refused);
  ExpectConsumed();
}

// Many authors in one run (their table grows as they come): exactly those
// whose lines stand in the list are refused.
TEST_F(IntakeTest, RefusesExactlyTheListedAmongManyAuthors) {
  // Of the 40 authors 14 are refused (0, 3, up to 39) and 26 accepted, well under 255, so no
  // verdict turns into one about waiting.
  drive_.Configure(255, true);
  std::string incoming;
  std::string list = "G0AAA\r\n";
  std::string expected = kBanner + kNoWaiting + kFound;
  for (int i = 0; i < 40; ++i) {
    const std::string call = "K" + std::to_string(10 + i) + "XY";
    const bool refused = i % 3 == 0;
    // Listed in lower case while the sender is in capitals, so each refusal here also needs the
    // comparison to ignore case.
    if (refused) list += "k" + std::to_string(10 + i) + "xy\r\n";
    const std::string title = "Title " + std::to_string(i);
    incoming += IncomingMessage(call, title, "261221", "b\r\n");
    expected += News(title, call + " ") + (refused ? "Not valid callsign.\r\n" : "Accept.\r\n");
  }
  drive_.Write("CallSign.NOT", list);
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(expected));
  ExpectConsumed();
}

// A line counts by its first six characters, short ones as if filled with blanks: "ABCDE" does not
// match "ABCDEF", nor "N9BA" the author "N9BAD ". For the block cases, 65535 Qs put the CR in the
// block's last byte and the LF in the next block; 65533 Qs and CR LF leave room for just the "N"
// of "N9BAD".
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
                      DenyCase{"BlankLineRefusesNobody", "   \r\n", "N9BAD", "N9BAD ", false},
                      // The list is read in place, a line's first six bytes at a time.
                      DenyCase{"SixthCharacterDiffers", "ABCDEF\r\n", "ABCDEG", "ABCDEG", false},
                      DenyCase{"SixthCharacterInLowerCase", "abcdeg\r\n", "ABCDEG", "ABCDEG",
                               true},
                      DenyCase{"LongLineCountsItsFirstSix",
                               "ABCDEF" + std::string(300, 'Z') + "\r\n", "ABCDEF", "ABCDEF", true},
                      DenyCase{"LfOnlyLines", "G0AAA\nN9BAD\nW1XYZ\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"CrOnlyLines", "G0AAA\rN9BAD\rW1XYZ\r", "N9BAD", "N9BAD ", true},
                      DenyCase{"LfCrIsTwoLineEnds", "G0AAA\n\rN9BAD\r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"EndOfFileByteEndsTheList", "G0AAA\r\n\x1AN9BAD\r\n", "N9BAD",
                               "N9BAD ", false},
                      DenyCase{"EndOfFileByteInsideALine", "N9BAD\x1A\r\nW1XYZ\r\n", "N9BAD",
                               "N9BAD ", true},
                      // Lines across the 64 KiB read block: a CR LF split by it, and
                      // the refusing line cut in two.
                      DenyCase{"CrLfAcrossTheReadBlock",
                               std::string(65535, 'Q') + "\r\nN9BAD\r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"LineAcrossTheReadBlock",
                               std::string(65533, 'Q') + "\r\nN9BAD\r\n", "N9BAD", "N9BAD ", true},
                      DenyCase{"BlankEndAcrossTheReadBlock",
                               std::string(65530, 'Q') + "\r\nN9BAD  \r\n", "N9BAD", "N9BAD ",
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// The S-line names N0USR, yet the expected author is the empty string, not six blanks. The list's
// second line, between its two CR LF pairs, is what matches it.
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
  // With false no verdicts are printed, so the first run shows a news line and the error, the
  // second run news lines alone.
  drive_.Configure(10, false);
  drive_.Remove("CallSign.NOT");
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  // The news line comes out before the list is looked for, and "Second" is never reached.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") +
                            "\\FBB\\KORVUN\\CallSign.NOTError not found.\r\n"));
  // NEWS.NEW must stay or both messages would be lost, and no NEWS.LCK may be left behind by the
  // stopped run.
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));

  // An empty list is not a missing one: it refuses nobody and lets the intake go on.
  drive_.Write("CallSign.NOT", "");
  r = Run();
  // "First" is announced again and filed once, as the stopped run had stored nothing that would
  // make it a duplicate.
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  ExpectNewspaper({Filed("N0USR ", "261221", "First", "one\r\n"),
                   Filed("G4XYZ ", "261222", "Second", "two\r\n")});
  ExpectConsumed();
}

}  // namespace
