// Killed runs: large deletions, promotions and intakes are killed with
// SIGKILL at random moments (a fixed seed, a bounded number of runs), and
// interrupted with SIGINT, SIGTERM and SIGHUP. After each run the checker
// looks at the store. A SIGKILL may fall between the two steps that
// replace a store's files, which no file system makes atomic together, or
// between a promotion's appends to the newspaper and the replacement of the
// waiting list: those windows are counted, the checker must name them, and
// its repair line (the temporaries left in the current directory, or a cut)
// must then make the store whole again. The interrupt signals must never tear a
// store at all: they end a run with 255 only at a console operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"

namespace {

using robust::Job;

std::string ExeOf(const Job& job) { return job.reader ? kVestril : kQuirax; }

std::vector<Job> LargeJobs() {
  using robust::Articles;
  return {
      // A deletion in the middle of a large newspaper.
      {"LargeDeletion", true, {"K", "60"}, 255, Articles(1, 150, 25), {}, {}, 60},
      // The server's KILL: a deletion, then a promotion into the freed place.
      {"LargeKillThenPromote", false, {"K", "1"}, 120, Articles(1, 120, 20),
       Articles(200, 120, 20), {}, 1},
      // Most of a long waiting list moves up; the rest is rebuilt.
      {"LargePromotion", false, {}, 150, Articles(1, 20, 20), Articles(200, 160, 20), {}},
      // Many messages: the newspaper fills, the rest waits.
      {"LargeIntake", false, {}, 40, Articles(1, 10, 10), {}, Articles(300, 80, 20)},
  };
}

struct Outcomes {
  int runs = 0;
  int finished = 0;      // the job was done
  int untouched = 0;     // the store was as before
  int part_way = 0;      // sound, part of the job done (the intake)
  int unpaired = 0;      // killed between the two steps that replace a store's files
  int both_stores = 0;   // killed after a promotion reached the newspaper, before the
                         // new waiting list took the old one's place
  int interrupted = 0;   // status 255
  int lock_left = 0;     // the intake's NEWS.LCK stayed behind
  int lost = 0;          // an unsound store that no repair line mends, or an article
                         // lost or doubled
};

std::string Text(const Outcomes& o) {
  return std::to_string(o.runs) + "|" + std::to_string(o.finished) + "|" +
         std::to_string(o.untouched) + "|" + std::to_string(o.part_way) + "|" +
         std::to_string(o.unpaired) + "|" + std::to_string(o.both_stores) + "|" +
         std::to_string(o.interrupted) + "|" + std::to_string(o.lock_left) + "|" +
         std::to_string(o.lost);
}

class RobustKilledRuns : public ::testing::TestWithParam<Job> {
 protected:
  // The sanitizer build's leak check runs after the job's last step; it is
  // not what a kill should hit, and it would stretch the span of moments
  // past the work. The runs of this test go without it.
  void SetUp() override {
    const char* old = getenv("ASAN_OPTIONS");
    had_options_ = old != nullptr;
    if (had_options_) saved_options_ = old;
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  void TearDown() override {
    if (had_options_)
      setenv("ASAN_OPTIONS", saved_options_.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }
  bool had_options_ = false;
  std::string saved_options_;

  // How long the job takes when nothing stops it: the middle of three
  // runs, so that one slow start does not push every kill past the end.
  static double CleanSeconds(const Job& job, std::map<std::string, std::string>& reference) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      Drive drive;
      job.Build(drive);
      auto begin = std::chrono::steady_clock::now();
      RunResult r = robust::Spawn(ExeOf(job), job.args, drive);
      times.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
      EXPECT_EQ(r.status, 0) << job.name << "\n" << Hex(r.out.substr(0, 2000));
      reference = robust::StoreSnapshot(drive);
    }
    std::sort(times.begin(), times.end());
    return times[1];
  }

