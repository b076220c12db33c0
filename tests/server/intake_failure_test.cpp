// An intake whose filing fails part way: both store files go back, the run
// stops with the error, and the next run completes the intake.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"
#include "tests/support/faults.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

FaultPlan Fault(HostCall call, int nth, int error, bool short_writes = false) {
  FaultPlan plan;
  // Short writes from the nth call on, until the last byte fails.
  plan.short_write = plan.from_then_on = short_writes;
  plan.call = call;
  plan.nth = nth;
  plan.error = error;
  return plan;
}

// ---------------------------------------------------------------------------
// A filing that fails part way: both store files go back to their sizes
// before the filing (a trailing 26 that the append removed stays removed),
// a store file the run created goes, and the run stops with the error.

struct FailCase {
  const char* name;
  HostCall call;
  int nth;
  int error;
  int status;
  bool appended;  // the failure came after the append had begun
  bool short_writes = false;
};

class IntakeFailedFiling : public IntakeTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(IntakeFailedFiling, CutsBothFilesBackAndStopsWithTheError) {
  const FailCase& c = GetParam();
  drive_.Configure(10, false);
  Article empty_last = kOld1;
  empty_last.body = "\x1A";
  Newspaper({kOld2, empty_last});
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run([&c] { InstallFault(Fault(c.call, c.nth, c.error, c.short_writes)); });
  EXPECT_EQ(r.status, c.status);
  const std::string fatal = "Runtime error " + std::to_string(c.status) + " at ";
  const size_t at = r.out.find(fatal);
  ASSERT_NE(at, std::string::npos) << Hex(r.out);
  EXPECT_EQ(Hex(r.out.substr(0, at)),
            Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  EXPECT_EQ(r.out.size(), at + fatal.size() + 9 + 3) << Hex(r.out);  // XXXX:XXXX. CR LF
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld2, kOld1})));
  // A trailing 26 that the append removed stays removed.
  Article cut = kOld1;
  cut.body = c.appended ? "" : "\x1A";
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld2, cut})));
  EXPECT_EQ(drive_.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "NEWS.DT1",
                                                           "NEWS.NEW", "NEWS.TX1"}));
}

// A body that the 64 KiB block holds is filed from memory, so the only
// pwrite of these intakes is the records'; the text is written by write.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeFailedFiling,
    ::testing::Values(FailCase{"TextWriteDiskFull", HostCall::kWrite, 1, ENOSPC, 101, true},
                      FailCase{"TextWriteIoError", HostCall::kWrite, 1, EIO, 160, true},
                      FailCase{"TextWrittenInPartThenDiskFull", HostCall::kWrite, 1, ENOSPC, 101,
                               true, true},
                      FailCase{"RecordWriteDiskFull", HostCall::kPwrite, 1, ENOSPC, 101, true},
                      FailCase{"RecordWriteReadOnlyFs", HostCall::kPwrite, 1, EROFS, 150, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, AFailedFilingIntoNewStoreFilesLeavesNoStoreFiles) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
}

// A body longer than the block goes through quirax.$$$; a failed write
// there stops the run before the article is filed, and the next run files
// it whole.
TEST_F(IntakeTest, ALongBodyThatCannotBeWrittenAsideIsNotFiled) {
  drive_.Configure(10, false);
  std::string body;
  for (int i = 0; body.size() < 200000; ++i) body += "Line " + std::to_string(i) + " of a long report\r\n";
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Long", "261221", body));
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));

  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper({Filed("N0USR ", "261221", "Long", body)});
  ExpectConsumed();
}

// One undo rule for a stopped intake: whether it stops by itself (a full
// disk) or is killed at the same write and healed by the next run, the store
// ends as the intake found it, with NEWS.NEW whole and no note or lock left;
// the next batch job then files everything once. Each write of the
// failing file counts (the first commit of a long intake is its first).
std::string failing_file;
int failing_write = 0;  // which write into it fails
bool kill_instead = false;
int failing_fd = -1;
int writes_seen = 0;
int OpenWatching(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  std::string p(path);
  if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY && p.size() >= failing_file.size() &&
      p.compare(p.size() - failing_file.size(), failing_file.size(), failing_file) == 0) {
    failing_fd = fd;
    writes_seen = 0;
  } else if (fd == failing_fd) {
    failing_fd = -1;
  }
  return fd;
}
bool Fails(int fd) {
  if (fd != failing_fd || ++writes_seen != failing_write) return false;
  if (kill_instead) raise(SIGKILL);
  errno = ENOSPC;
  return true;
}
ssize_t WriteFailing(int fd, const void* bytes, size_t count) {
  return Fails(fd) ? -1 : real_host.write(fd, bytes, count);
}
ssize_t PwriteFailing(int fd, const void* bytes, size_t count, off_t at) {
  return Fails(fd) ? -1 : real_host.pwrite(fd, bytes, count, at);
}

TEST_F(IntakeTest, AStoppedIntakeLeavesTheStoreAsItFoundIt) {
  struct Case {
    const char* name;
    int room;
    const char* file;
    int nth;
  } cases[] = {
      {"the newspaper's text, after a first commit", 100, "/NEWS.TX1", 2},
      {"the waiting list's text, the newspaper filled", 3, "/NEWS.TX2", 1},
  };
  const std::string body = std::string(2000, 'x') + "\r\n";
  std::string incoming;
  std::vector<Article> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string title = "Part " + std::to_string(i);
    incoming += IncomingMessage("N0USR", title, "261221", body);
    expected.push_back(Filed("N0USR ", "261221", title, body));
  }
  for (const Case& c : cases) {
    for (bool kill : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (kill ? ", killed and healed" : ", stopped"));
      Drive drive;
      drive.Configure(c.room, false);
      WriteNewspaper(drive, {expected[59]});
      drive.Write("NEWS.NEW", incoming);
      const std::vector<std::string> before = drive.Snapshot();
      failing_file = c.file;
      failing_write = c.nth;
      kill_instead = kill;
      RunResult r = RunEntry(QuiraxMain, {}, drive, {}, [] {
        failing_fd = -1;
        host.open = OpenWatching;
        host.write = WriteFailing;
        host.pwrite = PwriteFailing;
      });
      ASSERT_EQ(r.status, kill ? 1000 + SIGKILL : 101) << Hex(r.out);
      if (kill) {
        ASSERT_TRUE(drive.Exists("NEWS.JNL"));
        ASSERT_EQ(RunProgram(kVestril, {"L"}, drive).status, 0);
      }
      EXPECT_EQ(drive.Snapshot(), before);
      // A killed run leaves its body temporary, which the next intake
      // makes afresh.
      if (!kill) {
        EXPECT_TRUE(drive.WorkFiles().empty());
      }

      r = RunProgram(kQuirax, {}, drive);
      EXPECT_EQ(r.status, 0);
      EXPECT_FALSE(drive.Exists("NEWS.NEW"));
      const size_t in_newspaper = size_t(c.room);
      EXPECT_EQ(drive.Read("NEWS.DT1").size() / kRecordSize,
                std::min(in_newspaper, expected.size()));
      EXPECT_EQ(drive.Read("NEWS.DT1").size() / kRecordSize +
                    drive.Read("NEWS.DT2").size() / kRecordSize,
                expected.size());
    }
  }
}

}  // namespace
