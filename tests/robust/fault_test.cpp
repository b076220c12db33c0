// The fault matrix: every store-changing job is run again and again with
// the k-th host call of one kind failing (k = 1, 2, ... until the job runs
// clean), for each host error that matters for that call. After each run
// the job either stopped with the mapped error number on its fatal line or
// went on without harm; the store is sound; no article is lost or doubled;
// and a run without the fault completes the job exactly.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <set>

#include "host/error_map.h"
#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"
#include "tests/support/faults.h"

namespace {

using robust::Held;

using robust::Job;

std::vector<Job> Scenarios() {
  using robust::Articles;
  std::vector<Job> list;
  // Four messages, room for two: the newspaper fills, two wait.
  list.push_back({"IntakeFillsNewspaperAndQueues", false, {}, 3, Articles(1, 1), {},
                  Articles(10, 4, 4)});
  // An empty drive: the intake creates both stores' files.
  list.push_back({"IntakeIntoEmptyDrive", false, {}, 1, {}, {}, Articles(20, 3, 2)});
  list.push_back({"KillFirst", true, {"K", "1"}, 5, Articles(30, 3), {}, {}, 1});
  list.push_back({"KillMiddle", true, {"K", "2"}, 5, Articles(30, 3), {}, {}, 2});
  list.push_back({"KillLast", true, {"K", "3"}, 5, Articles(30, 3), {}, {}, 3});
  list.push_back({"KillOnly", true, {"K", "1"}, 5, Articles(30, 1), {}, {}, 1});
  list.push_back({"PromoteAll", false, {}, 5, Articles(40, 1), Articles(50, 3), {}});
  list.push_back({"PromoteSome", false, {}, 3, Articles(40, 1), Articles(50, 4), {}});
  list.push_back({"KillThenPromote", false, {"K", "2"}, 3, Articles(60, 3), Articles(70, 2), {},
                  2});
  return list;
}

// The kinds of fault: which call, which errno, once or from then on.
struct FaultKind {
  const char* label;
  HostCall call;
  int open_filter;  // for kOpen: 1 creating opens only, -1 the others, 0 all
  int error;
  bool from_then_on;
  bool short_write;
};

std::vector<FaultKind> FaultKinds() {
  return {
      // A refused access does not go away by itself: it stays, for every
      // open (a file that cannot be read cannot be opened to write either).
      {"open/EACCES", HostCall::kOpen, 0, EACCES, true, false},
      {"open/EMFILE", HostCall::kOpen, -1, EMFILE, false, false},
      {"open/EIO", HostCall::kOpen, -1, EIO, false, false},
      {"create/ENOSPC", HostCall::kOpen, 1, ENOSPC, false, false},
      {"create/EACCES", HostCall::kOpen, 1, EACCES, true, false},
      {"create/EMFILE", HostCall::kOpen, 1, EMFILE, false, false},
      {"create/EIO", HostCall::kOpen, 1, EIO, false, false},
      {"read/EIO", HostCall::kRead, 0, EIO, false, false},
      {"pread/EIO", HostCall::kPread, 0, EIO, false, false},
      {"write/ENOSPC", HostCall::kWrite, 0, ENOSPC, false, false},
      {"write/ENOSPC-stays", HostCall::kWrite, 0, ENOSPC, true, false},
      {"write/EIO", HostCall::kWrite, 0, EIO, false, false},
      {"write/short", HostCall::kWrite, 0, 0, false, true},
      {"pwrite/ENOSPC", HostCall::kPwrite, 0, ENOSPC, false, false},
      {"pwrite/ENOSPC-stays", HostCall::kPwrite, 0, ENOSPC, true, false},
      {"pwrite/EIO", HostCall::kPwrite, 0, EIO, false, false},
      {"pwrite/short", HostCall::kPwrite, 0, 0, false, true},
      {"fsync/EIO", HostCall::kFsync, 0, EIO, false, false},
      {"fsync/ENOSPC", HostCall::kFsync, 0, ENOSPC, false, false},
      {"rename/EXDEV", HostCall::kRename, 0, EXDEV, false, false},
      {"rename/EACCES", HostCall::kRename, 0, EACCES, false, false},
      {"rename/EIO", HostCall::kRename, 0, EIO, false, false},
      {"unlink/EACCES", HostCall::kUnlink, 0, EACCES, false, false},
      {"unlink/EIO", HostCall::kUnlink, 0, EIO, false, false},
      {"link/EIO", HostCall::kLink, 0, EIO, false, false},
      {"close/EIO", HostCall::kClose, 0, EIO, false, false},
      {"ftruncate/EIO", HostCall::kFtruncate, 0, EIO, false, false},
      {"fstat/EIO", HostCall::kFstat, 0, EIO, false, false},
  };
}

// Opens of one sort only (creating or not) fail; the rest of the seam is
// the counting wrappers of InstallFault.
struct OpenFault {
  int filter = 0;
  int nth = 0;
  int error = 0;
  bool from_then_on = false;
  int seen = 0;
  std::string marker;
} open_fault;

int FilteredOpen(const char* path, int flags, mode_t mode) {
  bool creating = (flags & O_CREAT) != 0;
  if (open_fault.filter == 0 || (open_fault.filter > 0 && creating) ||
      (open_fault.filter < 0 && !creating)) {
    ++open_fault.seen;
    if (open_fault.seen == open_fault.nth ||
        (open_fault.from_then_on && open_fault.seen > open_fault.nth)) {
      int fd = real_host.open(open_fault.marker.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) real_host.close(fd);
      errno = open_fault.error;
      return -1;
    }
  }
  return real_host.open(path, flags, mode);
}

void InstallKind(const FaultKind& kind, int nth, const std::string& marker) {
  if (kind.call == HostCall::kOpen) {
    InstallCounting();
    open_fault = {kind.open_filter, nth, kind.error, kind.from_then_on, 0, marker};
    host.open = FilteredOpen;
    return;
  }
  // The journal's own calls are faulted too.
  InstallFault(FaultPlan{.call = kind.call, .nth = nth, .error = kind.error,
                         .from_then_on = kind.from_then_on, .short_write = kind.short_write,
                         .spare_journal = false, .marker = marker});
}

RunResult RunJob(const Job& s, const Drive& drive, const std::vector<std::string>& args,
              const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  options.timeout_seconds = 30;
  return RunEntry(s.reader ? VestrilMain : QuiraxMain, args, drive, options, prepare);
}

// The fatal line's number, or -1 when the output does not end in one.
int FatalNumber(const std::string& out) {
  static const std::regex kLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  std::smatch m;
  if (!std::regex_search(out, m, kLine)) return -1;
  return std::stoi(m[1].str());
}

struct Tally {
  int runs = 0;      // runs in which the fault fired
  int stopped = 0;   // ended with the fatal line
  int absorbed = 0;  // went on and did the whole job
  int deferred = 0;  // went on, left part of the job for the next run
  int unpaired = 0;  // stopped between the two renames (or erases) of a store
  int lost = 0;      // left an unsound store or an article lost or doubled
};

class RobustFaultMatrix : public ::testing::TestWithParam<Job> {};

TEST_P(RobustFaultMatrix, NoFaultLosesAnArticle) {
  const Job& s = GetParam();
  // The clean run gives the reference end state.
  std::map<std::string, std::string> reference;
  std::string reference_keys;
  {
    Drive drive;
    s.Build(drive);
    RunResult clean = RunJob(s, drive, s.args);
    ASSERT_EQ(clean.status, 0) << Hex(clean.out);
    StoreCheckResult check = robust::CheckDrive(drive);
    ASSERT_TRUE(check.sound()) << check.report;
    EXPECT_EQ(s.Lost(drive), "") << "clean run";
    EXPECT_FALSE(drive.Exists("NEWS.NEW"));
    reference = robust::StoreSnapshot(drive);
    reference_keys = Job::Keys(drive);
  }
  Tally total;
  std::string figures;
  const char* only = getenv("ROBUST_FAULT_KINDS");  // to narrow a run down by hand
  for (const FaultKind& kind : FaultKinds()) {
    if (only != nullptr && *only != 0 && std::string(only).find(kind.label) == std::string::npos)
      continue;
    Tally tally;
    int failures_before = robust::FailuresSoFar();
    std::set<int> numbers;
    for (int k = 1; k <= 3000; ++k) {
      Drive drive;
      s.Build(drive);
      std::string marker = drive.root() + "/../fired";
      std::string context = s.name + " " + kind.label + " k=" + std::to_string(k);
      RunResult r = RunJob(s, drive, s.args, [&] { InstallKind(kind, k, marker); });
      struct stat st;
      bool fired = stat(marker.c_str(), &st) == 0;
      unlink(marker.c_str());
      if (!fired) {
        // Past the last call of the kind: the job ran clean.
        EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out);
        EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
            << context << ": " << robust::Describe(robust::StoreSnapshot(drive));
        break;
      }
      ++tally.runs;
      int fatal = FatalNumber(r.out);
      if (r.status != 0) {
        uint16_t as_read = MapHostError(kind.error, HostDirection::kReading);
        uint16_t as_written = MapHostError(kind.error, HostDirection::kWriting);
        EXPECT_TRUE(r.status == as_read || r.status == as_written)
            << context << ": status " << r.status << "\n" << Hex(r.out);
        EXPECT_EQ(fatal, r.status) << context << ": the fatal line must carry the number\n"
                                   << Hex(r.out);
        numbers.insert(r.status);
        ++tally.stopped;
      }
      StoreCheckResult check = robust::CheckDrive(drive);
      if (!check.sound() && check.unpaired && r.status != 0) {
        // No host renames two files at once: a failure between the two
        // steps leaves the store as a kill there does. The checker must
        // then name the files that make it whole.
        std::string report = check.report;
        EXPECT_TRUE(robust::RepairUnpaired(drive)) << context << "\n" << report;
        check = robust::CheckDrive(drive);
        ++tally.unpaired;
      }
      EXPECT_TRUE(check.sound()) << context << "\n" << check.report;
      std::string lost = check.sound() ? s.Lost(drive) : "unsound";
      if (check.sound()) {
        EXPECT_EQ(lost, "") << context;
      }
      if (!lost.empty()) ++tally.lost;
      bool whole = robust::StoreSnapshot(drive) == reference;
      if (r.status == 0) ++(whole ? tally.absorbed : tally.deferred);
      if (r.status != 0 || !whole) {
        s.Complete(drive, [&](const std::vector<std::string>& args) {
          return RunJob(s, drive, args);
        });
        StoreCheckResult after = robust::CheckDrive(drive);
        EXPECT_TRUE(after.sound()) << context << " after the re-run\n" << after.report;
        if (r.status != 0) {
          // A stopped run is completed to exactly the clean run's end.
          EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
              << context << ": the re-run does not complete the job: "
              << robust::Difference(robust::StoreSnapshot(drive), reference);
        } else {
          // A run that went on may have placed articles differently (a
          // store it could not count looked empty), but holds them all.
          EXPECT_EQ(Job::Keys(drive), reference_keys) << context;
        }
      }
      if (HasFailure() && failures_before != robust::FailuresSoFar()) break;  // one case per kind
    }
    std::string mapped;
    for (int n : numbers) mapped += (mapped.empty() ? "" : ",") + std::to_string(n);
    robust::Figure("fault|" + s.name + "|" + kind.label + "|" + std::to_string(tally.runs) + "|" +
                   std::to_string(tally.stopped) + "|" + std::to_string(tally.absorbed) + "|" +
                   std::to_string(tally.deferred) + "|" + std::to_string(tally.unpaired) + "|" +
                   std::to_string(tally.lost) + "|" + mapped);
    total.runs += tally.runs;
  }
  EXPECT_GT(total.runs, 0);
}

