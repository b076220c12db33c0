// The power-loss sweep over the recording host; see power_sweep.h.
#include "tests/support/power_sweep.h"

#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <optional>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"

namespace power {

using robust::Held;
using robust::Job;

const char* const kWrongNames[kWrongKinds] = {
    "next run failed",
    "unsound",
    "lost",
    "twice",
    "changed",
    "NEWS.LCK left",
    "NEWS.JNL left",
    "undone after the run ended",
};

namespace {

ProgramEntry EntryOf(const Job& job) { return job.reader ? VestrilMain : QuiraxMain; }

// ---------------------------------------------------------------------------
// Judging the store that the next run leaves.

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
    if (where.empty() && !job.MayRemove(k.key())) verdict.Add(Wrong::kLost, k.author);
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
  Materialise(state, drive);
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
  if (drive.Exists("NEWS.JNL")) verdict.Add(Wrong::kJournalLeft, "after an ordinary run");
  verdict.placement = Placement(drive);
  return verdict;
}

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
        sweep.failures.push_back(job.name + " [" + CombinationName(combination) + "] " +
                                 where + ": " + sweep.wrong[first][c]);
      }
      first = i;
    }
  }
}

// Where the articles stand once a reader has looked at the state: its
// recovery finishes or undoes what the state's journal describes, and
// nothing else runs.
std::string ReaderPlacement(const Files& state) {
  Drive drive;
  Materialise(state, drive);
  robust::Spawn(kVestril, {"L"}, drive);
  return Placement(drive);
}

// ---------------------------------------------------------------------------
// A first run killed at a call, in the child that runs it.

KillAt kill_at;
int kill_seen = 0;

std::string PathOf(int fd) {
  char link[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : std::string();
}

// Counts the call when it is the one looked for, and kills the run right
// before it when that is the moment. Gives whether it is the moment to
// kill right after it.
bool KillBefore(const char* call, const std::string& path) {
  if (kill_at.call != call) return false;
  const std::string& end = kill_at.path_end;
  if (path.size() < end.size() || path.compare(path.size() - end.size(), end.size(), end) != 0)
    return false;
  if (++kill_seen != kill_at.occurrence) return false;
  if (!kill_at.after) raise(SIGKILL);
  return true;
}

int KillingRename(const char* from, const char* to) {
  bool kill = KillBefore("rename", from);
  int result = real_host.rename(from, to);
  if (kill) raise(SIGKILL);
  return result;
}
int KillingUnlink(const char* path) {
  bool kill = KillBefore("unlink", path);
  int result = real_host.unlink(path);
  if (kill) raise(SIGKILL);
  return result;
}
int KillingLink(const char* from, const char* to) {
  bool kill = KillBefore("link", from);
  int result = real_host.link(from, to);
  if (kill) raise(SIGKILL);
  return result;
}
int KillingFsync(int fd) {
  bool kill = KillBefore("fsync", PathOf(fd));
  int result = real_host.fsync(fd);
  if (kill) raise(SIGKILL);
  return result;
}
ssize_t KillingWrite(int fd, const void* bytes, size_t n) {
  bool kill = fd > 2 && KillBefore("write", PathOf(fd));
  ssize_t result = real_host.write(fd, bytes, n);
  if (kill) raise(SIGKILL);
  return result;
}
int KillingOpen(const char* path, int flags, mode_t mode) {
  bool kill = KillBefore("open", path);
  int result = real_host.open(path, flags, mode);
  if (kill) raise(SIGKILL);
  return result;
}

}  // namespace

// Runs the job on the drive and kills it at the call; false when the run
// was not killed there.
bool RunKilled(const Job& job, const KillAt& at, const Drive& drive) {
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(EntryOf(job), job.args, drive, options, [at] {
    kill_at = at;
    kill_seen = 0;
    host.rename = KillingRename;
    host.unlink = KillingUnlink;
    host.link = KillingLink;
    host.fsync = KillingFsync;
    host.write = KillingWrite;
    host.open = KillingOpen;
  });
  return r.status == 1000 + SIGKILL;
}

