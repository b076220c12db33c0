// Hostile store directories: whoever can write the store directory plants
// symbolic links (to a file outside, or dangling), hard links, directories
// and FIFOs under the names the programs make there (the recovery's
// NEWSTEXT.$$$, the set-aside NEWSJNL.BAD and NEWS.BAD) and the names they
// open (the store's files, NEWS.NEW, the settings, the note under either of
// its names, the board's lock), as root. No run touches a file outside the store, none
// hangs (a FIFO is refused with its line on standard error, never opened
// to block), and no article is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"
#include "tests/support/kill_points.h"

namespace {

using robust::Articles;
using robust::Job;

const std::string kVictimBytes = "a file outside the store that no run may touch\r\n";

struct Kind {
  const char* name;
  // Plants the entry `at`; `victim` is a file outside the store.
  std::function<bool(const std::string& at, const std::string& victim)> plant;
  bool removable;  // a run may remove it and make the file in its place
};

std::vector<Kind> Kinds() {
  return {
      {"symbolic link to a file outside",
       [](const std::string& at, const std::string& v) { return symlink(v.c_str(), at.c_str()) == 0; },
       true},
      {"dangling symbolic link",
       [](const std::string& at, const std::string& v) {
         return symlink((v + ".nothing").c_str(), at.c_str()) == 0;
       },
       true},
      {"hard link to a file outside",
       [](const std::string& at, const std::string& v) { return link(v.c_str(), at.c_str()) == 0; },
       true},
      {"FIFO", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0666) == 0; },
       true},
      {"directory",
       [](const std::string& at, const std::string&) { return mkdir(at.c_str(), 0755) == 0; },
       false},
  };
}

struct Outside {
  std::string victim;
  explicit Outside(const Drive& drive) : victim(drive.root() + "/../victim") {
    FILE* f = fopen(victim.c_str(), "wb");
    fwrite(kVictimBytes.data(), 1, kVictimBytes.size(), f);
    fclose(f);
  }
  bool Untouched() const {
    struct stat st;
    return ReadHostPath(victim) == kVictimBytes && lstat((victim + ".nothing").c_str(), &st) != 0;
  }
};

// The store directory's files with their bytes; an entry that is no
// regular file by its kind, never opened (a FIFO would hang the test).
std::vector<std::string> Snapshot(const Drive& drive) {
  std::vector<std::string> all;
  for (const std::string& name : drive.StoreFiles()) {
    struct stat st;
    if (lstat(drive.PathOf(name).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode))
      all.push_back(name + "=" + Hex(drive.Read(name)));
    else
      all.push_back(name + (S_ISDIR(st.st_mode) ? " directory" : " no file"));
  }
  return all;
}

// A run with a time bound: one that blocked on a FIFO is killed (1009).
RunResult Bounded(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                  const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  options.timeout_seconds = 20;
  return RunEntry(entry, args, drive, options, prepare);
}

// The names the programs make in the store directory, each with the job
// that makes it.
struct Made {
  const char* name;
  const char* job;
  std::function<void(const Drive&)> set_up;  // the store before the job
  ProgramEntry entry;
  std::vector<std::string> args;
};

std::vector<Made> MadeNames() {
  const Job deletion{"", true, {"K", "2"}, 10, Articles(1, 4), {}, {}, 2};
  return {
      {"NEWS.BAD", "the intake of a malformed NEWS.NEW", [](const Drive& d) {
         d.Configure(10, false);
         d.Write("NEWS.NEW", "no message at all\r\n/EX\r\n");
       }, QuiraxMain, {}},
      {"NEWSTEXT.$$$", "the recovery of a deletion killed between its renames",
       [deletion](const Drive& d) {
         deletion.Build(d);
         kill_points::after_rename = "Dat.$$$";
         RunResult r = Bounded(VestrilMain, deletion.args, d,
                               [] { host.rename = kill_points::RenameThenDie; });
         ASSERT_EQ(r.status, 1000 + SIGKILL);
         // Started in another directory, the killed run's temp.$$$ is not at hand.
         for (const std::string& name : d.WorkFiles()) d.Remove("work/" + name);
       }, VestrilMain, {"L"}},
      {"NEWSJNL.BAD", "the set-aside of a note the files contradict", [](const Drive& d) {
         Job{"", false, {}, 10, Articles(1, 3), {}, {}}.Build(d);
         // A note that is no file: a link, set aside and never followed.
         ASSERT_EQ(symlink("nowhere", d.PathOf("NEWS.JNL").c_str()), 0);
       }, VestrilMain, {"L"}},
  };
}

