// A run heals under the lock its own work takes, each time it takes it: a
// change that another run was killed in while this one waited (at its
// number prompt, or for the lock itself) is finished or undone before this
// run's own work, and never overwritten by this run's note. The two
// sequences are ordered by what the runs signal (the prompt on standard
// output, the lock wait through the seam), never by sleeping, and the kill
// falls at a chosen system call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>
#include <string>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"
#include "tests/support/lock_wait.h"

namespace {

using robust::Articles;
using robust::Job;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The kill of the first run, at a chosen system call (in its child).
std::string kill_at_unlink;  // the path's end whose unlink kills
bool kill_after_unlink = false;
int UnlinkThenDie(const char* path) {
  const bool watched = EndsWith(path, kill_at_unlink);
  if (watched && !kill_after_unlink) raise(SIGKILL);
  int result = real_host.unlink(path);
  if (watched) raise(SIGKILL);
  return result;
}

// Every article of the job's stores and NEWS.NEW stands once, but those the
// runs deleted; no note, no lock, nothing stray.
void ExpectEveryArticleOnce(const Drive& drive, const Job& job, size_t deleted) {
  std::set<std::string> all;
  for (const Article& a : job.newspaper) all.insert(robust::FromArticle(a).key());
  for (const Article& a : job.waiting) all.insert(robust::FromArticle(a).key());
  for (const Article& a : job.incoming) all.insert(robust::FromArticle(a).key());
  std::multiset<std::string> held;
  for (const robust::Held& h : robust::Inventory(drive)) {
    EXPECT_TRUE(all.count(h.key())) << h.key();
    held.insert(h.key());
  }
  for (const std::string& key : held) EXPECT_EQ(held.count(key), 1u) << key << " twice";
  EXPECT_EQ(held.size() + deleted, all.size());
  StoreCheckResult check = robust::CheckDrive(drive);
  EXPECT_TRUE(check.sound()) << check.report;
  for (const char* left : {"NEWS.JNL", "NEWS.LCK", "NEWSLOCK.$$$", "NEWSJNL.BAD", "NEWS.NEW"})
    EXPECT_FALSE(drive.Exists(left)) << left;
}

// vestril K waits at its number prompt; meanwhile quirax K 1 deletes and
// promotes into the freed place, and is killed at the promotion's unlink
// of NEWS.DT2 (before it: the article stands in both stores; after it: the
// waiting text is still to go). The user then types the number: the reader
// heals the promotion first, then deletes.
TEST(HealUnderLock, AReaderAtItsPromptHealsWhatWasKilledMeanwhile) {
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "killed after the unlink" : "killed at the unlink");
    Job job{"Prompt", false, {"K", "1"}, 3, Articles(1, 3), Articles(10, 1), {}, 1};
    Drive drive;
    job.Build(drive);
    lock_wait::LiveRun reader = lock_wait::StartEntry(VestrilMain, {"K"}, drive);
    ASSERT_TRUE(lock_wait::AwaitOutput(reader, "Specify the number to delete:")) << reader.out;

    RunOptions options;
    options.input_is_null = true;
    kill_at_unlink = "/NEWS.DT2";
    kill_after_unlink = after;
    RunResult killed =
        RunEntry(QuiraxMain, {"K", "1"}, drive, options, [] { host.unlink = UnlinkThenDie; });
    ASSERT_EQ(killed.status, 1000 + SIGKILL) << Hex(killed.out);
    ASSERT_TRUE(drive.Exists("NEWS.JNL"));

    lock_wait::Type(reader, "1\r");
    RunResult read = lock_wait::Finish(reader);
    EXPECT_EQ(read.status, 0) << Hex(read.out) << "\n" << read.err;
    EXPECT_NE(read.out.find("OK deleting message 1"), std::string::npos) << Hex(read.out);
    EXPECT_EQ(read.err, "");
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    ExpectEveryArticleOnce(drive, job, 2);
  }
}

