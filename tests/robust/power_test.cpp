// Power cuts at every call. Each store-changing job runs once under the
// recording host, which notes after every call of the run what a power cut
// right there would leave on disk: all unsynced data and names lost, names
// kept but unsynced data lost, or everything kept. Each such state is laid
// out on a fresh drive and the next ordinary run (the batch job) runs on
// it; then the store must be sound, hold every article exactly once (in the
// newspaper, the waiting list, or still in NEWS.NEW), with its body intact,
// and no NEWS.LCK or NEWS.JNL may be left. A cut after the run has ended
// must not take back the change it reported done (tests/support/power_sweep.h).
//
// Cut point k is the moment right after the run's k-th call through the
// seam (0: before the first). Cut points that leave the same files share
// one next run. A failure names the scenario, the combination, the cut
// points (a run of neighbours that fail alike on one line), their calls
// and what is wrong.
//
// To see what a lost fsync breaks, remove the n-th fsync of the run (it
// then succeeds without making anything durable):
//   NEWS_POWER_SKIP_FSYNC=2 build-test/tests/news_tests
//     --gtest_filter='*PowerLoss*EveryCut*/ReaderKill'
// The sweeps of the recovery itself, and the test that every fsync is
// needed, are in power_recovery_test.cpp; the recorder's own tests in
// power_recorder_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/durable_host.h"
#include "tests/support/power_sweep.h"

namespace {

using power::Combination;
using power::Files;
using power::kAllCombinations;
using robust::Job;

int SkipFsyncFromEnvironment() {
  const char* value = getenv("NEWS_POWER_SKIP_FSYNC");
  return value != nullptr ? atoi(value) : 0;
}

class RobustPowerLoss : public ::testing::TestWithParam<Job> {};

TEST_P(RobustPowerLoss, EveryCutPointLeavesEveryArticleOnce) {
  const Job& job = GetParam();
  int skip = SkipFsyncFromEnvironment();
  power::Sweep sweep = power::SweepJob(job, skip);
  ASSERT_EQ(sweep.trouble, "");
  ASSERT_EQ(sweep.status, 0) << "the recorded run itself failed";
  std::string summary = power::Summary(job.name, sweep);
  if (skip > 0) summary += " (fsync " + std::to_string(skip) + " removed)";
  robust::Figure("power|" + job.name + "|" + std::to_string(skip) + "|" +
                 std::to_string(sweep.cuts) + "|" + std::to_string(sweep.failing[0]) + "|" +
                 std::to_string(sweep.failing[1]) + "|" + std::to_string(sweep.failing[2]) + "|" +
                 std::to_string(sweep.next_runs) + "|" + std::to_string(sweep.fsyncs) + "|job");
  std::string lines;
  for (const std::string& line : sweep.failures) lines += line + "\n";
  EXPECT_TRUE(sweep.failures.empty()) << summary << "\n" << lines;
  if (sweep.failures.empty()) std::printf("%s\n", summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Jobs, RobustPowerLoss, ::testing::ValuesIn(power::SweptJobs()),
                         [](const ::testing::TestParamInfo<Job>& info) { return info.param.name; });

}  // namespace
