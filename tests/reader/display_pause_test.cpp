// The page pauses of a long article through the real reader: board text
// with dashes in runs, broken and hidden marks, shown to a reader who
// answers some pauses, or to nobody, and compared byte for byte with the
// walk step by step (a pause after step 450, then every 449, each after two
// line ends).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"
#include "tests/reader/page_walk.h"

namespace {

using page_walk::BoardBody;
using page_walk::ShownText;

const std::string kDoubleRule(78, '\xCD');
const std::string kLabels = std::string(7, '\xC4') + "(TITLE)" + std::string(34, '\xC4') +
                            "(AUTHER)" + std::string(8, '\xC4') + "(DATE)" +
                            std::string(8, '\xC4');
const std::string kEndLine = std::string(30, '\xC4') + "(END TEXT NEWS)" + std::string(33, '\xC4');

struct LongCase {
  const char* name;
  size_t length;
  bool followed;
  size_t answers;  // pauses answered by standard input; none: /dev/null
  bool end_byte;   // a 26 in the middle of the text ends it there
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongArticlePauses : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongArticlePauses, EveryPageEndsWhereTheWalkPutsIt) {
  const LongCase& c = GetParam();
  std::mt19937 rng(uint32_t(c.length));
  std::string body = BoardBody(rng, c.length);
  if (c.end_byte) body.insert(body.size() / 2, "\x1A" "after the end -[@] x\r\n");
  Drive drive;
  Article a{"N0USR", "261221", "Long", "261222", body};
  std::vector<Article> articles = {a};
  if (c.followed) articles.push_back(Article{"N0OTH", "261220", "Other", "261222", "Other\r\n"});
  WriteNewspaper(drive, articles);
  RunOptions options;
  options.input = std::string(c.answers, 'k');
  options.input_is_null = c.answers == 0;
  RunResult r = RunProgram(kVestril, {"R", "1"}, drive, options);
  ASSERT_EQ(r.status, 0);
  const std::string head = kVestrilBanner + "\r\n" + kDoubleRule + "\r\n" + kLabels + "\r\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  // The text starts after the field line and the second rule.
  size_t text = r.out.find(kDoubleRule + "\r\n", head.size());
  ASSERT_NE(text, std::string::npos);
  text += kDoubleRule.size() + 2;
  const std::string want = ShownText(body, c.followed, c.answers) + "\r\n" + kEndLine + "\r\n\r\n";
  const std::string got = r.out.substr(text);
  if (got != want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    FAIL() << "differs at byte " << at << " of " << want.size() << ": got "
           << Hex(got.substr(at > 40 ? at - 40 : 0, 80)) << "\n  wanted "
           << Hex(want.substr(at > 40 ? at - 40 : 0, 80));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BoardText, LongArticlePauses,
    ::testing::Values(LongCase{"NobodyAnswersAcrossManyBlocks", 700000, false, 0, false},
                      LongCase{"FollowedByTheNextArticle", 300000, true, 0, false},
                      LongCase{"SomePausesAnswered", 200000, true, 40, false},
                      LongCase{"EndedByA26", 300000, false, 0, true}),
    [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

}  // namespace
