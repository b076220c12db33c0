// A promotion that stops before anything changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "host/host.h"
#include "tests/server/promotion_fixture.h"

namespace {

using namespace promotion_test;

// ---------------------------------------------------------------------------
// Failures before anything changes.

// The work directory seems to lie on another file system.
int OtherDeviceStat(const char* path, struct stat* st) {
  // The real call fills the buffer first, so a failed stat passes through with its result and
  // errno untouched.
  int result = real_host.stat(path, st);
  // Only the exact path "./" gets a shifted device number. Any other path keeps its own, so a
  // comparison of the two sees different devices although nothing on disk differs.
  if (result == 0 && std::string(path) == "./") st->st_dev += 1;
  return result;
}

// `spoil` damages the drive's files before the run; `prepare` is handed to Promote for changes to
// the host's calls, and is null where a case needs none.
struct RefusalCase {
  const char* name;
  int status;
  std::function<void(const Drive&)> spoil;
  std::function<void()> prepare;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PromotionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PromotionRefusal, StopsWithTheStoreUnchanged) {
  const RefusalCase& c = GetParam();
  // With and without newspaper files: none may be made, none changed
  // (the newspaper's text ends in the 26 that an append would remove).
  for (bool with_newspaper : {true, false}) {
    // A new drive for each round, so files from the round with a newspaper cannot pass for files
    // made in the one without.
    Drive drive;
    drive.Configure(5, true);
    StoreState before = Stores(with_newspaper ? std::vector<Article>{kEmpty}
                                              : std::vector<Article>{},
                               {kW1, kW2});
    if (with_newspaper) *before.tx1 += "\x1A";
    Put(drive, before);
    c.spoil(drive);
    // Taken again after `spoil`, which may have removed a file: the run must keep the damaged
    // state, not the one first put there.
    before = Snapshot(drive);
    RunResult r = Promote(drive, c.prepare);
    EXPECT_EQ(r.status, c.status) << with_newspaper;
    // Room for three digits and the closing null: status 2 becomes "002", 17 becomes "017".
    char number[4];
    snprintf(number, sizeof number, "%03d", c.status);
    // Joined into one search string, so the error must follow the found line directly, with no
    // news line or result between them.
    EXPECT_NE(r.out.find(kFound + "Runtime error " + number + " at "), std::string::npos)
        << Hex(r.out);
    EXPECT_EQ(Snapshot(drive), before) << with_newspaper << "\n" << Describe(Snapshot(drive));
    EXPECT_TRUE(drive.WorkFiles().empty());
  }
}

// A missing file is skipped. The ASSERT leaves only this helper, so a failed chmod is recorded but
// the calling test runs on.
void ReadOnly(const Drive& drive, const char* name) {
  if (drive.Exists(name)) {
    ASSERT_EQ(chmod(drive.PathOf(name).c_str(), 0444), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromotionRefusal,
    ::testing::Values(
        RefusalCase{"MissingWaitingText", 2, [](const Drive& d) { d.Remove("NEWS.TX2"); }, nullptr},
        RefusalCase{"ReadOnlyWaitingIndex", 5, [](const Drive& d) { ReadOnly(d, "NEWS.DT2"); },
                    nullptr},
        RefusalCase{"ReadOnlyWaitingText", 5, [](const Drive& d) { ReadOnly(d, "NEWS.TX2"); },
                    nullptr},
        RefusalCase{"OtherFileSystem", 17, [](const Drive&) {},
                    [] { host.stat = OtherDeviceStat; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PromotionTest, ReadOnlyNewspaperFilesStopWith5) {
  // One file is locked per round while the other stays writable, so each must stop the promotion
  // by itself.
  for (const char* name : {"NEWS.DT1", "NEWS.TX1"}) {
    Drive drive;
    drive.Configure(5, false);
    Put(drive, Stores({kN1}, {kW1}));
    ReadOnly(drive, name);
    StoreState before = Snapshot(drive);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 5) << name;
    EXPECT_EQ(Snapshot(drive), before) << name;
  }
}

// A waiting index without a whole record fails at its first read: the
// newspaper files made for the promotion are gone again.
TEST(PromotionTest, BrokenWaitingIndexLeavesTheNewspaperAsItWas) {
  for (bool with_newspaper : {true, false}) {
    Drive drive;
    drive.Configure(5, false);
    StoreState before = Stores(with_newspaper ? std::vector<Article>{kN1}
                                              : std::vector<Article>{},
                               {kW1});
    // A record is 102 bytes, so 50 bytes hold none. Set before Put, the broken index is already
    // part of the expected state.
    before.dt2 = std::string(50, 'z');
    Put(drive, before);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 100);
    // In the round without a newspaper `before` has no such files, so even an empty one left
    // behind would show as a difference.
    EXPECT_EQ(Snapshot(drive), before) << Describe(Snapshot(drive));
  }
}

}  // namespace
