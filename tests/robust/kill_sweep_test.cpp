// Every job killed at every change it makes: the intake, the promotion, the
// reader's and the server's KILL each run killed with SIGKILL right after
// their n-th call that changes a file, for every n of a whole run, then
// nothing but the board's next batch job. The store must then be byte for
// byte what the job followed by the batch job leaves, or (a kill before the
// change's point of no return) what the batch job alone leaves: every
// article once, no NEWS.JNL or NEWS.LCK. The kills fall at chosen calls, so
// the sweep covers the same places on a slow machine as on a fast one; the
// random soaks of kill_recovery_test stay beside it for larger jobs.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/fault_tools.h"
#include "tests/support/kill_at_change.h"

namespace {

using robust::Job;
using Snapshot = std::map<std::string, std::string>;

std::vector<Job> Jobs() {
  using robust::Articles;
  return {
      // The newspaper fills and the rest waits.
      {"Intake", false, {}, 5, Articles(1, 3, 3), {}, Articles(100, 6, 4)},
      // Waiting articles move up; the rest of the waiting list is rebuilt.
      {"Promotion", false, {}, 6, Articles(1, 2, 3), Articles(50, 8, 3), {}},
      {"ReaderKill", true, {"K", "2"}, 5, Articles(1, 5, 3), {}, {}, 2},
      // The server's KILL and the promotion into the freed place.
      {"ServerKillAndPromotion", false, {"K", "1"}, 4, Articles(1, 4, 3), Articles(50, 3, 3), {},
       1},
  };
}

class RobustKilledAtEveryChange : public ::testing::TestWithParam<Job> {};

TEST_P(RobustKilledAtEveryChange, TheNextBatchJobLeavesTheJobDoneOrNotDone) {
  const Job& job = GetParam();
  Snapshot done, undone;
  int changes = 0;
  {
    Drive drive;
    job.Build(drive);
    RunResult whole = robust::RunKilledAfterChange(job, drive, 0, &changes);
    ASSERT_EQ(whole.status, 0) << Hex(whole.out);
    ASSERT_GT(changes, 5) << whole.err;
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    done = robust::StoreSnapshot(drive);
    ASSERT_EQ(job.Lost(drive), "");
  }
  {
    Drive drive;
    job.Build(drive);
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    undone = robust::StoreSnapshot(drive);
  }
  int killed = 0;
  for (int n = 1; n < changes && !HasFailure(); ++n) {
    SCOPED_TRACE(job.name + " killed after change " + std::to_string(n) + " of " +
                 std::to_string(changes));
    Drive drive;
    job.Build(drive);
    RunResult first = robust::RunKilledAfterChange(job, drive, n);
    if (first.status == 1000 + SIGKILL) ++killed;
    RunResult next = robust::Spawn(kQuirax, {}, drive);
    EXPECT_EQ(next.status, 0) << Hex(next.out.substr(0, 400));
    const Snapshot now = robust::StoreSnapshot(drive);
    if (now == done || now == undone) continue;
    StoreCheckResult check = robust::CheckDrive(drive);
    EXPECT_TRUE(check.sound()) << check.report;
    ADD_FAILURE() << "a state between the job done and not done: "
                  << robust::Difference(now, done);
  }
  EXPECT_EQ(killed, changes - 1);
}

INSTANTIATE_TEST_SUITE_P(Jobs, RobustKilledAtEveryChange, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<Job>& info) { return info.param.name; });

}  // namespace