// The first run: holds the lock, waits for the second to begin its wait
// before it writes its note, then is killed at its first write into the
// newspaper's index (the text of its filings written, no record of them).
std::string first_holds, second_waits;
int index_fd = -1;
int OpenWaitingForTheSecond(const char* path, int flags, mode_t mode) {
  if (EndsWith(path, "/NEWS.JNL") && (flags & O_CREAT) != 0) {
    int made = open(first_holds.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    lock_wait::AwaitSignal(second_waits);
  }
  int fd = real_host.open(path, flags, mode);
  if (EndsWith(path, "/NEWS.DT1") && (flags & O_ACCMODE) != O_RDONLY)
    index_fd = fd;
  else if (fd == index_fd)
    index_fd = -1;  // closed since, its number taken by another file
  return fd;
}
ssize_t WriteDying(int fd, const void* bytes, size_t count) {
  if (fd == index_fd) raise(SIGKILL);
  return real_host.write(fd, bytes, count);
}
ssize_t PwriteDying(int fd, const void* bytes, size_t count, off_t at) {
  if (fd == index_fd) raise(SIGKILL);
  return real_host.pwrite(fd, bytes, count, at);
}

// A batch job is killed in its intake after a second run began to wait for
// the lock; the second run, whatever it is, heals the intake under its own
// lock (a reader trades its shared lock up and back), and its work sees the
// store whole: the next batch job then takes NEWS.NEW in, each article
// once, and no lock of the killed run holds the board off.
TEST(HealUnderLock, ARunWaitingForTheLockHealsTheRunKilledBeforeIt) {
  struct Second {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
  } seconds[] = {
      {"the next batch job", QuiraxMain, {}},
      {"vestril L", VestrilMain, {"L"}},
      {"vestril R 1", VestrilMain, {"R", "1"}},
      {"quirax L", QuiraxMain, {"L"}},
      {"vestril K 2", VestrilMain, {"K", "2"}},
  };
  for (const Second& second : seconds) {
    SCOPED_TRACE(second.name);
    Job job{"Waiting", false, {}, 10, Articles(1, 3), {}, Articles(20, 4)};
    Drive drive;
    job.Build(drive);
    const std::string before = robust::Job::Keys(drive);
    first_holds = drive.root() + "/first-holds";
    second_waits = drive.root() + "/second-waits";
    index_fd = -1;
    lock_wait::LiveRun first = lock_wait::StartEntry(QuiraxMain, {}, drive, [] {
      host.open = OpenWaitingForTheSecond;
      host.write = WriteDying;
      host.pwrite = PwriteDying;
    });
    ASSERT_TRUE(lock_wait::AwaitSignal(first_holds));
    lock_wait::LiveRun waiting = lock_wait::StartEntry(
        second.entry, second.args, drive, [] { lock_wait::SignalLockWait(second_waits); });
    RunResult killed = lock_wait::Finish(first);
    ASSERT_EQ(killed.status, 1000 + SIGKILL) << Hex(killed.out);
    RunResult r = lock_wait::Finish(waiting);
    EXPECT_EQ(r.status, 0) << Hex(r.out) << r.err;
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_FALSE(drive.Exists("NEWS.LCK"));
    if (second.entry == VestrilMain && second.args[0] == "L") {
      // The table lists the newspaper as it stood before the intake.
      EXPECT_NE(r.out.find("Article number 3 of"), std::string::npos) << Hex(r.out);
      EXPECT_EQ(r.out.find("Article number 20 of"), std::string::npos) << Hex(r.out);
    }
    if (second.args.empty()) {
      EXPECT_NE(before, robust::Job::Keys(drive));  // it took the intake in itself
    } else {
      ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    }
    ExpectEveryArticleOnce(drive, job, second.args.size() == 2 && second.args[0] == "K" ? 1 : 0);
  }
}

}  // namespace
