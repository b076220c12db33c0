// Case twins in the store directory: newscheck names every one and the entry
// the programs use, and counts it a problem.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fault_tools.h"

namespace {

using robust::Articles;
using robust::Job;

TEST(CaseTwins, TheCheckerNamesEachAndTheOneInUse) {
  struct Case {
    const char* name;
    const char* stray;   // written beside the store's own spelling
    bool lower_store;    // the store spelled as the board spells it
    const char* wanted;  // the report's line
  } cases[] = {
      {"a lower-case twin of the index", "news.dt1", false,
       "  problem: case twins of NEWS.DT1: NEWS.DT1, news.dt1; the programs use NEWS.DT1\n"},
      {"a stray upper-case index in a lower-case store", "NEWS.DT1", true,
       "  problem: case twins of NEWS.DT1: NEWS.DT1, news.dt1; the programs use NEWS.DT1\n"},
      {"a twin of the settings", "news.cfg", false,
       "  problem: case twins of NEWS.CFG: NEWS.CFG, news.cfg; the programs use NEWS.CFG\n"},
      {"a twin of the board's lock", "News.Lck", false,
       "  problem: case twins of NEWS.LCK: NEWS.LCK, News.Lck; the programs use NEWS.LCK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    Job{"", false, {}, 10, Articles(1, 2), {}, {}}.Build(drive);
    if (c.lower_store) {
      drive.Write("news.dt1", drive.Read("NEWS.DT1"));
      drive.Write("news.tx1", drive.Read("NEWS.TX1"));
      drive.Remove("NEWS.DT1");
      drive.Remove("NEWS.TX1");
    }
    if (std::string(c.stray) == "News.Lck") drive.Write("NEWS.LCK", "");
    drive.Write(c.stray, IndexBytes(Articles(7, 1)));
    StoreCheckResult check = robust::CheckDrive(drive);
    EXPECT_NE(check.report.find(c.wanted), std::string::npos) << check.report;
    EXPECT_FALSE(check.sound()) << check.report;
  }
  // Without twins, nothing is said.
  Drive clean;
  Job{"", false, {}, 10, Articles(1, 2), {}, {}}.Build(clean);
  EXPECT_EQ(robust::CheckDrive(clean).report.find("differ only in case"), std::string::npos);
}

}  // namespace
