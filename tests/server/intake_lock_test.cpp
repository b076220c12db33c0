// The intake and the board's lock file NEWS.LCK.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// The board's lock file NEWS.LCK.

TEST_F(IntakeTest, WhileTheBoardHoldsTheLockNewsNewWaits) {
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", kGood1);
  // The lower-case name must still count as NEWS.LCK, and a lock written just now is far younger
  // than an hour.
  drive_.Write("news.lck", "");
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kNoWaiting + "\r\nCheck file NEWS.NEW : Locked.\r\n"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_TRUE(drive_.Exists("news.lck"));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
}

// A lock unchanged for more than an hour is stale and goes; a younger one,
// or one whose time lies ahead (a clock set back), is the board's. The age
// is the lock's change time's, as the board judges: a lock whose
// modification time was set back is as young as its last change, so the
// ages come from the run's clock, set ahead of the lock made just now.
struct LockAgeCase {
  const char* name;
  int age_seconds;       // how far the run's clock runs ahead of the lock's making
  int mtime_back = 0;    // how far the lock's modification time is set back
  bool stale;
};

class IntakeLockAge : public IntakeTest, public ::testing::WithParamInterface<LockAgeCase> {};

int clock_ahead = 0;
time_t AheadTime(time_t* t) {
  time_t now = real_host.time(nullptr) + clock_ahead;
  if (t != nullptr) *t = now;
  return now;
}

TEST_P(IntakeLockAge, DecidesWhetherTheBoardIsWriting) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  drive_.Write("NEWS.LCK", "");
  if (GetParam().mtime_back != 0) {
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - GetParam().mtime_back;
    ASSERT_EQ(utime(drive_.PathOf("NEWS.LCK").c_str(), &times), 0);
  }
  clock_ahead = GetParam().age_seconds;
  RunResult r = Run([] { host.time = AheadTime; });
  EXPECT_EQ(r.status, 0);
  if (GetParam().stale) {
    EXPECT_EQ(Hex(r.out), Hex(kBanner + News("First", "N0USR ")));
    // The stamp is the run's day, which its clock decides.
    EXPECT_EQ(drive_.Read("NEWS.DT1").size(), 102u);
    ExpectConsumed();
  } else {
    EXPECT_EQ(Hex(r.out), Hex(kBanner));
    EXPECT_TRUE(drive_.Exists("NEWS.LCK"));
    EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeLockAge,
    ::testing::Values(LockAgeCase{"TwoHours", 2 * 3600, 0, true},
                      LockAgeCase{"JustOverAnHour", 3600 + 120, 0, true},
                      LockAgeCase{"FiftyMinutes", 50 * 60, 0, false},
                      LockAgeCase{"InTheFuture", -3600, 0, false},
                      LockAgeCase{"ModificationTimeSetBackTwoHours", 0, 2 * 3600, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The intake holds the lock itself while it works: NEWS.LCK stands when
// NEWS.NEW is erased, and is gone afterwards.
std::string lock_path;
std::string seen_path;
int (*real_unlink)(const char*) = nullptr;

// A plain function pointer carries no state, so the paths and the real call stand in globals set
// before the run erases anything. What the hook saw is left as a file for the test to find.
int UnlinkWatchingTheLock(const char* path) {
  std::string name(path);
  struct stat st;
  // The length test comes first: for a shorter name size() - 8 would wrap round and substr would
  // throw.
  if (name.size() >= 8 && name.substr(name.size() - 8) == "NEWS.NEW" &&
      stat(lock_path.c_str(), &st) == 0)
    close(open(seen_path.c_str(), O_CREAT | O_WRONLY, 0644));
  return real_unlink(path);
}

TEST_F(IntakeTest, TheIntakeHoldsTheLockWhileItWorks) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  lock_path = drive_.PathOf("NEWS.LCK");
  seen_path = drive_.PathOf("lock-seen");
  RunResult r = Run([] {
    // Saved before the hook goes in; the other way round real_unlink would be the hook and call
    // itself without end.
    real_unlink = host.unlink;
    host.unlink = UnlinkWatchingTheLock;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(drive_.Exists("lock-seen"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
}

TEST_F(IntakeTest, TheLockGoesWhenTheIntakeStops) {
  drive_.Configure(10, false);
  // Without CallSign.NOT the run ends with status 0 and files nothing; a lock left behind on this
  // way out would hold up later runs until it was stale.
  drive_.Remove("CallSign.NOT");
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
}

}  // namespace