// ---------------------------------------------------------------------------
// A kill before every change: the run dies (SIGKILL, which nothing can
// catch) right before its k-th call that changes a file or a directory,
// for every k until the job runs through. What it leaves is either sound or
// one of the windows no host can close, which the checker must name with a
// repair line; after the repair nothing is lost or doubled, and the next
// run completes the job exactly.

struct KillPoint {
  int nth = 0;
  int seen = 0;
} kill_point;

void KillHere() {
  if (++kill_point.seen == kill_point.nth) raise(SIGKILL);
}
int KillingOpen(const char* path, int flags, mode_t mode) {
  if ((flags & (O_CREAT | O_TRUNC)) != 0) KillHere();
  return real_host.open(path, flags, mode);
}
ssize_t KillingWrite(int fd, const void* bytes, size_t n) {
  if (fd > 2) KillHere();
  return real_host.write(fd, bytes, n);
}
ssize_t KillingPwrite(int fd, const void* bytes, size_t n, off_t at) {
  KillHere();
  return real_host.pwrite(fd, bytes, n, at);
}
int KillingFtruncate(int fd, off_t n) {
  KillHere();
  return real_host.ftruncate(fd, n);
}
int KillingFsync(int fd) {
  KillHere();
  return real_host.fsync(fd);
}
int KillingRename(const char* from, const char* to) {
  KillHere();
  return real_host.rename(from, to);
}
int KillingUnlink(const char* path) {
  KillHere();
  return real_host.unlink(path);
}

