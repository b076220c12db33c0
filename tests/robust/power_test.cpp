// Power cuts at every call. Each store-changing job runs once under the
// recording host, which notes after every call of the run what a power cut
// right there would leave on disk: all unsynced data and names lost, names
// kept but unsynced data lost, or everything kept. Each such state is laid
// out on a fresh drive and the next ordinary run (the batch job) runs on
// it; then the store must be sound, hold every article exactly once (in the
// newspaper, the waiting list, or still in NEWS.NEW), with its body intact,
// and no NEWS.LCK may be left to hold off the board. A cut after the run
// has ended must not take back the change it reported done.
//
// Cut point k is the moment right after the run's k-th call through the
// seam (0: before the first). Cut points that leave the same files share
// one next run. A failure names the scenario, the combination, the cut
// points (a run of neighbours that fail alike on one line), their calls
// and what is wrong.
//
// The sweeps are disabled until the stores have a journal: without one,
// many cut points lose or double articles. To see today's figures:
//   build-test/tests/news_tests --gtest_also_run_disabled_tests
//     --gtest_filter='*RobustPowerLoss*'
// To see what a lost fsync breaks, remove the n-th fsync of the run (it
// then succeeds without making anything durable):
//   NEWS_POWER_SKIP_FSYNC=2 build-test/tests/news_tests
//     --gtest_also_run_disabled_tests --gtest_filter='*PowerLoss*EveryCut*/ReaderKill'
// Enabling them is taking the DISABLED_ prefix off the two test names.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>

#include "platform/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/robust/power_fixture.h"

namespace {

using namespace power_test;

ProgramEntry EntryOf(const Job& job) { return job.reader ? VestrilMain : QuiraxMain; }

// ---------------------------------------------------------------------------
// Judging the store that the next run leaves.

enum class Wrong { kNextRun, kUnsound, kLost, kTwice, kChanged, kLockLeft, kUndone };
constexpr int kWrongKinds = 7;
const char* const kWrongNames[kWrongKinds] = {
    "next run failed",
    "unsound",
    "lost",
    "twice",
    "changed",
    "NEWS.LCK left",
    "undone after the run ended",
};

struct Verdict {
  std::vector<std::string> details[kWrongKinds];
  std::string placement;  // where the articles stand, in order

  bool ok() const {
    for (const auto& list : details)
      if (!list.empty()) return false;
    return true;
  }
  void Add(Wrong kind, const std::string& detail) { details[int(kind)].push_back(detail); }
  std::string Text() const {
    std::string out;
    for (int k = 0; k < kWrongKinds; ++k) {
      if (details[k].empty()) continue;
      if (!out.empty()) out += "; ";
      out += std::string(kWrongNames[k]) + ": ";
      for (size_t i = 0; i < details[k].size(); ++i) out += (i > 0 ? ", " : "") + details[k][i];
    }
    return out;
  }
};

// The checker's fault lines, without their indentation.
std::string FaultLines(const std::string& report) {
  std::string out;
  size_t at = 0;
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(at, end - at);
    at = end + 1;
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.rfind("problem: ", 0) == 0 || line.rfind("UNPAIRED: ", 0) == 0)
      out += (out.empty() ? "" : " / ") + line;
  }
  return out.empty() ? "(no fault line)" : out;
}

std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t from = text.find_last_of('\n');
  return Hex(from == std::string::npos ? text : text.substr(from + 1));
}

// Every article of the job is in exactly one place: the newspaper, the
// waiting list, or the untouched NEWS.NEW; the one the job deletes may be
// gone. Bodies are as written.
void CheckArticles(const Job& job, const Drive& drive, Verdict& verdict) {
  std::vector<Held> known;
  for (const Article& a : job.newspaper) known.push_back(robust::FromArticle(a));
  for (const Article& a : job.waiting) known.push_back(robust::FromArticle(a));
  for (const Article& a : job.incoming)
    known.push_back(robust::Incoming(a.author, a.title, a.date, a.body));
  std::map<std::string, std::vector<std::string>> places;
  for (const Held& h : robust::Inventory(drive)) {
    places[h.key()].push_back(h.where);
    const Held* match = nullptr;
    for (const Held& k : known)
      if (k.key() == h.key()) match = &k;
    if (match == nullptr)
      verdict.Add(Wrong::kChanged, "unknown article " + Hex(h.author) + " in " + h.where);
    else if (match->body != h.body)
      verdict.Add(Wrong::kChanged, "the body of " + h.author + " in " + h.where);
  }
  if (drive.Exists("NEWS.NEW")) {
    if (drive.Read("NEWS.NEW") == robust::IncomingFile(job.incoming)) {
      for (const Article& a : job.incoming)
        places[robust::Incoming(a.author, a.title, a.date, a.body).key()].push_back("NEWS.NEW");
    } else {
      verdict.Add(Wrong::kChanged, "NEWS.NEW is not the board's file");
    }
  }
  if (drive.Exists("NEWS.BAD")) verdict.Add(Wrong::kChanged, "NEWS.NEW was set aside as NEWS.BAD");
  for (const Held& k : known) {
    const std::vector<std::string>& where = places[k.key()];
    if (where.size() > 1) {
      std::string list;
      for (const std::string& w : where) list += (list.empty() ? "" : "+") + w;
      verdict.Add(Wrong::kTwice, k.author + " (" + list + ")");
    }
    if (where.empty() && k.key() != job.target()) verdict.Add(Wrong::kLost, k.author);
  }
}

