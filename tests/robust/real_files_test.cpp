// Real faults: read-only files and directories and a missing store
// directory stop the programs before harm.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <string>

#include "tests/robust/real_fixture.h"

namespace {

using namespace real_test;

// ---------------------------------------------------------------------------
// Read-only files: the layer's read-only attribute (no write bit), which
// holds for root too.

struct ReadOnlyCase {
  // Store file that loses its write bits before the run.
  const char* file;
  int job;         // index into Jobs()
  int status;      // what the run must end with
  bool unchanged;  // the refusal comes before any change
};

// Each case gets a fresh drive: the job is run once against the fault, then the write bit is given
// back and the job is completed, to compare the store with that of an undisturbed run.
TEST(RobustRealFaults, ReadOnlyFilesStopBeforeHarm) {
  // Indexes 0 to 3 are Intake, Kill, Promotion and KillThenPromote. The first row thus runs Intake
  // with NEWS.TX1 read-only and wants exit 5, without demanding an untouched store. The last two
  // rows expect success, and there the unchanged flag is not looked at.
  const ReadOnlyCase cases[] = {
      {"NEWS.TX1", 0, 5, false}, {"NEWS.DT1", 0, 5, true},     {"NEWS.TX2", 0, 5, false},
      {"NEWS.DT1", 1, 5, true},  {"NEWS.TX1", 1, 5, true},     {"NEWS.DT2", 2, 5, true},
      {"NEWS.TX2", 2, 5, true},  {"NEWS.TX1", 2, 5, true},     {"NEWS.DT1", 3, 5, true},
      {"NEWS.DT2", 3, 5, false}, {"CallSign.NOT", 0, 0, false}, {"NEWS.CFG", 2, 0, false},
  };
  std::vector<Job> jobs = Jobs();
  int tried = 0;
  for (const ReadOnlyCase& c : cases) {
    const Job& job = jobs[size_t(c.job)];
    std::map<std::string, std::string> reference = Reference(job);
    Drive drive;
    job.Build(drive);
    // The waiting list of the intake job is made to exist for its case.
    if (std::string(c.file) == "NEWS.TX2" && job.waiting.empty()) {
      WriteWaitingList(drive, robust::Articles(90, 1));
      // The reference run had no article 90 waiting, so its end state cannot match this drive.
      // From here on an empty map marks this case: the loss check is told of the extra article,
      // and the final comparison is left out.
      reference.clear();
    }
    std::string context = job.name + " with a read-only " + c.file;
    // Taken after the waiting list is added, so that article 90 counts as part of the starting
    // state.
    auto before = robust::StoreSnapshot(drive);
    chmod(drive.PathOf(c.file).c_str(), 0444);
    RunResult r = Spawn(ExeOf(job), job.args, drive);
    ++tried;
    EXPECT_EQ(r.status, c.status) << context << "\n" << Hex(r.out);
    if (c.status != 0) {
      // FatalNumber gives -1 unless the output ends with the runtime error line, so this also
      // requires the message to come last and to agree with the exit status.
      EXPECT_EQ(FatalNumber(r.out), c.status) << context;
      if (c.unchanged) {
        EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
      }
    }
    Job checked = job;
    if (reference.empty()) checked.waiting = robust::Articles(90, 1);
    ExpectSound(checked, drive, context);
    // The completing run must be able to write the file again.
    chmod(drive.PathOf(c.file).c_str(), 0644);
    if (!reference.empty()) ExpectCompleted(job, drive, reference, context);
  }
  robust::Figure("real|read-only store files|" + std::to_string(tried) + "|" +
                 std::to_string(tried));
}

// ---------------------------------------------------------------------------
// Read-only directories: a read-only bind mount (root is not refused by
// directory modes), so the host says EROFS, error 150.

TEST(RobustRealFaults, ReadOnlyDirectoriesStopBeforeHarm) {
  int tried = 0;
  for (const char* which : {"store", "work"}) {
    for (const Job& job : Jobs()) {
      Drive drive;
      job.Build(drive);
      std::string dir = std::string(which) == "store" ? drive.store() : drive.work();
      // Linux ignores the read-only flag on a first bind mount, so it takes a second, remounting
      // call. Binding the directory onto itself first gives it a mount of its own, which keeps the
      // read-only state off the rest of the file system.
      if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        // The bind may have succeeded and only the remount failed, so the mount must not be left
        // behind when the test skips.
        umount2(dir.c_str(), MNT_DETACH);
        robust::Figure("skip|read-only directory|bind mount refused: " +
                       std::string(strerror(errno)));
        GTEST_SKIP() << "cannot make a read-only bind mount here";
      }
      std::string context = job.name + " with a read-only " + which + " directory";
      auto before = robust::StoreSnapshot(drive);
      RunResult r = Spawn(ExeOf(job), job.args, drive);
      // Unmounted straight after the run, because ExpectCompleted needs both directories writable.
      umount2(dir.c_str(), MNT_DETACH);
      ++tried;
      EXPECT_EQ(r.status, 150) << context << "\n" << Hex(r.out);
      EXPECT_EQ(FatalNumber(r.out), 150) << context;
      // Unlike the read-only files, where some cases may stop after a change, no job may alter the
      // store here.
      EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
      ExpectSound(job, drive, context);
      std::map<std::string, std::string> reference = Reference(job);
      ExpectCompleted(job, drive, reference, context);
    }
  }
  robust::Figure("real|read-only store or work directory|" + std::to_string(tried) + "|" +
                 std::to_string(tried));
}

