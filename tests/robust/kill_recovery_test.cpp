// Killed runs that heal themselves: a large intake, a large promotion, the
// reader's and the server's KILL, each killed with SIGKILL at random moments
// (fixed seeds), and then nothing but the board's next batch job: no
// checker, no repair. Afterwards the store must be sound, every article
// must stand exactly once, no NEWS.JNL or NEWS.LCK may be left, and the
// store must be byte for byte what an unkilled job followed by the batch
// job leaves, or (when the kill came before the change passed its point of
// no return) what the batch job alone leaves: nothing in between.
//
// Two runs are killed at a time, on two drives, to use both cores. The
// number of kills per job is 500; NEWS_KILL_RUNS sets another (the figures
// on doc/robustness.md come from a run with more).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "tests/support/fault_tools.h"

namespace {

using robust::Job;
using Snapshot = std::map<std::string, std::string>;

std::string ExeOf(const Job& job) { return job.reader ? kVestril : kQuirax; }

std::vector<Job> Jobs() {
  using robust::Articles;
  return {
      // Thousands of messages: the newspaper fills, the rest waits.
      {"IntakeOfThousands", false, {}, 120, Articles(1, 20, 3), {}, Articles(1000, 2000, 5)},
      // Hundreds of articles move up; the rest of the waiting list is rebuilt.
      {"PromotionOfHundreds", false, {}, 250, Articles(1, 20, 6), Articles(500, 300, 6), {}},
      // The reader's KILL of an article in the middle of a large newspaper.
      {"ReaderKill", true, {"K", "60"}, 250, Articles(1, 200, 8), {}, {}, 60},
      // The server's KILL of the first article, and the promotion into the
      // freed place.
      {"ServerKillAndPromotion", false, {"K", "1"}, 150, Articles(1, 150, 6),
       Articles(500, 200, 6), {}, 1},
  };
}

int KillsPerJob() {
  const char* value = getenv("NEWS_KILL_RUNS");
  return value != nullptr && atoi(value) > 0 ? atoi(value) : 500;
}

struct Tally {
  int kills = 0;
  int before_the_change = 0;  // the store untouched, no journal
  int ran_through = 0;        // the run had ended (status 0)
  int journal_left[4] = {};   // by the kind of change: none, intake, deletion, promotion
  int done = 0;               // afterwards: the job done
  int undone = 0;             // afterwards: as if the job had not run
  int unsound = 0;            // afterwards: the store unsound (the goal is none)
  int wrong = 0;              // an article lost or doubled, or a state in between
};

// The kind of change a journal describes, from its first line.
int JournalKind(const Drive& drive) {
  if (!drive.Exists("NEWS.JNL")) return 0;
  std::string text = drive.Read("NEWS.JNL");
  if (text.rfind("NEWS.JNL 1 intake", 0) == 0) return 1;
  if (text.rfind("NEWS.JNL 1 deletion", 0) == 0) return 2;
  if (text.rfind("NEWS.JNL 1 promotion", 0) == 0) return 3;
  return 0;
}

class RobustKilledAndHealed : public ::testing::TestWithParam<Job> {
 protected:
  // The sanitizer's leak check at the end of a run is not what a kill
  // should hit; the runs go without it.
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
};

TEST_P(RobustKilledAndHealed, TheNextBatchJobLeavesEveryArticleOnce) {
  const Job& job = GetParam();
  // The two end states a kill may lead to, and how long the job takes.
  // Both are sound with every article once; a store that equals one of
  // them byte for byte is too.
  Snapshot done, undone, initial;
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    Drive drive;
    job.Build(drive);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(robust::Spawn(ExeOf(job), job.args, drive).status, 0);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    done = robust::StoreSnapshot(drive);
    if (i == 0) {
      ASSERT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
      ASSERT_EQ(job.Lost(drive), "");
    }
  }
  {
    Drive drive;
    job.Build(drive);
    initial = robust::StoreSnapshot(drive);
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    undone = robust::StoreSnapshot(drive);
    ASSERT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
    ASSERT_EQ(job.Lost(drive), "");
  }
  std::sort(times.begin(), times.end());
  // Every other kill falls anywhere from the program's start to a little
  // after a clean run's end (a run started with another beside it takes a
  // little longer). The others fall in a window that follows the moment
  // the store begins to change (for the deletion and the promotion, near
  // the end): it moves later after a kill that came before any change, and
  // earlier after one that came when the run had ended.
  std::uniform_real_distribution<double> anywhere(0.0, times[1] * 1.3);
  double late_center = times[1] * 0.9;
  const double late_half = times[1] * 0.08, late_step = times[1] * 0.02;
  uint32_t seed = 20261225;
  for (char c : job.name) seed = seed * 31 + uint32_t(static_cast<unsigned char>(c));
  std::mt19937 random(seed);