// The articles by store, in order: "DT1: N0AB50 N1AB51; DT2: N0AB60".
std::string Placement(const Drive& drive) {
  std::string out;
  std::string where;
  for (const Held& h : robust::Inventory(drive)) {
    if (h.where != where) {
      out += (out.empty() ? "" : "; ") + h.where + ":";
      where = h.where;
    }
    out += " " + h.author;
  }
  return out.empty() ? "no article" : out;
}

// Lays the state out on a fresh drive, runs the batch job on it, and judges
// what it leaves.
Verdict NextRunVerdict(const Job& job, const Files& state) {
  Drive drive;
  power::Materialise(state, drive);
  RunResult next = robust::Spawn(kQuirax, {}, drive);
  Verdict verdict;
  if (next.status != 0)
    verdict.Add(Wrong::kNextRun,
                "status " + std::to_string(next.status) + " \"" + LastLine(next.out) + "\"");
  StoreCheckResult check = robust::CheckDrive(drive);
  if (!check.sound()) verdict.Add(Wrong::kUnsound, FaultLines(check.report));
  // Records and texts that still pair can be counted (a doubled key makes
  // the store unsound too).
  if (!check.unpaired && !check.unreadable) CheckArticles(job, drive, verdict);
  if (drive.Exists("NEWS.LCK")) verdict.Add(Wrong::kLockLeft, "the board is held off");
  verdict.placement = Placement(drive);
  return verdict;
}

// ---------------------------------------------------------------------------
// One sweep: the job recorded once, the next run on every distinct state.

struct Sweep {
  int status = -1;  // of the recorded run
  int cuts = 0;
  int fsyncs = 0;
  int next_runs = 0;  // distinct states tried (cut points that leave the same
                      // files share one next run)
  // Per cut point and combination, what is wrong after the next run ("" when
  // nothing is).
  std::vector<std::array<std::string, power::kCombinations>> wrong;
  std::vector<std::string> calls;          // per cut point, the call it follows
  int failing[power::kCombinations] = {};  // failing cut points per combination
  int kinds[kWrongKinds] = {};             // failing (cut point, combination) by kind
  std::vector<std::string> failures;       // one line per run of cut points that fail alike
  std::vector<std::string> fsync_calls;    // the run's fsyncs, in order
  std::string trouble;
};

// One line for each run of neighbouring cut points that fail in the same
// way under the same combination.
void FailureLines(const Job& job, Sweep& sweep) {
  for (Combination combination : kAllCombinations) {
    int c = int(combination);
    size_t first = 0;
    for (size_t i = 0; i <= sweep.wrong.size(); ++i) {
      bool same = i < sweep.wrong.size() && i > first && sweep.wrong[i][c] == sweep.wrong[first][c];
      if (same) continue;
      if (i > 0 && first < sweep.wrong.size() && !sweep.wrong[first][c].empty()) {
        size_t last = i - 1;
        std::string where =
            first == last
                ? "cut " + std::to_string(first) + " after `" + sweep.calls[first] + "`"
                : "cuts " + std::to_string(first) + "-" + std::to_string(last) + " after `" +
                      sweep.calls[first] + "` .. `" + sweep.calls[last] + "`";
        sweep.failures.push_back(job.name + " [" + power::CombinationName(combination) + "] " +
                                 where + ": " + sweep.wrong[first][c]);
      }
      first = i;
    }
  }
}

Sweep SweepJob(const Job& job, int skip_fsync) {
  Drive drive;
  job.Build(drive);
  power::RecordOptions options;
  options.skip_fsync = skip_fsync;
  power::Recording recording = power::RecordRun(EntryOf(job), job.args, drive, options);
  Sweep sweep;
  sweep.status = recording.run.status;
  sweep.trouble = recording.trouble;
  sweep.cuts = int(recording.cuts.size());
  sweep.fsyncs = recording.fsyncs;
  // A run that has ended has reported its change done: a power cut after
  // it must not take the change back. The next run on the state the run
  // really left gives the articles' places to hold to.
  Drive finished;
  power::Materialise(power::FilesOf(drive), finished);
  robust::Spawn(kQuirax, {}, finished);
  std::string done = Placement(finished);
  std::vector<std::optional<Verdict>> verdicts(recording.states.size());
  for (const power::CutPoint& cut : recording.cuts) {
    bool ended = &cut == &recording.cuts.back();
    if (cut.fsync_number > 0) sweep.fsync_calls.push_back(cut.call);
    sweep.calls.push_back(cut.call);
    sweep.wrong.emplace_back();
    for (Combination combination : kAllCombinations) {
      int id = cut.state[int(combination)];
      if (!verdicts[size_t(id)]) {
        verdicts[size_t(id)] = NextRunVerdict(job, recording.states[size_t(id)]);
        ++sweep.next_runs;
      }
      Verdict verdict = *verdicts[size_t(id)];
      if (ended && verdict.placement != done)
        verdict.Add(Wrong::kUndone,
                    "the stores hold " + verdict.placement + ", the run left " + done);
      if (verdict.ok()) continue;
      ++sweep.failing[int(combination)];
      for (int k = 0; k < kWrongKinds; ++k)
        if (!verdict.details[k].empty()) ++sweep.kinds[k];
      sweep.wrong.back()[size_t(combination)] = verdict.Text();
    }
  }
  FailureLines(job, sweep);
  return sweep;
}

