// The filing's deny list of call signs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/filing_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace filing_test;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// The deny list.

struct DenyCase {
  const char* name;
  // Raw bytes of the whole file, line ends included, so that a case can leave out the last one.
  std::string list;    // CallSign.NOT
  // Goes into the message as it stands, so a five-character call carries its blank here.
  std::string sender;  // the message's author field
  // Only the expected "News ... by" line uses this; the verdict comes from `refused`.
  std::string author;  // as the intake gives it
  bool refused;
};

// The expected rule: a line counts by its first six characters in capitals, less trailing blanks.
// "ABCDEF-7" thus refuses ABCDEF, while "  N9BAD" comes down to "  N9BA" and misses N9BAD. The
// Cp437 literals are split because a hex escape would take the following "bc" or "BC" as more
// digits.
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

// FilingTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DenyList : public FilingTest, public ::testing::WithParamInterface<DenyCase> {};

// The list must be on the drive before File, which runs the batch job at once. Comparing the whole
// output also shows that the article gets a single result line.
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
                           // gtest needs these names unique and made of letters, digits or
                           // underscores.
                           return std::string(info.param.name);
                         });

// File is not used here because the snapshot has to fall between writing NEWS.NEW and the run. It
// then proves that the message and the stored article both stay.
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

// The refusal proves the list was read: a list not found would end the run with another last line.
TEST_F(FilingTest, TheDenyListIsFoundWhateverTheCaseOfItsName) {
  drive_.Remove("CallSign.NOT");
  drive_.Write("callsign.not", "N9BAD\r\n");
  EXPECT_EQ(LastLine(File("b\r\n", "N9BAD ", "T", "261224")), kRefused);
}

}  // namespace
