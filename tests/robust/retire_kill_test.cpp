// A retirement killed at any call that changes a file: the batch job runs
// with MaxAge on a full newspaper and a waiting list, and is killed with
// SIGKILL right after its n-th such call, for every n of a whole run. The
// next ordinary run (the real quirax) heals the store from the journal and
// finishes the job: the store is sound, every article that does not expire
// stands exactly once with its body intact, the expired ones are gone, no
// journal is left, and the files are those of a run that nothing stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"

namespace {

using robust::Job;

// Newspaper articles 1, 3 and 6 are long expired, the others stamped in
// 2068; three of the four waiting articles move up into the places freed.
Job RetirementJob() {
  Job job{"Retirement", false, {}, 5, robust::Articles(1, 6, 3), robust::Articles(20, 4, 2), {}};
  for (Article& a : job.newspaper) a.stamp = "681231";
  for (int expired : {0, 2, 5}) job.newspaper[size_t(expired)].stamp = "000101";
  job.settings = "MaxAge=30\r\n";
  job.retired_stamp = "000101";
  return job;
}

// The calls that change a file, counted in the child; the n-th one is the
// last the run makes.
int changes_seen = 0;
int kill_after = 0;  // 0: count only, and tell the count on standard error

void Changed() {
  if (++changes_seen == kill_after) raise(SIGKILL);
}
bool Changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

int CountedOpen(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  if (Changes(flags)) Changed();
  return fd;
}
ssize_t CountedWrite(int fd, const void* bytes, size_t n) {
  ssize_t done = real_host.write(fd, bytes, n);
  if (fd > 2) Changed();
  return done;
}
ssize_t CountedPwrite(int fd, const void* bytes, size_t n, off_t at) {
  ssize_t done = real_host.pwrite(fd, bytes, n, at);
  Changed();
  return done;
}
int CountedFtruncate(int fd, off_t size) {
  int result = real_host.ftruncate(fd, size);
  Changed();
  return result;
}
int CountedFsync(int fd) {
  int result = real_host.fsync(fd);
  Changed();
  return result;
}
int CountedRename(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  Changed();
  return result;
}
int CountedUnlink(const char* path) {
  int result = real_host.unlink(path);
  Changed();
  return result;
}
int CountedLink(const char* from, const char* to) {
  int result = real_host.link(from, to);
  Changed();
  return result;
}
void TellingExit(int status) {
  if (kill_after == 0) fprintf(stderr, "changes %d\n", changes_seen);
  real_host.exit_process(status);
}

RunResult RunKilledAfter(const Job& job, const Drive& drive, int n) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(QuiraxMain, job.args, drive, options, [n] {
    changes_seen = 0;
    kill_after = n;
    host.open = CountedOpen;
    host.write = CountedWrite;
    host.pwrite = CountedPwrite;
    host.ftruncate = CountedFtruncate;
    host.fsync = CountedFsync;
    host.rename = CountedRename;
    host.unlink = CountedUnlink;
    host.link = CountedLink;
    host.exit_process = TellingExit;
  });
}

TEST(RobustRetirementKilled, AtEveryChangeIsHealedByTheNextRun) {
  const Job job = RetirementJob();
  // The run that nothing stops, with the count of its changes.
  Drive clean;
  job.Build(clean);
  RunResult counted = RunKilledAfter(job, clean, 0);
  ASSERT_EQ(counted.status, 0) << Hex(counted.out);
  int changes = 0;
  ASSERT_EQ(sscanf(counted.err.c_str(), "changes %d", &changes), 1) << counted.err;
  ASSERT_GT(changes, 20);
  const auto reference = robust::StoreSnapshot(clean);
  EXPECT_EQ(job.Lost(clean), "");
  for (const Article& a : job.newspaper) {
    const bool expired = a.stamp == job.retired_stamp;
    EXPECT_EQ(clean.Read("NEWS.TX1").find(a.title) == std::string::npos, expired) << a.title;
  }

  int killed = 0;
  for (int n = 1; n < changes; ++n) {
    SCOPED_TRACE("killed after change " + std::to_string(n) + " of " + std::to_string(changes));
    Drive drive;
    job.Build(drive);
    RunResult first = RunKilledAfter(job, drive, n);
    if (first.status == 1000 + SIGKILL) ++killed;
    RunResult next = robust::Spawn(kQuirax, {}, drive);
    EXPECT_EQ(next.status, 0) << Hex(next.out.substr(0, 400));
    StoreCheckResult check = robust::CheckDrive(drive);
    EXPECT_TRUE(check.sound()) << check.report;
    EXPECT_EQ(job.Lost(drive), "");
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
        << robust::Difference(robust::StoreSnapshot(drive), reference);
    if (HasFailure()) break;
  }
  EXPECT_EQ(killed, changes - 1);
}

}  // namespace