std::string Summary(const Job& job, const Sweep& sweep) {
  std::string out = job.name + ": " + std::to_string(sweep.cuts) + " cut points, " +
                    std::to_string(sweep.fsyncs) + " fsyncs, " + std::to_string(sweep.next_runs) +
                    " next runs; cut points failing:";
  for (Combination combination : kAllCombinations)
    out += std::string(combination == kAllCombinations[0] ? " " : ", ") +
           power::CombinationName(combination) + " " +
           std::to_string(sweep.failing[int(combination)]);
  std::string kinds;
  for (int k = 0; k < kWrongKinds; ++k)
    if (sweep.kinds[k] > 0)
      kinds += (kinds.empty() ? "" : ", ") + std::string(kWrongNames[k]) + " " +
               std::to_string(sweep.kinds[k]);
  if (!kinds.empty()) out += "; by kind (one failing cut point may show several): " + kinds;
  return out;
}

int SkipFsyncFromEnvironment() {
  const char* value = getenv("NEWS_POWER_SKIP_FSYNC");
  return value != nullptr ? atoi(value) : 0;
}

class RobustPowerLoss : public ::testing::TestWithParam<Job> {};

TEST_P(RobustPowerLoss, DISABLED_EveryCutPointLeavesEveryArticleOnce) {
  const Job& job = GetParam();
  int skip = SkipFsyncFromEnvironment();
  Sweep sweep = SweepJob(job, skip);
  ASSERT_EQ(sweep.trouble, "");
  ASSERT_EQ(sweep.status, 0) << "the recorded run itself failed";
  std::string summary = Summary(job, sweep);
  if (skip > 0) summary += " (fsync " + std::to_string(skip) + " removed)";
  robust::Figure("power|" + job.name + "|" + std::to_string(skip) + "|" +
                 std::to_string(sweep.cuts) + "|" + std::to_string(sweep.failing[0]) + "|" +
                 std::to_string(sweep.failing[1]) + "|" + std::to_string(sweep.failing[2]));
  std::string lines;
  for (const std::string& line : sweep.failures) lines += line + "\n";
  EXPECT_TRUE(sweep.failures.empty()) << summary << "\n" << lines;
  if (sweep.failures.empty()) std::printf("%s\n", summary.c_str());
}

// Every fsync of the job matters: with any one of them gone (it succeeds
// and makes nothing durable), some cut point that passed now fails.
TEST_P(RobustPowerLoss, DISABLED_RemovingAnyFsyncFailsACutPoint) {
  const Job& job = GetParam();
  Sweep whole = SweepJob(job, 0);
  ASSERT_EQ(whole.trouble, "");
  EXPECT_TRUE(whole.failures.empty()) << Summary(job, whole);
  ASSERT_GT(whole.fsyncs, 0) << job.name << " syncs nothing";
  for (int n = 1; n <= whole.fsyncs; ++n) {
    Sweep without = SweepJob(job, n);
    ASSERT_EQ(without.wrong.size(), whole.wrong.size());
    std::string first_new;
    for (size_t i = 0; i < whole.wrong.size() && first_new.empty(); ++i)
      for (Combination combination : kAllCombinations) {
        size_t c = size_t(combination);
        if (whole.wrong[i][c].empty() && !without.wrong[i][c].empty()) {
          first_new = "cut " + std::to_string(i) + " [" + power::CombinationName(combination) +
                      "]: " + without.wrong[i][c];
          break;
        }
      }
    EXPECT_NE(first_new, "") << job.name << ": with fsync " << n << " (`"
                             << whole.fsync_calls[size_t(n - 1)]
                             << "`) removed, no cut point fails that passed with it";
    std::printf(
        "%s: without fsync %d (%s): %s\n", job.name.c_str(), n,
        whole.fsync_calls[size_t(n - 1)].c_str(),
        first_new.empty() ? "nothing new fails" : ("first new failure " + first_new).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, RobustPowerLoss, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Job>& info) { return info.param.name; });

}  // namespace
