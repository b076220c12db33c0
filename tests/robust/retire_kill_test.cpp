// A retirement killed at any call that changes a file: the batch job runs
// with MaxAge on a full newspaper and a waiting list, and is killed with
// SIGKILL right after its n-th such call, for every n of a whole run. The
// next ordinary run (the real quirax) heals the store from the journal and
// finishes the job: the store is sound, every article that does not expire
// stands exactly once with its body intact, the expired ones are gone, no
// journal is left, and the files are those of a run that nothing stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fault_tools.h"
#include "tests/support/kill_at_change.h"

namespace {

using robust::Job;

// Newspaper articles 1, 3 and 6 are long expired, the others stamped in
// 2068; three of the four waiting articles move up into the places freed.
Job RetirementJob() {
  Job job{"Retirement", false, {}, 5, robust::Articles(1, 6, 3), robust::Articles(20, 4, 2), {}};
  for (Article& a : job.newspaper) a.stamp = "681231";
  for (int expired : {0, 2, 5}) job.newspaper[size_t(expired)].stamp = "000101";
  job.settings = "MaxAge=30\r\n";
  job.retired_stamp = "000101";
  return job;
}

TEST(RobustRetirementKilled, AtEveryChangeIsHealedByTheNextRun) {
  const Job job = RetirementJob();
  // The run that nothing stops, with the count of its changes.
  Drive clean;
  job.Build(clean);
  int changes = 0;
  RunResult counted = robust::RunKilledAfterChange(job, clean, 0, &changes);
  ASSERT_EQ(counted.status, 0) << Hex(counted.out);
  ASSERT_GT(changes, 20);
  const auto reference = robust::StoreSnapshot(clean);
  EXPECT_EQ(job.Lost(clean), "");
  for (const Article& a : job.newspaper) {
    const bool expired = a.stamp == job.retired_stamp;
    EXPECT_EQ(clean.Read("NEWS.TX1").find(a.title) == std::string::npos, expired) << a.title;
  }

  int killed = 0;
  for (int n = 1; n < changes; ++n) {
    SCOPED_TRACE("killed after change " + std::to_string(n) + " of " + std::to_string(changes));
    Drive drive;
    job.Build(drive);
    RunResult first = robust::RunKilledAfterChange(job, drive, n);
    if (first.status == 1000 + SIGKILL) ++killed;
    RunResult next = robust::Spawn(kQuirax, {}, drive);
    EXPECT_EQ(next.status, 0) << Hex(next.out.substr(0, 400));
    StoreCheckResult check = robust::CheckDrive(drive);
    EXPECT_TRUE(check.sound()) << check.report;
    EXPECT_EQ(job.Lost(drive), "");
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
        << robust::Difference(robust::StoreSnapshot(drive), reference);
    if (HasFailure()) break;
  }
  EXPECT_EQ(killed, changes - 1);
}

}  // namespace
