// The checker on a pending journal: it names the change that a killed run
// left part way and says whether the next run will finish or undo it; and
// the next run does what it said.
#include <gtest/gtest.h>

#include "tests/support/power_sweep.h"

namespace {

using robust::Articles;
using robust::Job;

struct ReportCase {
  const char* name;
  Job job;
  power::KillAt kill;
  const char* line;  // the checker's line on the journal
  bool done;         // whether the next run leaves the job done
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReportCase> Cases() {
  const Job deletion{"", true, {"K", "2"}, 5, Articles(1, 3, 3), {}, {}, 2};
  const Job promotion{"", false, {}, 4, Articles(1, 1, 3), Articles(20, 4, 3), {}};
  const Job intake{"", false, {}, 5, Articles(1, 1, 3), {}, Articles(40, 3, 3)};
  return {
      {"DeletionBeforeItsRenames", deletion, {"fsync", "NEWS.JNL", 1, true},
       "A journal of a deletion is pending (NEWS.JNL); the next run will undo it", false},
      {"DeletionBetweenItsRenames", deletion, {"rename", "Dat.$$$", 1, true},
       "A journal of a deletion is pending (NEWS.JNL); the next run will finish it", true},
      {"PromotionInBothStores", promotion, {"rename", "temp$$$.dat", 1, false},
       "A journal of a promotion is pending (NEWS.JNL); the next run will undo it", false},
      {"PromotionBetweenItsRenames", promotion, {"rename", "temp$$$.dat", 1, true},
       "A journal of a promotion is pending (NEWS.JNL); the next run will finish it", true},
      {"IntakeWhileFiling", intake, {"fsync", "NEWS.DT1", 1, true},
       "A journal of an intake is pending (NEWS.JNL); the next run will undo it", false},
      {"IntakeFiledNotErased", intake, {"unlink", "NEWS.NEW", 1, false},
       "A journal of an intake is pending (NEWSJNL.FLD); the next run will finish it", true},
  };
}

class RobustJournalReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RobustJournalReport, NamesTheChangeAndWhatTheNextRunDoes) {
  const ReportCase& c = GetParam();
  Drive drive;
  c.job.Build(drive);
  ASSERT_TRUE(power::RunKilled(c.job, c.kill, drive));
  StoreCheckResult check = robust::CheckDrive(drive);
  EXPECT_NE(check.report.find(std::string(c.line) + "\n"), std::string::npos) << check.report;
  // The next run (a reader's look) does it, and leaves no journal behind.
  RunResult next = robust::Spawn(kVestril, {"L"}, drive);
  EXPECT_EQ(next.status, 0);
  EXPECT_FALSE(drive.Exists("NEWS.JNL"));
  EXPECT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
  EXPECT_EQ(c.job.Lost(drive), "");
  EXPECT_EQ(robust::CheckDrive(drive).report.find("journal"), std::string::npos);
  if (c.job.kill > 0) {
    // The deleted article is gone exactly when the deletion was finished.
    bool still_there = robust::Inventory(drive).size() == c.job.newspaper.size();
    EXPECT_EQ(!still_there, c.done);
  } else if (c.job.incoming.empty()) {
    // The promoted articles stand in the newspaper exactly when the
    // promotion was finished.
    EXPECT_EQ(drive.Read("NEWS.DT1").size() > c.job.newspaper.size() * 102, c.done);
  } else {
    EXPECT_EQ(drive.Exists("NEWS.NEW"), !c.done);
  }
}

INSTANTIATE_TEST_SUITE_P(Killed, RobustJournalReport, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RobustJournalReport, AJournalThatDescribesNothingOrAStoreMendedSince) {
  Drive drive;
  Job{"", false, {}, 5, Articles(1, 2), {}, {}}.Build(drive);
  drive.Write("NEWS.JNL", "NEWS.JNL 1 deletion\r\nsizes 1");
  EXPECT_NE(robust::CheckDrive(drive).report.find(
                "A journal NEWS.JNL is pending that describes no change (its writing was cut "
                "short); the next run will remove it\n"),
            std::string::npos);
  // A deletion's journal, and an index of neither its old nor its new size.
  Drive killed;
  Job deletion{"", true, {"K", "1"}, 5, Articles(1, 3, 3), {}, {}, 1};
  deletion.Build(killed);
  ASSERT_TRUE(power::RunKilled(deletion, {"rename", "Dat.$$$", 1, false}, killed));
  killed.Write("NEWS.DT1", killed.Read("NEWS.DT1").substr(0, 102));
  EXPECT_NE(robust::CheckDrive(killed).report.find(
                "A journal of a deletion is pending (NEWS.JNL) that the store's files "
                "contradict: NEWS.DT1 has neither the size the deletion found nor the one it "
                "makes; the next run will set it aside as NEWSJNL.BAD and change nothing\n"
                "  advice: "),
            std::string::npos)
      << robust::CheckDrive(killed).report;
}

}  // namespace
