// A promotion that fails on the way, is killed between its renames, or is
// interrupted: the stores are left in one whole state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/server/promotion_fixture.h"
#include "tests/support/faults.h"

namespace {

using namespace promotion_test;

// ---------------------------------------------------------------------------
// Failures on the way: the newspaper is cut back while the waiting list
// still lists the promoted articles, so no article ever stands in both
// stores or twice in one.

struct SweepKind {
  const char* label;
  HostCall call;
  int error;
};

const SweepKind kSweepKinds[] = {
    {"write", HostCall::kWrite, ENOSPC},  {"pwrite", HostCall::kPwrite, ENOSPC},
    {"fsync", HostCall::kFsync, EIO},     {"rename", HostCall::kRename, EIO},
    {"unlink", HostCall::kUnlink, EIO},   {"close", HostCall::kClose, EIO},
    {"read", HostCall::kRead, EIO},       {"pread", HostCall::kPread, EIO},
    {"ftruncate", HostCall::kFtruncate, EIO},
};

struct SweepCase {
  const char* name;
  int num_of_news;
  std::vector<Article> news, waiting;
  size_t promoted;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class PromotionSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PromotionSweep, EveryFailedStepLeavesOneWholeState) {
  const SweepCase& c = GetParam();
  std::vector<Article> moved(c.waiting.begin(), c.waiting.begin() + long(c.promoted));
  std::vector<Article> left(c.waiting.begin() + long(c.promoted), c.waiting.end());
  const StoreState before = Stores(c.news, c.waiting);
  const StoreState after = Stores(Join(c.news, Promoted(moved)), left);
  // Between the two waiting-list steps: its index is new, its text old.
  StoreState between = after;
  between.tx2 = before.tx2;
  for (const SweepKind& kind : kSweepKinds) {
    for (int nth = 1; nth < 60; ++nth) {
      Drive drive;
      drive.Configure(c.num_of_news, true);
      Put(drive, before);
      const FaultPlan plan{
          .call = kind.call, .nth = nth, .error = kind.error, .marker = drive.PathOf("/fired")};
      RunResult r = Promote(drive, [plan] { InstallFault(plan); });
      bool fired = drive.Exists("/fired");
      StoreState state = Snapshot(drive);
      std::string where = std::string(kind.label) + " #" + std::to_string(nth);
      if (r.status == 0) {
        // The fault did no harm, or a probe that failed hid the waiting
        // list and nothing was looked at.
        if (r.out.find(kFound) == std::string::npos) {
          EXPECT_EQ(state, before) << where;
        } else {
          EXPECT_EQ(state, after) << where << "\n" << Describe(state);
        }
        EXPECT_TRUE(drive.WorkFiles().empty()) << where;
        if (!fired) break;
        continue;
      }
      EXPECT_TRUE(fired) << where;
      EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << where;
      bool whole = state == before || state == after;
      bool half = state == between;
      EXPECT_TRUE(whole || half) << where << "\n" << Describe(state);
      if (half) {
        EXPECT_EQ(int(kind.call), int(left.empty() ? HostCall::kUnlink : HostCall::kRename))
            << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromotionSweep,
    ::testing::Values(SweepCase{"Some", 3, {kN1}, {kW1, kW2, kW3}, 2},
                      SweepCase{"All", 5, {kN1}, {kW1, kW2}, 2},
                      SweepCase{"IntoNoNewspaper", 5, {}, {kW1, kW2}, 2}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A kill between the two waiting-list replacements: the promoted articles
// stand in the newspaper only, and every waiting record keeps its text.
int RenameThenDie(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  if (result == 0 && std::string(from).find("temp$$$.dat") != std::string::npos) raise(SIGKILL);
  return result;
}

TEST(PromotionTest, KillBetweenTheRenamesPromotesNothingTwice) {
  Drive drive;
  drive.Configure(3, false);
  Put(drive, Stores({kN1}, {kW1, kW2, kW3}));
  RunResult r = Promote(drive, [] { host.rename = RenameThenDie; });
  EXPECT_EQ(r.status, 1000 + SIGKILL);
  StoreState state = Snapshot(drive);
  EXPECT_EQ(state.dt1, IndexBytes(Join({kN1}, Promoted({kW1, kW2}))));
  EXPECT_EQ(state.dt2, IndexBytes({kW3}));
  EXPECT_EQ(state.tx2, TextBytes({kW1, kW2, kW3}));
}

// The keyboard interrupt during the promotion waits until both stores are
// whole, then ends the run with 255.
int FsyncThenInterrupt(int fd) {
  raise(SIGINT);
  return real_host.fsync(fd);
}

TEST(PromotionTest, InterruptWaitsForTheWholePromotion) {
  Drive drive;
  drive.Configure(3, true);
  Put(drive, Stores({kN1}, {kW1, kW2, kW3}));
  RunResult r = Promote(drive, [] { host.fsync = FsyncThenInterrupt; });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                       Line(kW3, "Waiting."));
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN1}, Promoted({kW1, kW2})), {kW3}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

}  // namespace
