// Hostile working directories: another user plants symbolic links, hard
// links and FIFOs under every fixed temporary's name (quirax.$$$, Dat.$$$,
// temp.$$$, temp$$$.dat, temp$$$.txt) before a deletion, a promotion and an
// intake. The real programs must touch no target, never hang, and still do
// their job exactly as on a clean directory. And a run that fails leaves
// none of its temporaries, except the one a half-done change needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/expected.h"
#include "tests/support/fault_tools.h"
#include "tests/support/faults.h"

namespace {

using robust::Job;

const char* const kTemporaries[] = {"quirax.$$$", "Dat.$$$", "temp.$$$", "temp$$$.dat",
                                    "temp$$$.txt"};

struct PlantedJob {
  Job job;
  std::vector<std::string> uses;  // the temporaries the job creates
};

void PrintTo(const PlantedJob& p, std::ostream* os) { *os << p.job.name; }

std::vector<PlantedJob> Jobs() {
  using robust::Articles;
  std::vector<Article> incoming = Articles(300, 1, 2000);  // a body beyond one block
  for (const Article& a : Articles(310, 2)) incoming.push_back(a);
  return {
      {{"ReaderKill", true, {"K", "2"}, 5, Articles(1, 3), {}, {}, 2}, {"Dat.$$$", "temp.$$$"}},
      {{"ServerKillThenPromote", false, {"K", "1"}, 3, Articles(1, 3), Articles(10, 3), {}, 1},
       {"Dat.$$$", "temp.$$$", "temp$$$.dat", "temp$$$.txt"}},
      {{"BatchJob", false, {}, 3, Articles(1, 1), Articles(10, 4), incoming},
       {"temp$$$.dat", "temp$$$.txt", "quirax.$$$"}},
  };
}

const std::string kVictimBytes = "a file of someone else's that no run may touch\n";

// What a path holds, readably.
std::string Look(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISDIR(st.st_mode)) return "directory";
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return "file of user " + std::to_string(st.st_uid) + ": " + Hex(bytes.str());
}

struct Kind {
  std::string name;
  // Lays out the victim (a path outside the work directory), as root.
  std::function<bool(const std::string& victim)> prepare;
  // Plants the entry `at` for the victim, as the planting user.
  std::function<bool(const std::string& at, const std::string& victim)> plant;
};

// Root's file; the planting user may link to it (a hard link needs read
// and write access to it where links are protected).
bool WriteVictim(const std::string& victim) {
  FILE* f = fopen(victim.c_str(), "wb");
  if (f == nullptr) return false;
  fwrite(kVictimBytes.data(), 1, kVictimBytes.size(), f);
  return fclose(f) == 0 && chmod(victim.c_str(), 0666) == 0;
}

bool Symlink(const std::string& at, const std::string& v) { return symlink(v.c_str(), at.c_str()) == 0; }

std::vector<Kind> Kinds() {
  auto nothing = [](const std::string&) { return true; };
  auto fifo = [](const std::string& v) { return mkfifo(v.c_str(), 0666) == 0; };
  return {
      {"symbolic link to a file", WriteVictim, Symlink},
      {"dangling symbolic link", nothing, Symlink},
      {"hard link", WriteVictim,
       [](const std::string& at, const std::string& v) { return link(v.c_str(), at.c_str()) == 0; }},
      {"FIFO", nothing, [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0666) == 0; }},
      {"symbolic link to a FIFO", fifo, Symlink},
  };
}

