// The checker's lines on the stamps: each store's oldest and newest stamp,
// by the date it names (years 70-99 are 19YY, 00-69 20YY), and how many
// stamps are no date; they tell the sysop what MaxAge would retire and
// take no part in the verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/expected.h"
#include "tests/support/fault_tools.h"

namespace {

using ::PrintTo;

Article WithStamp(int seed, const std::string& stamp) {
  Article a = robust::MakeArticle(seed);
  a.stamp = stamp;
  return a;
}

struct StampCase {
  std::string name;
  std::vector<std::string> newspaper;  // stamps
  std::vector<std::string> waiting;
  std::string lines;  // the stamp lines the report holds
};

std::vector<StampCase> Cases() {
  return {
      {"BothStores",
       {"261101", "991231", "26XX01", "261220"},
       {"000229"},
       "Newspaper stamps: oldest 991231 (1999-12-31), newest 261220 (2026-12-20), 1 not a date "
       "(never retired)\n"
       "Waiting list stamps: oldest 000229 (2000-02-29), newest 000229 (2000-02-29)\n"},
      {"OnlyANewspaper", {"690101", "700101"}, {},
       "Newspaper stamps: oldest 700101 (1970-01-01), newest 690101 (2069-01-01)\n"},
      {"NoStampIsADate", {"", "261131"}, {}, "Newspaper stamps: 2 not a date (never retired)\n"},
      {"NoStore", {}, {}, ""},
  };
}

class RobustCheckerStamps : public ::testing::TestWithParam<StampCase> {};

TEST_P(RobustCheckerStamps, ReportsTheOldestAndNewest) {
  const StampCase& c = GetParam();
  Drive drive;
  drive.Configure(5, false);
  std::vector<Article> newspaper, waiting;
  for (const std::string& stamp : c.newspaper)
    newspaper.push_back(WithStamp(int(newspaper.size()) + 1, stamp));
  for (const std::string& stamp : c.waiting)
    waiting.push_back(WithStamp(int(waiting.size()) + 50, stamp));
  if (!newspaper.empty()) WriteNewspaper(drive, newspaper);
  if (!waiting.empty()) WriteWaitingList(drive, waiting);
  RunResult r = robust::Spawn(robust::CheckerPath(), {}, drive);
  EXPECT_EQ(r.status, 0) << r.out;
  std::string stamp_lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at) + 1;
    std::string line = r.out.substr(at, end - at);
    if (line.find(" stamps: ") != std::string::npos) stamp_lines += line;
    at = end;
  }
  EXPECT_EQ(stamp_lines, c.lines) << r.out;
  EXPECT_NE(r.out.find("The store is sound."), std::string::npos) << r.out;
  EXPECT_EQ(robust::CheckDrive(drive).report, r.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, RobustCheckerStamps, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