  // How long the program takes to start and stop doing nothing (a word it
  // does not know), the least of three: the sanitizer build starts slowly,
  // and a kill before the work begins shows nothing.
  static double StartSeconds(const Job& job) {
    double least = 1e9;
    for (int i = 0; i < 3; ++i) {
      Drive drive;
      job.Build(drive);
      auto begin = std::chrono::steady_clock::now();
      robust::Spawn(ExeOf(job), {"X"}, drive);
      least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                            begin).count());
    }
    return least;
  }

  // The moments to kill at: from a little before the work begins to a
  // little after a clean run ends.
  static std::pair<double, double> Span(const Job& job,
                                        std::map<std::string, std::string>& reference) {
    double start = StartSeconds(job) * 0.8;
    double end = CleanSeconds(job, reference) * 1.05;
    return {std::min(start, end / 2), end};
  }

  // Runs the job, sends the signal after a random delay, and judges what is
  // left. Gives false when the case failed.
  bool OneRun(const Job& job, const std::map<std::string, std::string>& reference,
              std::pair<double, double> span, int signal_number, std::mt19937& random,
              Outcomes& outcomes) {
    Drive drive;
    job.Build(drive);
    auto initial = robust::StoreSnapshot(drive);
    std::uniform_real_distribution<double> when(span.first, span.second);
    double delay = when(random);
    robust::Started started = robust::Start(ExeOf(job), job.args, drive);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(started.pid, signal_number);
    RunResult r = robust::Finish(started);
    ++outcomes.runs;
    std::string context = job.name + " signal " + std::to_string(signal_number) + " after " +
                          std::to_string(int(delay * 1e6)) + " us";
    if (signal_number != SIGKILL) {
      // An interrupt ends a run with 255 and no message, or not at all
      // when it came after the last console operation; before the program
      // has set up its handlers it is the plain signal death, and then
      // nothing may have happened yet.
      if (r.status == 255) {
        ++outcomes.interrupted;
        EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << context;
      } else if (r.status == 1000 + signal_number) {
        EXPECT_TRUE(robust::StoreSnapshot(drive) == initial)
            << context << ": killed by the signal after the store was changed";
      } else {
        EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out.substr(0, 2000));
      }
    }
    if (drive.Exists("NEWS.LCK")) {
      // A killed intake leaves its lock; the board and the server take it
      // for stale after an hour. The test does not wait that long.
      ++outcomes.lock_left;
      drive.Remove("NEWS.LCK");
    }
    StoreCheckResult check = robust::CheckDrive(drive);
    if (!check.sound()) {
      // The windows no host can close: the checker must name them plainly,
      // and its repair line must make the store whole.
      bool both = check.report.find("a promotion stopped before it replaced the waiting list") !=
                  std::string::npos;
      if (signal_number == SIGKILL && (check.unpaired || both) && robust::RepairUnpaired(drive)) {
        ++(check.unpaired ? outcomes.unpaired : outcomes.both_stores);
      } else {
        ++outcomes.lost;
        ADD_FAILURE() << context << "\n" << check.report;
        return false;
      }
    }
    std::string lost = job.Lost(drive);
    EXPECT_EQ(lost, "") << context;
    if (!lost.empty()) ++outcomes.lost;
    auto now = robust::StoreSnapshot(drive);
    if (now == reference) {
      ++outcomes.finished;
    } else if (now == initial) {
      ++outcomes.untouched;
    } else {
      ++outcomes.part_way;
    }
    if (now != reference) {
      job.Complete(drive, [&](const std::vector<std::string>& args) {
        return robust::Spawn(ExeOf(job), args, drive);
      });
      EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
          << context << ": the next run does not complete the job: "
          << robust::Difference(robust::StoreSnapshot(drive), reference);
    }
    return lost.empty() && !HasFailure();
  }
};

// One job per test, each with its own fixed seed, so that the four can run
// side by side and each stays well within the test time bound.
uint32_t SeedOf(const Job& job, uint32_t base) {
  uint32_t seed = base;
  for (char c : job.name) seed = seed * 31 + uint32_t(static_cast<unsigned char>(c));
  return seed;
}

TEST_P(RobustKilledRuns, SigkillAtRandomMoments) {
  const Job& job = GetParam();
  std::mt19937 random(SeedOf(job, 20261222));
  const int kRunsPerJob = 125;  // 500 in all
  std::map<std::string, std::string> reference;
  std::pair<double, double> span = Span(job, reference);
  Outcomes outcomes;
  for (int i = 0; i < kRunsPerJob; ++i)
    if (!OneRun(job, reference, span, SIGKILL, random, outcomes)) break;
  robust::Figure("kill|" + job.name + "|SIGKILL|" + Text(outcomes));
}

