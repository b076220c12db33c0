// The read marks when a call of the host fails: each file call of the PG
// program's marks goes through the seam, so a test makes it fail where a
// disk would. The old marks stay, nothing is left beside them, and the
// sysop gets one line with the path and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board/pg_marks.h"
#include "store/read_marks.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

const std::vector<uint64_t> kNewspaper = {0x1111, 0x2222, 0x3333};

// program NAME MARK: adds the mark (one of kNewspaper) to the user's marks.
int SaveEntry(int argc, char** argv) {
  if (argc != 3) return 9;
  return SaveMark(argv[1], kNewspaper, std::strtoull(argv[2], nullptr, 16)) ? 0 : 1;
}

// program NAME: clears the user's marks; 2 when they had some.
int ForgetEntry(int argc, char** argv) {
  if (argc != 2) return 9;
  bool had_marks = false;
  if (!ForgetMarks(argv[1], had_marks)) return 1;
  return had_marks ? 2 : 0;
}

FaultPlan Plan(HostCall call, const std::string& file, int error) {
  FaultPlan plan;
  plan.call = call;
  plan.file = file;
  plan.error = error;
  return plan;
}

class PgMarksSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.Configure(3, false);
    RunResult first = RunEntry(SaveEntry, {"N0USR", "1111"}, drive);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(drive.Read("MARKS/N0USR"), MarksBytes({0x1111}));
  }
  // The sysop's one line: "vestril-pg: PATH: REASON (errno N)".
  std::string Told(const std::string& name, int error) const {
    return "vestril-pg: " + drive.PathOf(name) + ": " + strerror(error) + " (errno " +
           std::to_string(error) + ")\n";
  }
  Drive drive;
};

struct SaveFault {
  const char* name;
  HostCall call;
  const char* file;  // the file the failing call is on
  int error;
  const char* told;  // the path of the sysop's line
};

TEST_F(PgMarksSeam, AFailedSaveKeepsTheOldMarksAndTellsTheSysopOnce) {
  const SaveFault faults[] = {
      {"lock", HostCall::kFlock, "MARKS", EIO, "MARKS"},
      {"temporary made", HostCall::kOpenat, "N0USR.TMP", ENOSPC, "MARKS/N0USR.TMP"},
      {"temporary written", HostCall::kWrite, "N0USR.TMP", ENOSPC, "MARKS/N0USR.TMP"},
      {"temporary synced", HostCall::kFsync, "N0USR.TMP", EIO, "MARKS/N0USR.TMP"},
      // The reason of the failing call, not the one the removal of a
      // temporary that was not there left behind.
      {"temporary closed", HostCall::kClose, "N0USR.TMP", EIO, "MARKS/N0USR.TMP"},
      {"renamed over the file", HostCall::kRenameat, "N0USR", EIO, "MARKS/N0USR.TMP"},
  };
  for (const SaveFault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const FaultPlan plan = Plan(fault.call, fault.file, fault.error);
    RunResult r = RunEntry(SaveEntry, {"N0USR", "2222"}, drive, {}, [&plan] { InstallFault(plan); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Told(fault.told, fault.error));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(drive.Read("MARKS/N0USR"), MarksBytes({0x1111}));
    EXPECT_FALSE(drive.Exists("MARKS/N0USR.TMP"));
  }
  // The next save, nothing failing, keeps both.
  RunResult r = RunEntry(SaveEntry, {"N0USR", "2222"}, drive);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drive.Read("MARKS/N0USR"), MarksBytes({0x1111, 0x2222}));
}

TEST_F(PgMarksSeam, AMarksDirectoryThatCannotBeMadeKeepsNoMarks) {
  drive.Remove("MARKS/N0USR");
  ASSERT_EQ(rmdir(drive.PathOf("MARKS").c_str()), 0);
  const FaultPlan plan = Plan(HostCall::kMkdir, "MARKS", EACCES);
  RunResult r = RunEntry(SaveEntry, {"N0USR", "2222"}, drive, {}, [&plan] { InstallFault(plan); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Told("MARKS", EACCES));
  EXPECT_FALSE(drive.Exists("MARKS"));
}

TEST_F(PgMarksSeam, AFailedClearKeepsTheMarksAndTellsTheSysop) {
  const FaultPlan plan = Plan(HostCall::kUnlinkat, "N0USR", EIO);
  RunResult r = RunEntry(ForgetEntry, {"N0USR"}, drive, {}, [&plan] { InstallFault(plan); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Told("MARKS/N0USR", EIO));
  EXPECT_EQ(drive.Read("MARKS/N0USR"), MarksBytes({0x1111}));
  r = RunEntry(ForgetEntry, {"N0USR"}, drive);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_FALSE(drive.Exists("MARKS/N0USR"));
}

}  // namespace
