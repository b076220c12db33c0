// Two runs at once: the store lock lets readers share the store and gives
// each writer the store alone. Many readers and writers of both programs
// run together; afterwards the store is sound and every article is in one
// place. A run that finds the store locked waits, and after a minute stops
// with error 32 having changed nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <iterator>
#include <random>
#include <regex>
#include <set>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"
#include "tests/support/lock_wait.h"

namespace {

using robust::Job;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

const std::string kListEnd = "\xD4" + std::string(7, '\xCD') + "\xCF" + std::string(48, '\xCD') +
                             "\xCF" + std::string(8, '\xCD') + "\xCF" + std::string(10, '\xCD') +
                             "\xBE\r\n\r\n";
const std::string kShowEnd = std::string(30, '\xC4') + "(END TEXT NEWS)" +
                             std::string(33, '\xC4') + "\r\n\r\n";

TEST(RobustTwoRunsAtOnce, ManyReadersAndWritersLeaveOneSoundStore) {
  Job job{"Busy", false, {}, 30, robust::Articles(1, 24, 30), robust::Articles(100, 20, 30),
          robust::Articles(200, 12, 30)};
  Drive drive;
  job.Build(drive);
  struct Run {
    bool reader;
    std::vector<std::string> args;
  };
  std::vector<Run> mix;
  std::mt19937 random(20261224);
  for (int i = 0; i < 48; ++i) {
    switch (random() % 8) {
      case 0: mix.push_back({false, {}}); break;           // the batch job
      case 1: mix.push_back({false, {"K", "1"}}); break;   // kill and promote
      case 2: mix.push_back({true, {"K", "2"}}); break;    // the reader's kill
      case 3: mix.push_back({false, {"L"}}); break;
      case 4: case 5: mix.push_back({true, {"L"}}); break;
      default: mix.push_back({true, {"R", "1"}}); break;
    }
  }
  mix.push_back({false, {}});  // one batch job at least
  std::vector<robust::Started> started;
  for (const Run& run : mix) started.push_back(robust::Start(run.reader ? kVestril : kQuirax,
                                                               run.args, drive));
  int kills = 0;
  for (size_t i = 0; i < started.size(); ++i) {
    RunResult r = robust::Finish(started[i], 120);
    const Run& run = mix[i];
    std::string context = std::string(run.reader ? "vestril" : "quirax") +
                          (run.args.empty() ? "" : " " + run.args[0]);
    ASSERT_EQ(r.status, 0) << context << "\n" << Hex(r.out.substr(0, 3000));
    if (r.out.find("OK deleting message") != std::string::npos) ++kills;
    // A reader never sees a store half changed: every table and every
    // article is whole.
    if (!run.args.empty() && run.args[0] == "L" &&
        r.out.find("Newspaper is empty.") == std::string::npos) {
      EXPECT_TRUE(EndsWith(r.out, kListEnd)) << context << "\n" << Hex(r.out.substr(0, 3000));
    }
    if (!run.args.empty() && run.args[0] == "R" &&
        r.out.find("Number ERROR") == std::string::npos) {
      EXPECT_TRUE(EndsWith(r.out, kShowEnd)) << context;
    }
  }
  StoreCheckResult check = robust::CheckDrive(drive);
  ASSERT_TRUE(check.sound()) << check.report;
  EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  // Every article once, with its body; the killed ones gone.
  std::vector<robust::Held> held = robust::Inventory(drive);
  std::map<std::string, std::string> bodies;
  for (const Article& a : job.newspaper) bodies[robust::FromArticle(a).key()] = a.body;
  for (const Article& a : job.waiting) bodies[robust::FromArticle(a).key()] = a.body;
  for (const Article& a : job.incoming) bodies[robust::FromArticle(a).key()] = a.body;
  std::set<std::string> seen;
  for (const robust::Held& h : held) {
    ASSERT_TRUE(bodies.count(h.key())) << h.key();
    EXPECT_EQ(Hex(h.body), Hex(bodies[h.key()])) << h.key();
    EXPECT_TRUE(seen.insert(h.key()).second) << h.key() << " twice";
  }
  EXPECT_EQ(held.size() + size_t(kills), bodies.size());
  robust::Figure("lock|runs at once|" + std::to_string(mix.size()) + "|" + std::to_string(kills) +
                 " kills");
}

// A clock that runs 7 seconds ahead at every look, so that the minute of
// waiting passes at once.
time_t FastTime(time_t* out) {
  static time_t now = real_host.time(nullptr);
  now += 7;
  if (out != nullptr) *out = now;
  return now;
}

class HeldLock {
 public:
  HeldLock(const Drive& drive, int operation) {
    fd_ = open(drive.store().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) flock(fd_, operation);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

TEST(RobustTwoRunsAtOnce, LockedStoreStopsWithError32AfterTheWait) {
  struct Case {
    bool reader;
    std::vector<std::string> args;
    int held;    // LOCK_EX or LOCK_SH, held by another run
    int status;  // 32, or 0 where sharing is allowed
  } cases[] = {
      {false, {}, LOCK_EX, 32},       {false, {}, LOCK_SH, 32},
      {false, {"K", "1"}, LOCK_SH, 32}, {true, {"K", "1"}, LOCK_SH, 32},
      {true, {"K", "1"}, LOCK_EX, 32}, {true, {"L"}, LOCK_EX, 32},
      {true, {"R", "1"}, LOCK_EX, 32}, {false, {"L"}, LOCK_EX, 32},
      {true, {"L"}, LOCK_SH, 0},      {true, {"R", "1"}, LOCK_SH, 0},
  };
  for (const Case& c : cases) {
    Job job{"Locked", c.reader, c.args, 3, robust::Articles(1, 2), robust::Articles(10, 2),
            robust::Articles(20, 2)};
    Drive drive;
    job.Build(drive);
    auto before = robust::StoreSnapshot(drive);
    HeldLock lock(drive, c.held);
    RunOptions options;
    options.input_is_null = true;
    RunResult r = RunEntry(c.reader ? VestrilMain : QuiraxMain, c.args, drive, options,
                           [] { host.time = FastTime; });
    std::string context = std::string(c.reader ? "vestril" : "quirax") +
                          (c.args.empty() ? "" : " " + c.args[0]) +
                          (c.held == LOCK_EX ? " against a writer" : " against a reader");
    EXPECT_EQ(r.status, c.status) << context << "\n" << Hex(r.out);
    if (c.status == 32) {
      EXPECT_TRUE(std::regex_search(
          r.out, std::regex("Runtime error 032 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")))
          << context << "\n" << Hex(r.out);
      EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
      EXPECT_TRUE(drive.WorkFiles().empty()) << context;
    }
  }
  robust::Figure("lock|store held by another run, minute of waiting|" +
                 std::to_string(std::size(cases)) + "|error 32 or shared");
}

TEST(RobustTwoRunsAtOnce, AWaitingRunGoesOnWhenTheLockIsFreed) {
  Job job{"Waits", true, {"K", "1"}, 3, robust::Articles(1, 3), {}, {}, 1};
  Drive drive;
  job.Build(drive);
  HeldLock lock(drive, LOCK_EX);
  // The run signals when it meets the held lock and begins to wait.
  const std::string waits = drive.root() + "/../waits";
  lock_wait::LiveRun run = lock_wait::StartEntry(VestrilMain, job.args, drive,
                                                 [&] { lock_wait::SignalLockWait(waits); });
  ASSERT_TRUE(lock_wait::AwaitSignal(waits));
  // Waiting: nothing has changed.
  EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes(job.newspaper));
  lock.Release();
  RunResult r = lock_wait::Finish(run);
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(robust::Inventory(drive).size(), 2u);
  EXPECT_TRUE(robust::CheckDrive(drive).sound());
}

}  // namespace