void InstallKillPoint(int nth) {
  kill_point = {nth, 0};
  host.open = KillingOpen;
  host.write = KillingWrite;
  host.pwrite = KillingPwrite;
  host.ftruncate = KillingFtruncate;
  host.fsync = KillingFsync;
  host.rename = KillingRename;
  host.unlink = KillingUnlink;
}

TEST_P(RobustFaultMatrix, KilledBeforeEveryChange) {
  const Job& s = GetParam();
  std::map<std::string, std::string> reference;
  {
    Drive drive;
    s.Build(drive);
    ASSERT_EQ(RunJob(s, drive, s.args).status, 0);
    reference = robust::StoreSnapshot(drive);
  }
  int points = 0, sound = 0, unpaired = 0, both = 0, lost = 0;
  for (int k = 1; k <= 3000; ++k) {
    Drive drive;
    s.Build(drive);
    std::string context = s.name + " killed before change " + std::to_string(k);
    RunResult r = RunJob(s, drive, s.args, [k] { InstallKillPoint(k); });
    if (r.status != 1000 + SIGKILL) {
      // Past the last change: the job ran through.
      EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out);
      EXPECT_TRUE(robust::StoreSnapshot(drive) == reference) << context;
      break;
    }
    ++points;
    // A killed intake leaves the board's lock, stale only after an hour.
    if (drive.Exists("NEWS.LCK")) drive.Remove("NEWS.LCK");
    StoreCheckResult check = robust::CheckDrive(drive);
    if (check.sound()) {
      ++sound;
    } else {
      bool in_both = check.report.find("a promotion stopped before it replaced the waiting list") !=
                     std::string::npos;
      std::string report = check.report;
      bool repaired = (check.unpaired || in_both) && robust::RepairUnpaired(drive);
      EXPECT_TRUE(repaired) << context << "\n" << report;
      if (!repaired) {
        ++lost;
        break;
      }
      ++(check.unpaired ? unpaired : both);
    }
    std::string missing = s.Lost(drive);
    EXPECT_EQ(missing, "") << context;
    if (!missing.empty()) ++lost;
    s.Complete(drive, [&](const std::vector<std::string>& args) { return RunJob(s, drive, args); });
    EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
        << context << ": the next run does not complete the job: "
        << robust::Difference(robust::StoreSnapshot(drive), reference);
    if (HasFailure()) break;
  }
  EXPECT_GT(points, 0);
  robust::Figure("killpoint|" + s.name + "|" + std::to_string(points) + "|" + std::to_string(sound) +
                 "|" + std::to_string(unpaired) + "|" + std::to_string(both) + "|" +
                 std::to_string(lost));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RobustFaultMatrix, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Job>& info) {
                           return info.param.name;
                         });

}  // namespace