TEST(PlantedStore, ANameMadeInTheStoreIsNeverFollowed) {
  for (const Made& made : MadeNames()) {
    // The reference: the job on a clean store.
    std::vector<std::string> reference;
    {
      Drive drive;
      made.set_up(drive);
      ASSERT_EQ(Bounded(made.entry, made.args, drive).status, 0) << made.job;
      reference = Snapshot(drive);
    }
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(std::string(made.name) + " as a " + kind.name + ", " + made.job);
      Drive drive;
      made.set_up(drive);
      Outside outside(drive);
      ASSERT_TRUE(kind.plant(drive.PathOf(made.name), outside.victim));
      RunResult r = Bounded(made.entry, made.args, drive);
      ASSERT_NE(r.status, 1000 + SIGKILL) << "the run hung";
      EXPECT_TRUE(outside.Untouched());
      if (kind.removable) {
        EXPECT_EQ(r.status, 0) << Hex(r.out) << r.err;
        EXPECT_EQ(Snapshot(drive), reference);
      } else {
        // A directory cannot go: the run stops with 5 and its line, before
        // it changes anything; once the sysop removes the directory, the
        // next run does the job and the store is sound.
        EXPECT_EQ(r.status == 0 || r.status == 5, true) << r.status << Hex(r.out);
        if (r.status == 5) {
          EXPECT_NE(r.err.find(drive.store()), std::string::npos) << r.err;
        }
        ASSERT_EQ(rmdir(drive.PathOf(made.name).c_str()), 0);
        EXPECT_EQ(Bounded(made.entry, made.args, drive).status, 0);
        EXPECT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
      }
    }
  }
}

// FIFOs, and links to them, at the names the programs open: every command
// and the checker end at once. A run that must open the file stops with
// error 5 and a line naming it ("not a regular file"); one that first asks
// whether the file is there (NEWS.NEW, the settings, the help) finds none,
// as designed for a name that holds no file; a note that is no file is set
// aside and the run goes on.
TEST(PlantedStore, AFifoAtANameTheProgramsOpenIsRefusedNotOpened) {
  struct Opened {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
    int status;  // 5, or 0 where the run finds no file there
  } cases[] = {
      {"NEWS.JNL", QuiraxMain, {}, 0},        {"NEWS.JNL", VestrilMain, {"L"}, 0},
      {"NEWSJNL.FLD", QuiraxMain, {}, 0},     {"NEWSJNL.FLD", VestrilMain, {"L"}, 0},
      {"NEWS.NEW", QuiraxMain, {}, 0},        {"CallSign.NOT", QuiraxMain, {}, 0},
      {"NEWS.CFG", QuiraxMain, {}, 0},        {"NEWS.DT1", QuiraxMain, {}, 5},
      {"NEWS.DT1", VestrilMain, {"L"}, 0},    {"NEWS.TX1", VestrilMain, {"R", "1"}, 5},
      {"NEWS.DT2", QuiraxMain, {}, 5},        {"NEWS.TX2", QuiraxMain, {}, 5},
      {"NEWS.LCK", QuiraxMain, {}, 0},        {"QUIRAX.HLP", QuiraxMain, {"?"}, 0},
  };
  for (bool through_link : {false, true}) {
    for (const Opened& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (through_link ? " a link to a FIFO" : " a FIFO") +
                   " for " + (c.entry == QuiraxMain ? "quirax" : "vestril") +
                   (c.args.empty() ? "" : " " + c.args[0]));
      Drive drive;
      Job{"", false, {}, 2, Articles(1, 2), Articles(10, 2), Articles(20, 2)}.Build(drive);
      drive.Write("QUIRAX.HLP", "help\r\n");
      drive.Remove(c.name);
      const std::string fifo = through_link ? drive.root() + "/../fifo" : drive.PathOf(c.name);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      if (through_link) {
        ASSERT_EQ(symlink(fifo.c_str(), drive.PathOf(c.name).c_str()), 0);
      }
      RunResult r = Bounded(c.entry, c.args, drive);
      ASSERT_NE(r.status, 1000 + SIGKILL) << "the run hung";
      EXPECT_EQ(r.status, c.status) << Hex(r.out) << r.err;
      if (c.status == 5) {
        // Read, the FIFO is no regular file; written, the link is not followed.
        const std::string path = drive.store() + "/" + c.name + ": ";
        EXPECT_TRUE(r.err.find(path + "not a regular file") != std::string::npos ||
                    r.err.find(path + "a symbolic link, which no write follows") !=
                        std::string::npos)
            << r.err;
      }
      // The checker, too, ends at once.
      RunResult check = robust::Finish(robust::Start(robust::CheckerPath(), {}, drive), 20);
      EXPECT_NE(check.status, 1000 + SIGKILL) << "the checker hung";
    }
  }
}

// A link at a store file that a run writes: the write never follows it.
TEST(PlantedStore, AStoreFileALinkLeadsOutOfIsNeverWritten) {
  for (const char* name : {"NEWS.TX1", "NEWS.DT1"}) {
    SCOPED_TRACE(name);
    Drive drive;
    Job{"", false, {}, 10, Articles(1, 2), {}, Articles(20, 2)}.Build(drive);
    Outside outside(drive);
    drive.Remove(name);
    ASSERT_EQ(symlink(outside.victim.c_str(), drive.PathOf(name).c_str()), 0);
    RunResult r = Bounded(QuiraxMain, {}, drive);
    EXPECT_EQ(r.status, 5) << Hex(r.out);
    EXPECT_NE(r.err.find(drive.store() + "/" + name + ": a symbolic link, which no write follows"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(outside.Untouched());
    EXPECT_TRUE(drive.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
  }
}

}  // namespace
