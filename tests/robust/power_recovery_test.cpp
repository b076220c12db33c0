// Power cuts in the recovery, and the fsyncs that matter. A job is killed
// at a chosen call (between the two renames of a deletion, with the
// promoted articles in both stores, with NEWS.NEW filed but not erased, and
// so on); the batch job that follows finds the journal and recovers, and
// that run is swept as the jobs are (power_test.cpp): a power cut anywhere
// in it, the recovery included, leaves every article exactly once.
//
// Every fsync the programs make is needed: for each place in the programs
// that asks for an fsync (the layer names the caller of each), some fsync
// from there, once removed (it succeeds and makes nothing durable), makes a
// cut point of some sweep fail that passes with it. A place proved needed
// is not tried again; NEWS_POWER_ALL_FSYNCS=1 tries every fsync of every
// sweep and prints what each one's removal breaks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/support/power_sweep.h"

namespace {

using power::Combination;
using power::kAllCombinations;

class RobustPowerRecovery : public ::testing::TestWithParam<power::RecoveryCase> {};

TEST_P(RobustPowerRecovery, EveryCutPointOfTheNextRunLeavesEveryArticleOnce) {
  const power::RecoveryCase& c = GetParam();
  power::Sweep sweep = power::SweepJob(c.job, 0, &c.kill);
  ASSERT_EQ(sweep.trouble, "");
  ASSERT_EQ(sweep.status, 0) << "the recorded run itself failed";
  std::string summary = power::Summary(c.job.name, sweep);
  robust::Figure("power|" + c.job.name + "|0|" + std::to_string(sweep.cuts) + "|" +
                 std::to_string(sweep.failing[0]) + "|" + std::to_string(sweep.failing[1]) + "|" +
                 std::to_string(sweep.failing[2]) + "|" + std::to_string(sweep.next_runs) + "|" +
                 std::to_string(sweep.fsyncs) + "|recovery");
  std::string lines;
  for (const std::string& line : sweep.failures) lines += line + "\n";
  EXPECT_TRUE(sweep.failures.empty()) << summary << "\n" << lines;
  if (sweep.failures.empty()) std::printf("%s\n", summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Killed, RobustPowerRecovery, ::testing::ValuesIn(power::RecoveryCases()),
                         [](const ::testing::TestParamInfo<power::RecoveryCase>& info) {
                           return info.param.job.name;
                         });

// The first cut point that fails without the fsync and passes with it.
std::string FirstNewFailure(const power::Sweep& whole, const power::Sweep& without) {
  for (size_t i = 0; i < whole.wrong.size() && i < without.wrong.size(); ++i)
    for (Combination combination : kAllCombinations) {
      size_t c = size_t(combination);
      if (whole.wrong[i][c].empty() && !without.wrong[i][c].empty())
        return "cut " + std::to_string(i) + " after `" + without.calls[i] + "` [" +
               power::CombinationName(combination) + "]: " + without.wrong[i][c];
    }
  return "";
}

TEST(RobustPowerLoss, EveryFsyncCallSiteIsNeeded) {
  struct Sweepable {
    robust::Job job;
    const power::KillAt* kill;
  };
  std::vector<power::RecoveryCase> recoveries = power::RecoveryCases();
  std::vector<Sweepable> all;
  for (const robust::Job& job : power::SweptJobs()) all.push_back({job, nullptr});
  for (const power::RecoveryCase& c : recoveries) all.push_back({c.job, &c.kill});
  const char* every = getenv("NEWS_POWER_ALL_FSYNCS");
  const bool try_every = every != nullptr && *every != 0 && *every != '0';

  std::map<std::string, std::string> needed;  // site -> what its removal breaks
  std::set<std::string> sites;
  for (const Sweepable& s : all) {
    power::Sweep whole = power::SweepJob(s.job, 0, s.kill);
    ASSERT_EQ(whole.trouble, "") << s.job.name;
    ASSERT_TRUE(whole.failures.empty()) << power::Summary(s.job.name, whole);
    for (int n = 1; n <= whole.fsyncs; ++n) {
      const std::string& site = whole.fsync_sites[size_t(n - 1)];
      sites.insert(site);
      if (needed.count(site) != 0 && !try_every) continue;
      power::Sweep without = power::SweepJob(s.job, n, s.kill);
      ASSERT_EQ(without.wrong.size(), whole.wrong.size()) << s.job.name << " fsync " << n;
      std::string broken = FirstNewFailure(whole, without);
      if (try_every)
        std::printf("%s: without fsync %d (%s, %s): %s\n", s.job.name.c_str(), n, site.c_str(),
                    whole.fsync_calls[size_t(n - 1)].c_str(),
                    broken.empty() ? "nothing new fails" : broken.c_str());
      if (!broken.empty() && needed.count(site) == 0)
        needed[site] = s.job.name + ", fsync " + std::to_string(n) + " (`" +
                       whole.fsync_calls[size_t(n - 1)] + "`): " + broken;
    }
  }
  for (const std::string& site : sites) {
    EXPECT_NE(needed.count(site), 0u)
        << "the fsync asked for at " << site << " can be removed without any cut point failing";
    if (needed.count(site) != 0) {
      std::printf("%s is needed: %s\n", site.c_str(), needed[site].c_str());
      robust::Figure("fsync|" + site + "|" + needed[site]);
    }
  }
  EXPECT_GT(sites.size(), 5u);
}

}  // namespace