// Plants the kind under every temporary's name, as the given user (root
// for 0): a forked child that has taken the user's ids does it. Gives the
// victims' states before the run.
std::map<std::string, std::string> Plant(const Drive& drive, const Kind& kind, uid_t user) {
  std::map<std::string, std::string> victims;
  auto victim_of = [&](const char* name) { return drive.root() + "/../victim " + name; };
  for (const char* name : kTemporaries) EXPECT_TRUE(kind.prepare(victim_of(name))) << name;
  pid_t child = fork();
  if (child == 0) {
    if (user != 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(3);
    bool ok = true;
    for (const char* name : kTemporaries)
      ok = kind.plant(drive.work() + "/" + name, victim_of(name)) && ok;
    _exit(ok ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting failed";
  for (const char* name : kTemporaries) victims[victim_of(name)] = Look(victim_of(name));
  return victims;
}

std::map<std::string, std::string> VictimsNow(const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> now;
  for (auto& [path, state] : before) now[path] = Look(path);
  return now;
}

// The run's own time bound: a FIFO that the run opened would hang it.
RunResult RunReal(const Job& job, const Drive& drive) {
  robust::RunSetup setup;
  RunResult r = robust::Finish(
      robust::Start(job.reader ? kVestril : kQuirax, job.args, drive, setup), 30);
  return r;
}

class PlantedTemporaries : public ::testing::TestWithParam<PlantedJob> {};

TEST_P(PlantedTemporaries, TouchNoTargetHangNothingAndTheJobIsDone) {
  const PlantedJob& p = GetParam();
  std::map<std::string, std::string> reference;
  {
    Drive drive;
    p.job.Build(drive);
    ASSERT_EQ(RunReal(p.job, drive).status, 0);
    reference = robust::StoreSnapshot(drive);
  }
  for (const Kind& kind : Kinds()) {
    // By root itself, and by another user in a shared directory (sticky,
    // writable by all, as /tmp is).
    for (uid_t user : {uid_t(0), uid_t(65534)}) {
      SCOPED_TRACE(kind.name + (user == 0 ? "" : " planted by another user"));
      Drive drive;
      p.job.Build(drive);
      if (user != 0) {
        ASSERT_EQ(chmod((drive.root() + "/..").c_str(), 0755), 0);
        ASSERT_EQ(chmod(drive.work().c_str(), 01777), 0);
      }
      const auto victims = Plant(drive, kind, user);
      RunResult r = RunReal(p.job, drive);
      ASSERT_NE(r.status, 1000 + SIGKILL) << "the run hung";
      EXPECT_EQ(r.status, 0) << Hex(r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0));
      EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
          << robust::Difference(robust::StoreSnapshot(drive), reference);
      EXPECT_EQ(VictimsNow(victims), victims);
      // Each temporary the job used is gone with what stood in its place;
      // the others are as planted.
      std::vector<std::string> left;
      for (const char* name : kTemporaries) {
        bool used = false;
        for (const std::string& u : p.uses) used = used || u == name;
        if (!used) left.push_back(name);
      }
      std::sort(left.begin(), left.end());
      EXPECT_EQ(drive.WorkFiles(), left);
    }
  }
}

// A run as an ordinary user may not remove what another user planted in a
// shared directory: it stops with 5 before it has written anything, and
// the planted entries and their targets stay as they were.
TEST(PlantedTemporaries, ARunThatMayNotRemoveThePlantedEntryStopsWith5) {
  const PlantedJob p = Jobs()[1];  // the server's kill
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    Drive drive;
    p.job.Build(drive);
    // The store is the ordinary user's; the shared directory root's.
    ASSERT_EQ(chmod((drive.root() + "/..").c_str(), 0755), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.root()))
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(drive.root().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(drive.work().c_str(), 01777), 0);
    const auto victims = Plant(drive, kind, 0);
    const auto before = robust::StoreSnapshot(drive);
    RunOptions options;
    options.input_is_null = true;
    options.timeout_seconds = 30;
    RunResult r = RunEntry(QuiraxMain, p.job.args, drive, options, [] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(249);
    });
    EXPECT_EQ(r.status, 5) << Hex(r.out);
    EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
    EXPECT_TRUE(robust::StoreSnapshot(drive) == before);
    EXPECT_EQ(VictimsNow(victims), victims);
    std::vector<std::string> all(std::begin(kTemporaries), std::end(kTemporaries));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(drive.WorkFiles(), all);
  }
}

// ---------------------------------------------------------------------------
// A failed run removes the temporaries it created. When the failure falls
// between the two renames of a change, the one temporary left is the
// partner that the checker's repair moves into the store.

struct Failure {
  const char* label;
  HostCall call;
  int error;
};

TEST_P(PlantedTemporaries, AFailedRunLeavesNoTemporary) {
  const PlantedJob& p = GetParam();
  const Failure failures[] = {{"write", HostCall::kWrite, ENOSPC},
                              {"pwrite", HostCall::kPwrite, ENOSPC},
                              {"fsync", HostCall::kFsync, EIO},
                              {"rename", HostCall::kRename, EIO},
                              {"ftruncate", HostCall::kFtruncate, EIO}};
  int failed_runs = 0;
  for (const Failure& failure : failures) {
    for (int nth = 1; nth < 200; ++nth) {
      const std::string where = std::string(failure.label) + " #" + std::to_string(nth);
      Drive drive;
      p.job.Build(drive);
      const std::string marker = drive.root() + "/../fired";
      FaultPlan plan;
      plan.call = failure.call;
      plan.nth = nth;
      plan.error = failure.error;
      plan.marker = marker;
      RunOptions options;
      options.input_is_null = true;
      RunResult r = RunEntry(p.job.reader ? VestrilMain : QuiraxMain, p.job.args, drive, options,
                             [plan] { InstallFault(plan); });
      if (!drive.Exists("/../fired")) break;
      if (r.status == 0) continue;
      ++failed_runs;
      StoreCheckResult check = robust::CheckDrive(drive);
      if (check.unpaired) {
        EXPECT_EQ(drive.WorkFiles().size(), 1u) << where << "\n" << check.report;
        EXPECT_TRUE(robust::RepairUnpaired(drive)) << where << "\n" << check.report;
      }
      EXPECT_TRUE(drive.WorkFiles().empty()) << where;
    }
  }
  EXPECT_GT(failed_runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PlantedTemporaries, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<PlantedJob>& info) {
                           return info.param.job.name;
                         });

}  // namespace