Sweep SweepJob(const Job& job, int skip_fsync, const KillAt* first) {
  Drive drive;
  job.Build(drive);
  Sweep sweep;
  if (first != nullptr && !RunKilled(job, *first, drive)) {
    sweep.trouble = "the first run was not killed at " + first->call + " " + first->path_end;
    return sweep;
  }
  if (first != nullptr && first->elsewhere)
    for (const std::string& name : drive.WorkFiles()) drive.Remove("work/" + name);
  RecordOptions options;
  options.skip_fsync = skip_fsync;
  ProgramEntry entry = first != nullptr ? QuiraxMain : EntryOf(job);
  const std::vector<std::string> args = first != nullptr ? std::vector<std::string>() : job.args;
  Recording recording = RecordRun(entry, args, drive, options);
  sweep.status = recording.run.status;
  sweep.trouble = recording.trouble;
  sweep.cuts = int(recording.cuts.size());
  sweep.fsyncs = recording.fsyncs;
  // A run that has ended has reported its change done: a power cut after
  // it must not take the change back. The next batch job on the state the
  // run really left gives the articles' places to hold to; and a reader,
  // whose run does nothing but recover, must find the articles where the
  // run left them.
  const Files left = FilesOf(drive);
  Drive finished;
  Materialise(left, finished);
  const std::string as_left = Placement(finished);
  robust::Spawn(kQuirax, {}, finished);
  const std::string done = Placement(finished);
  std::vector<std::optional<Verdict>> verdicts(recording.states.size());
  for (const CutPoint& cut : recording.cuts) {
    bool ended = &cut == &recording.cuts.back();
    if (cut.fsync_number > 0) {
      sweep.fsync_calls.push_back(cut.call);
      sweep.fsync_sites.push_back(cut.fsync_site);
    }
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
      if (ended) {
        std::string seen = ReaderPlacement(recording.states[size_t(id)]);
        if (seen != as_left)
          verdict.Add(Wrong::kUndone,
                      "a reader finds " + seen + ", the run left " + as_left);
      }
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

std::string Summary(const std::string& name, const Sweep& sweep) {
  std::string out = name + ": " + std::to_string(sweep.cuts) + " cut points, " +
                    std::to_string(sweep.fsyncs) + " fsyncs, " + std::to_string(sweep.next_runs) +
                    " next runs; cut points failing:";
  for (Combination combination : kAllCombinations)
    out += std::string(combination == kAllCombinations[0] ? " " : ", ") +
           CombinationName(combination) + " " +
           std::to_string(sweep.failing[int(combination)]);
  std::string kinds;
  for (int k = 0; k < kWrongKinds; ++k)
    if (sweep.kinds[k] > 0)
      kinds += (kinds.empty() ? "" : ", ") + std::string(kWrongNames[k]) + " " +
               std::to_string(sweep.kinds[k]);
  if (!kinds.empty()) out += "; by kind (one failing cut point may show several): " + kinds;
  return out;
}


namespace {

// A full newspaper whose first and last articles are long expired (the
// others are stamped in 2068), and a waiting list.
Job RetirementJob(const char* name) {
  using robust::Articles;
  Job job{name, false, {}, 3, Articles(90, 3, 2), Articles(95, 3, 2), {}};
  for (Article& a : job.newspaper) a.stamp = "681231";
  job.newspaper[0].stamp = job.newspaper[2].stamp = "000101";
  job.settings = "MaxAge=30\r\n";
  job.retired_stamp = "000101";
  return job;
}

}  // namespace

std::vector<Job> SweptJobs() {
  using robust::Articles;
  return {
      {"IntakeWithRoom", false, {}, 6, Articles(1, 2), {}, Articles(10, 3, 2)},
      {"IntakeIntoFullNewspaper", false, {}, 2, Articles(1, 2), Articles(5, 1), Articles(10, 3, 2)},
      // An empty drive: the intake creates the newspaper's files, then the
      // waiting list's.
      {"FilingIntoNewFiles", false, {}, 2, {}, {}, Articles(20, 3, 2)},
      // Three of four move up; the waiting list is rebuilt with the fourth.
      {"PromotionOfSome", false, {}, 4, Articles(30, 1), Articles(40, 4, 2), {}},
      // No newspaper: the promotion creates its files.
      {"PromotionIntoNewNewspaper", false, {}, 3, {}, Articles(80, 4, 2), {}},
      // Both move up; the waiting list's files are erased.
      {"PromotionOfAll", false, {}, 5, Articles(30, 1), Articles(40, 2, 2), {}},
      // The server's kill: the deletion, then a promotion into the freed place.
      {"ServerKill", false, {"K", "2"}, 3, Articles(50, 3, 2), Articles(60, 2, 2), {}, 2},
      {"ReaderKill", true, {"K", "1"}, 5, Articles(70, 3, 2), {}, {}, 1},
      // MaxAge retires two of three; two waiting articles move up into the
      // places they free.
      RetirementJob("Retirement"),
  };
}

std::vector<RecoveryCase> RecoveryCases() {
  std::vector<Job> jobs = SweptJobs();
  auto job = [&](const char* name, const char* of) {
    for (Job j : jobs)
      if (j.name == of) {
        j.name = name;
        return j;
      }
    return Job{};
  };
  Job only = job("DeletionOfTheOnlyArticleBetweenItsErases", "ReaderKill");
  only.newspaper.resize(1);
  return {
      // The new index is in place, the old text not yet replaced: the text
      // is rebuilt from the old one (in another directory, the new text
      // that the killed run wrote is not at hand).
      {job("DeletionBetweenItsRenames", "ReaderKill"), {"rename", "Dat.$$$", 1, true, true}},
      {only, {"unlink", "NEWS.DT1", 1, true}},
      // The promoted articles stand in both stores: they are taken back
      // out of the newspaper, and promoted again.
      {job("PromotionInBothStores", "PromotionOfSome"), {"rename", "temp$$$.dat", 1, false}},
      // The waiting list's new index is in place, its old text not yet
      // replaced: the text is rebuilt without the promoted articles.
      {job("PromotionBetweenItsRenames", "PromotionOfSome"),
       {"rename", "temp$$$.dat", 1, true, true}},
      {job("PromotionOfAllBetweenItsErases", "PromotionOfAll"), {"unlink", "NEWS.DT2", 1, true}},
      // Every article on disk and NEWS.NEW not yet erased: it is erased,
      // and nothing is filed twice.
      {job("IntakeFiledNotErased", "IntakeWithRoom"), {"unlink", "NEWS.NEW", 1, false}},
      // The articles on disk but not yet noted as filed: they are cut back
      // out, and NEWS.NEW is taken in again.
      {job("IntakeOnDiskNotNoted", "IntakeWithRoom"), {"fsync", "NEWS.DT1", 1, true}},
      {job("IntakeIntoNewFilesHalfWritten", "FilingIntoNewFiles"), {"write", "NEWS.TX1", 1, true}},
      // The retirement's new index is in place, its old text not yet
      // replaced: the text is rebuilt without the retired articles.
      {job("RetirementBetweenItsRenames", "Retirement"), {"rename", "Dat.$$$", 1, true, true}},
      // Killed before its journal: the store is as it was, the next run
      // retires.
      {job("RetirementBeforeItsJournal", "Retirement"), {"fsync", "temp.$$$", 1, true}},
  };
}

}  // namespace power
