// The store lock and the directory sync fail closed: a run that cannot open
// the store directory for its lock, or whose flock fails for another reason
// than a lock held elsewhere, stops with the mapped error and changes
// nothing; a change whose directory cannot be opened for its sync is not
// reported done. Without a store directory there is nothing to lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/expected.h"
#include "tests/support/fault_tools.h"

namespace {

using ::PrintTo;

// The n-th open of a directory fails with the error; flock fails with its
// own when that is set.
struct DirectoryFault {
  int nth_open = 0;
  int open_error = 0;
  int flock_error = 0;
  int seen = 0;
} directory_fault;

int FailingDirectoryOpen(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && ++directory_fault.seen == directory_fault.nth_open) {
    errno = directory_fault.open_error;
    return -1;
  }
  return real_host.open(path, flags, mode);
}

int FailingFlock(int fd, int operation) {
  if (directory_fault.flock_error != 0) {
    errno = directory_fault.flock_error;
    return -1;
  }
  return real_host.flock(fd, operation);
}

void Install(const DirectoryFault& fault) {
  directory_fault = fault;
  host.open = FailingDirectoryOpen;
  host.flock = FailingFlock;
}

int LockEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  LockDirectory(kStoreDirectory, LockKind::kExclusive);
  SayLine("locked");
  StopProgram(0);
}

struct LockCase {
  std::string name;
  DirectoryFault fault;
  bool no_directory;
  int status;
};

TEST(StoreLock, FailsClosed) {
  const LockCase cases[] = {
      {"taken", {}, false, 0},
      {"no store directory", {}, true, 0},
      {"directory gone since the look", {1, ENOENT, 0}, false, 0},
      {"directory refused (mode 0300)", {1, EACCES, 0}, false, 5},
      {"too many open files", {1, EMFILE, 0}, false, 4},
      {"read fault", {1, EIO, 0}, false, 161},
      {"flock without locks (ENOLCK)", {0, 0, ENOLCK}, false, 162},
      {"flock refused (EINVAL)", {0, 0, EINVAL}, false, 162},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    if (c.no_directory) drive.Remove("/FBB");
    const DirectoryFault fault = c.fault;
    RunResult r = RunEntry(LockEntry, {}, drive, {}, [fault] { Install(fault); });
    EXPECT_EQ(r.status, c.status) << Hex(r.out);
    if (c.status == 0)
      EXPECT_EQ(r.out, "locked\r\n");
    else
      EXPECT_EQ(r.out.substr(0, 14), "Runtime error ") << Hex(r.out);
  }
}

// The programs that change the store stop before they touch it.
TEST(StoreLock, AChangeThatCannotLockChangesNothing) {
  struct Case {
    std::string name;
    bool reader;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"batch job", false, {}}, {"server kill", false, {"K", "1"}}, {"reader kill", true, {"K", "1"}}};
  for (const Case& c : cases) {
    for (const DirectoryFault& fault : {DirectoryFault{1, EACCES, 0}, DirectoryFault{0, 0, ENOLCK}}) {
      SCOPED_TRACE(c.name + " " + std::to_string(fault.open_error + fault.flock_error));
      Drive drive;
      robust::Job job{"Locked", c.reader, c.args, 5, robust::Articles(1, 2), robust::Articles(10, 2),
                      robust::Articles(20, 2)};
      job.Build(drive);
      auto before = robust::StoreSnapshot(drive);
      RunOptions options;
      options.input_is_null = true;
      RunResult r = RunEntry(c.reader ? VestrilMain : QuiraxMain, c.args, drive, options,
                             [fault] { Install(fault); });
      EXPECT_EQ(r.status, fault.open_error != 0 ? 5 : 162) << Hex(r.out);
      EXPECT_TRUE(robust::StoreSnapshot(drive) == before);
      EXPECT_TRUE(drive.WorkFiles().empty());
    }
  }
}

// For a run that is not root the kernel itself refuses a store directory
// it may not read; the listing then stops with 5 instead of reading the
// store unlocked.
TEST(StoreLock, AStoreDirectoryTheRunMayNotReadStopsIt) {
  Drive drive;
  WriteNewspaper(drive, robust::Articles(1, 2));
  ASSERT_EQ(chmod(drive.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod((drive.root() + "/..").c_str(), 0755), 0);
  ASSERT_EQ(chmod(drive.store().c_str(), 0300), 0);
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(VestrilMain, {"L"}, drive, options, [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(249);
  });
  EXPECT_EQ(r.status, 5) << Hex(r.out);
  EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
  chmod(drive.store().c_str(), 0755);
}

// ---------------------------------------------------------------------------
// The directory sync.

int SyncEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SyncDirectory(kNewspaperIndex);
  SayLine("synced");
  StopProgram(0);
}

TEST(DirectorySync, StopsWhenTheDirectoryCannotBeOpened) {
  const LockCase cases[] = {
      {"synced", {}, false, 0},
      {"no store directory", {}, true, 3},
      {"directory refused", {1, EACCES, 0}, false, 5},
      {"too many open files", {1, EMFILE, 0}, false, 4},
      {"write fault", {1, EIO, 0}, false, 160},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    if (c.no_directory) drive.Remove("/FBB");
    const DirectoryFault fault = c.fault;
    RunResult r = RunEntry(SyncEntry, {}, drive, {}, [fault] { Install(fault); });
    EXPECT_EQ(r.status, c.status) << Hex(r.out);
    EXPECT_EQ(r.out.substr(0, c.status == 0 ? 6 : 14), c.status == 0 ? "synced" : "Runtime error ");
  }
}

// A deletion whose renames are done but whose directory cannot be synced
// is not reported done: the run ends with the mapped error.
TEST(DirectorySync, ADeletionThatCannotSyncItsNamesStops) {
  Drive drive;
  drive.Configure(5, false);
  const std::vector<Article> articles = robust::Articles(1, 3);
  WriteNewspaper(drive, articles);
  RunOptions options;
  options.input_is_null = true;
  // The lock opens the directory first, the sync second.
  RunResult r = RunEntry(VestrilMain, {"K", "2"}, drive, options,
                         [] { Install(DirectoryFault{2, EACCES, 0}); });
  EXPECT_EQ(r.status, 5) << Hex(r.out);
  EXPECT_NE(r.out.find("OK deleting message 2"), std::string::npos) << Hex(r.out);
  EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
  EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes({articles[0], articles[2]}));
  EXPECT_EQ(drive.Read("NEWS.TX1"), TextBytes({articles[0], articles[2]}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

}  // namespace
