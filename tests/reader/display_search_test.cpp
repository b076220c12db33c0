// The search for an article's separator line over a text larger than one
// read of the file: the line may start, or be cut, right at the edge of
// the bytes read so far, and what counts as a line start (after a CR, after
// the LF that follows a CR, not after a lone LF, never inside a line) must
// not depend on where the edge falls.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

// Leads print by their names, and a case as (lead, back).
using ::PrintTo;

const std::string& kBanner = kVestrilBanner;
const std::string kEndLine = std::string(30, '\xC4') + "(END TEXT NEWS)" + std::string(33, '\xC4');
constexpr size_t kReadBlock = 64 * 1024;

const Article kFirst{"N0OTH", "261220", "Other", "261222", ""};
const Article kWanted{"DL1ABC", "261221", "Wanted article", "261222", ""};

// Body lines of plain letters up to exactly `size` bytes, ending in CR LF.
std::string Filler(size_t size) {
  std::string filler;
  while (filler.size() + 64 <= size) filler += std::string(60, 'x') + "\r\n";
  if (size > filler.size()) filler += std::string(size - filler.size() - 2, 'y') + "\r\n";
  return filler;
}

struct Lead {
  const char* name;
  std::string before;  // right in front of the first copy of the separator line
  std::string after;   // right behind it
  bool is_line;        // whether that copy is the separator line
};

const Lead kLeads[] = {
    {"AfterCrLf", "", "\r\n", true},
    {"AfterEmptyLine", "\r\n", "\r\n", true},
    {"AfterLoneCr", "\r", "\r\n", true},
    {"AfterCrCrLf", "\r\r\n", "\r\n", true},
    {"EndedByLoneCr", "", "\r", true},
    {"InsideALine", "x", "\r\n", false},
    {"AfterALoneLf", "\n", "\r\n", false},
    {"AfterCrLfLf", "\r\n\n", "\r\n", false},
    {"LongerLine", "", "x\r\n", false},
};

class SeparatorSearchAtReadEdge
    : public ::testing::TestWithParam<std::tuple<Lead, int>> {};

// The first copy of article 2's separator line starts `back` bytes before
// the end of the first read (negative: after it). Where that copy is the
// line, the text behind it is shown; otherwise the later, true one is found.
TEST_P(SeparatorSearchAtReadEdge, FindsTheSameLineWhereverTheEdgeFalls) {
  const Lead& lead = std::get<0>(GetParam());
  const int back = std::get<1>(GetParam());
  const std::string head = SeparatorOf(kFirst) + "\r\n";
  const std::string separator = SeparatorOf(kWanted);
  const size_t at = size_t(int(kReadBlock) - back);
  const std::string text = head + Filler(at - head.size() - lead.before.size()) + lead.before +
                           separator + lead.after + "first\r\nmore\r\n" + separator +
                           "\r\nreal\r\n";
  ASSERT_EQ(text.find(separator, head.size()), at);

  Drive drive;
  drive.Write("NEWS.DT1", IndexBytes({kFirst, kWanted}));
  drive.Write("NEWS.TX1", text);
  RunResult r = RunProgram(kVestril, {"R", "2"}, drive);
  EXPECT_EQ(r.status, 0);
  const std::string shown = lead.is_line ? "first\r\nmore\r\n" : "real\r\n";
  const std::string closing = "\r\n" + kEndLine + "\r\n\r\n";
  ASSERT_GE(r.out.size(), shown.size() + closing.size());
  EXPECT_EQ(r.out.substr(r.out.size() - shown.size() - closing.size()), shown + closing)
      << Hex(r.out.substr(r.out.size() - 60));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Lead, int>>& info) {
  int back = std::get<1>(info.param);
  return std::string(std::get<0>(info.param).name) + (back < 0 ? "_After" : "_Back") +
         std::to_string(back < 0 ? -back : back);
}

INSTANTIATE_TEST_SUITE_P(Edges, SeparatorSearchAtReadEdge,
                         ::testing::Combine(::testing::ValuesIn(kLeads),
                                            ::testing::Values(-2, 0, 1, 2, 3, 5, 32, 33, 34, 35, 36, 300)),
                         CaseName);

// A 26 in front of the line ends the search wherever it stands: nothing is
// shown, even though the line follows.
TEST(SeparatorSearchAtReadEdge, A26BeforeTheLineEndsTheSearch) {
  const std::string head = SeparatorOf(kFirst) + "\r\n";
  for (size_t cut : {size_t(100), kReadBlock - 1, kReadBlock, kReadBlock + 1}) {
    const std::string text = head + Filler(cut - head.size()) + "\x1A" + "\r\n" +
                             SeparatorOf(kWanted) + "\r\nlost\r\n";
    Drive drive;
    drive.Write("NEWS.DT1", IndexBytes({kFirst, kWanted}));
    drive.Write("NEWS.TX1", text);
    RunResult r = RunProgram(kVestril, {"R", "2"}, drive);
    EXPECT_EQ(r.status, 0);
    const std::string tail = std::string(78, '\xCD') + "\r\n" + "\r\n" + kEndLine + "\r\n\r\n";
    ASSERT_GE(r.out.size(), tail.size()) << cut;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << cut;
  }
}

}  // namespace