  Tally tally;
  const int kills = KillsPerJob();
  constexpr int kAtOnce = 2;
  for (int first = 0; first < kills && !HasFailure(); first += kAtOnce) {
    const int count = std::min(kAtOnce, kills - first);
    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<double> delays;
    std::vector<robust::Started> started;
    for (int i = 0; i < count; ++i) {
      drives.push_back(std::make_unique<Drive>());
      job.Build(*drives.back());
      std::uniform_real_distribution<double> late(std::max(0.0, late_center - late_half),
                                                  late_center + late_half);
      delays.push_back((first + i) % 2 == 0 ? anywhere(random) : late(random));
    }
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) started.push_back(robust::Start(ExeOf(job), job.args, *drives[i]));
    std::vector<size_t> order;
    for (int i = 0; i < count; ++i) order.push_back(size_t(i));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return delays[a] < delays[b]; });
    for (size_t i : order) {
      std::this_thread::sleep_until(begin + std::chrono::duration<double>(delays[i]));
      kill(started[i].pid, SIGKILL);
    }
    std::vector<robust::Started> next;
    for (int i = 0; i < count; ++i) {
      RunResult killed = robust::Finish(started[size_t(i)]);
      const Drive& drive = *drives[size_t(i)];
      ++tally.kills;
      if (killed.status == 0) ++tally.ran_through;
      int kind = JournalKind(drive);
      ++tally.journal_left[kind];
      const bool before = kind == 0 && killed.status != 0 && robust::StoreSnapshot(drive) == initial;
      if (before) ++tally.before_the_change;
      if ((first + i) % 2 == 1) {
        if (before) late_center += late_step;
        if (killed.status == 0) late_center = std::max(0.0, late_center - late_step);
      }
      next.push_back(robust::Start(kQuirax, {}, drive));
    }
    for (int i = 0; i < count; ++i) {
      const Drive& drive = *drives[size_t(i)];
      RunResult r = robust::Finish(next[size_t(i)]);
      std::string context = job.name + " killed after " +
                            std::to_string(int(delays[size_t(i)] * 1e6)) + " us (kill " +
                            std::to_string(first + i + 1) + ")";
      EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out.substr(0, 2000));
      // NEWS.JNL and NEWS.LCK are store files: neither end state holds one.
      Snapshot now = robust::StoreSnapshot(drive);
      if (now == done) {
        ++tally.done;
        continue;
      }
      if (now == undone) {
        ++tally.undone;
        continue;
      }
      ++tally.wrong;
      StoreCheckResult check = robust::CheckDrive(drive);
      if (!check.sound()) ++tally.unsound;
      EXPECT_TRUE(check.sound()) << context << "\n" << check.report;
      if (check.sound()) {
        EXPECT_EQ(job.Lost(drive), "") << context;
      }
      ADD_FAILURE() << context << ": a state between the job done and not done: "
                    << robust::Difference(now, done);
    }
  }
  robust::Figure("healed|" + job.name + "|" + std::to_string(tally.kills) + "|" +
                 std::to_string(tally.before_the_change) + "|" +
                 std::to_string(tally.ran_through) + "|" + std::to_string(tally.journal_left[1]) +
                 "|" + std::to_string(tally.journal_left[2]) + "|" +
                 std::to_string(tally.journal_left[3]) + "|" + std::to_string(tally.done) + "|" +
                 std::to_string(tally.undone) + "|" + std::to_string(tally.unsound) + "|" +
                 std::to_string(tally.wrong));
  std::printf("%s: %d kills, %d before any change, %d after the run's end; journals left: %d intake,"
              " %d deletion, %d promotion; then done %d, not done %d, unsound %d, wrong %d\n",
              job.name.c_str(), tally.kills, tally.before_the_change, tally.ran_through,
              tally.journal_left[1], tally.journal_left[2], tally.journal_left[3], tally.done,
              tally.undone, tally.unsound, tally.wrong);
}

INSTANTIATE_TEST_SUITE_P(Jobs, RobustKilledAndHealed, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<Job>& info) { return info.param.name; });

}  // namespace