// ---------------------------------------------------------------------------
// No store directory: each program gives its usual message and creates
// nothing; the checker gives no verdict.

TEST(RobustRealFaults, MissingStoreDirectory) {
  struct Case {
    bool reader;
    std::vector<std::string> args;
    std::string ends_with;
  } cases[] = {
      {false, {}, "\\FBB\\KORVUN\\NEWS.CFGNot found.\r\n"},
      {false, {"K", "1"}, "\\FBB\\KORVUN\\NEWS.CFGNot found.\r\n"},
      {true, {"L"}, "\r\nNewspaper is empty.\r\n"},
      {true, {"R", "1"}, "\r\nNumber ERROR...\r\n"},
      {true, {"K", "1"}, "\r\nNumber ERROR...\r\n"},
  };
  // Once only the last directory is missing, once its parent as well.
  for (const char* missing : {"/FBB/KORVUN", "/FBB"}) {
    for (const Case& c : cases) {
      Drive drive;
      drive.Remove(missing);
      RunResult r = Spawn(c.reader ? kVestril : kQuirax, c.args, drive);
      std::string context = std::string(missing) + " missing, " + (c.reader ? "vestril" : "quirax");
      for (auto& a : c.args) context += " " + a;
      EXPECT_EQ(r.status, 0) << context;
      // Guards the subtraction below: with output shorter than the expected ending, the unsigned
      // difference would wrap and substr would throw.
      ASSERT_GE(r.out.size(), c.ends_with.size()) << context;
      EXPECT_EQ(Hex(r.out.substr(r.out.size() - c.ends_with.size())), Hex(c.ends_with)) << context;
      EXPECT_FALSE(drive.Exists("/FBB/KORVUN")) << context;
      EXPECT_TRUE(drive.WorkFiles().empty()) << context;
    }
    // The checker gets its own drive, so nothing the programs did can affect its answer.
    Drive drive;
    drive.Remove(missing);
    RunResult check = Spawn(Checker(), {}, drive);
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.out.find("No store directory"), std::string::npos) << check.out;
  }
  // Two missing paths times five cases make 10 program runs; the two checker runs are not counted.
  robust::Figure("real|missing store directory (FBB or KORVUN)|" +
                 std::to_string(2 * std::size(cases)) + "|0");
}

}  // namespace