TEST_P(RobustKilledRuns, InterruptsNeverTearAStore) {
  const Job& job = GetParam();
  std::mt19937 random(SeedOf(job, 20261223));
  const int kRunsPerSignal = 12;
  std::map<std::string, std::string> reference;
  std::pair<double, double> span = Span(job, reference);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    Outcomes outcomes;
    for (int i = 0; i < kRunsPerSignal; ++i)
      if (!OneRun(job, reference, span, signal_number, random, outcomes)) break;
    EXPECT_EQ(outcomes.unpaired + outcomes.both_stores, 0);
    robust::Figure("kill|" + job.name + "|" + strsignal(signal_number) + "|" + Text(outcomes));
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, RobustKilledRuns, ::testing::ValuesIn(LargeJobs()),
                         [](const ::testing::TestParamInfo<Job>& info) {
                           return info.param.name;
                         });

// A run killed in the middle of its filings leaves no index file without
// a record (which would stop every later batch job with error 100): a
// missing index is created only right before its first records are written.
// The kill falls on the second block read from the file being taken in
// (after the intake's check of the first message has read and closed it).
// Each descriptor open on the file counts its own reads (a descriptor
// number that a later open of another file takes is no longer watched).
std::string watched_name;
std::map<int, int> watched_reads;  // descriptor: reads so far

int WatchingOpen(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  std::string p(path);
  if (fd < 0) return fd;
  if (p.size() >= watched_name.size() &&
      p.compare(p.size() - watched_name.size(), watched_name.size(), watched_name) == 0)
    watched_reads[fd] = 0;
  else
    watched_reads.erase(fd);
  return fd;
}
ssize_t KillingRead(int fd, void* bytes, size_t n) {
  auto watched = watched_reads.find(fd);
  if (watched != watched_reads.end() && ++watched->second == 2) raise(SIGKILL);
  return real_host.read(fd, bytes, n);
}

TEST(RobustKilledMidway, LeavesNoIndexWithoutARecord) {
  using robust::Articles;
  struct Case {
    const char* name;
    Job job;
    const char* read_file;  // killed at its second block
    const char* index;      // the index the run had to create
  } cases[] = {
      // The newspaper is full: every message waits, in a waiting list that
      // does not exist yet.
      {"intake into a new waiting list",
       {"", false, {}, 2, Articles(1, 2), {}, Articles(100, 600, 1)}, "/NEWS.NEW", "NEWS.DT2"},
      // The newspaper lost its last article: the promotion makes it anew.
      {"promotion into a new newspaper",
       {"", false, {}, 250, {}, Articles(100, 240, 12), {}}, "/NEWS.TX2", "NEWS.DT1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    c.job.Build(drive);
    ASSERT_GT(drive.Read(std::string(c.read_file).substr(1)).size(), size_t(2 * kTextBlock));
    RunOptions options;
    options.input_is_null = true;
    std::string file = c.read_file;
    RunResult r = RunEntry(QuiraxMain, {}, drive, options, [file] {
      watched_name = file;
      host.open = WatchingOpen;
      host.read = KillingRead;
    });
    ASSERT_EQ(r.status, 1000 + SIGKILL) << Hex(r.out.substr(0, 300));
    EXPECT_FALSE(drive.Exists(c.index) && drive.Read(c.index).empty());
    if (drive.Exists("NEWS.LCK")) drive.Remove("NEWS.LCK");
    StoreCheckResult check = robust::CheckDrive(drive);
    if (!check.sound()) {
      EXPECT_TRUE(robust::RepairUnpaired(drive)) << check.report;
    }
    EXPECT_EQ(c.job.Lost(drive), "");
    // The next batch job does the whole job.
    RunResult again = robust::Spawn(kQuirax, {}, drive);
    EXPECT_EQ(again.status, 0) << Hex(again.out.substr(0, 2000));
    EXPECT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
    EXPECT_EQ(c.job.Lost(drive), "");
    EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  }
}

}  // namespace
