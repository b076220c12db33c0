// Real faults, not injected ones: a full disk (a small tmpfs), read-only
// files and directories, a missing store directory, a small limit of open
// files, a closed or broken standard output and a standard input at its
// end. The real programs run; after each run the store is sound and no
// article is lost, and once the fault is gone a run completes the job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "tests/support/fault_tools.h"

namespace {

using robust::Job;
using robust::RunSetup;
using robust::Spawn;

std::string Checker() { return robust::CheckerPath(); }

std::string ExeOf(const Job& job) { return job.reader ? kVestril : kQuirax; }

int FatalNumber(const std::string& out) {
  static const std::regex kLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  std::smatch m;
  return std::regex_search(out, m, kLine) ? std::stoi(m[1].str()) : -1;
}

// The clean end state of a job, on an ordinary drive.
std::map<std::string, std::string> Reference(const Job& job) {
  Drive drive;
  job.Build(drive);
  RunResult r = Spawn(ExeOf(job), job.args, drive);
  EXPECT_EQ(r.status, 0) << job.name << "\n" << Hex(r.out);
  return robust::StoreSnapshot(drive);
}

// After a run that met a fault: sound, nothing lost.
void ExpectSound(const Job& job, const Drive& drive, const std::string& context) {
  StoreCheckResult check = robust::CheckDrive(drive);
  EXPECT_TRUE(check.sound()) << context << "\n" << check.report;
  if (check.sound()) {
    EXPECT_EQ(job.Lost(drive), "") << context;
  }
}

void ExpectCompleted(const Job& job, const Drive& drive,
                     const std::map<std::string, std::string>& reference,
                     const std::string& context) {
  job.Complete(drive, [&](const std::vector<std::string>& args) {
    return Spawn(ExeOf(job), args, drive);
  });
  EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
      << context << ": the run after the fault does not complete the job: "
      << robust::Difference(robust::StoreSnapshot(drive), reference);
}

std::vector<Job> Jobs() {
  using robust::Articles;
  return {
      {"Intake", false, {}, 3, Articles(1, 2, 20), {}, Articles(10, 5, 60)},
      {"Kill", true, {"K", "2"}, 5, Articles(30, 4, 40), {}, {}, 2},
      {"Promotion", false, {}, 4, Articles(40, 1, 20), Articles(50, 5, 60), {}},
      {"KillThenPromote", false, {"K", "1"}, 3, Articles(60, 3, 30), Articles(70, 3, 30), {}, 1},
  };
}

// ---------------------------------------------------------------------------
// A full disk: the drive lies on a small tmpfs that the test mounts.

class TmpfsMount {
 public:
  explicit TmpfsMount(size_t bytes) {
    char pattern[] = "/tmp/robust-tmpfs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// A drive made under another directory (Drive takes TMPDIR).
std::unique_ptr<Drive> DriveOn(const std::string& dir) {
  const char* old = getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  auto drive = std::make_unique<Drive>();
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return drive;
}

// Leaves about `room` bytes free on the file system of `dir`.
bool FillUpTo(const std::string& dir, int64_t room) {
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0) return false;
  int64_t free_bytes = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
  int64_t fill = free_bytes - room;
  if (fill <= 0) return true;
  int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string block(4096, 'f');
  while (fill > 0) {
    ssize_t n = write(fd, block.data(), size_t(std::min<int64_t>(fill, 4096)));
    if (n <= 0) break;
    fill -= n;
  }
  close(fd);
  return true;
}

TEST(RobustRealFaults, FullDiskNeverTearsTheStore) {
  TmpfsMount disk(2 * 1024 * 1024);
  if (!disk.mounted()) {
    robust::Figure("skip|full disk on tmpfs|mount refused: " + disk.why());
    GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << ")";
  }
  int runs = 0, stopped = 0;
  for (const Job& job : Jobs()) {
    std::map<std::string, std::string> reference = Reference(job);
    // From no room at all up to enough room, in steps of a few blocks.
    for (int64_t room = 0; room <= 160 * 1024; room += 8 * 1024) {
      {
        std::unique_ptr<Drive> on_disk = DriveOn(disk.path());
        const Drive& drive = *on_disk;
        job.Build(drive);
        std::string context = job.name + " with " + std::to_string(room) + " bytes free";
        ASSERT_TRUE(FillUpTo(disk.path(), room));
        RunResult r = Spawn(ExeOf(job), job.args, drive);
        ++runs;
        if (r.status != 0) {
          ++stopped;
          EXPECT_EQ(r.status, 101) << context << "\n" << Hex(r.out);
          EXPECT_EQ(FatalNumber(r.out), r.status) << context << "\n" << Hex(r.out);
        }
        ExpectSound(job, drive, context);
        unlink((disk.path() + "/filler").c_str());
        ExpectCompleted(job, drive, reference, context);
      }
      if (HasFailure()) break;
    }
  }
  robust::Figure("real|full disk (tmpfs), free room 0 to 160 KB|" + std::to_string(runs) + "|" +
                 std::to_string(stopped));
}

// ---------------------------------------------------------------------------
// Read-only files: the layer's read-only attribute (no write bit), which
// holds for root too.

struct ReadOnlyCase {
  const char* file;
  int job;         // index into Jobs()
  int status;      // what the run must end with
  bool unchanged;  // the refusal comes before any change
};

TEST(RobustRealFaults, ReadOnlyFilesStopBeforeHarm) {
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
      reference.clear();
    }
    std::string context = job.name + " with a read-only " + c.file;
    auto before = robust::StoreSnapshot(drive);
    chmod(drive.PathOf(c.file).c_str(), 0444);
    RunResult r = Spawn(ExeOf(job), job.args, drive);
    ++tried;
    EXPECT_EQ(r.status, c.status) << context << "\n" << Hex(r.out);
    if (c.status != 0) {
      EXPECT_EQ(FatalNumber(r.out), c.status) << context;
      if (c.unchanged) {
        EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
      }
    }
    Job checked = job;
    if (reference.empty()) checked.waiting = robust::Articles(90, 1);
    ExpectSound(checked, drive, context);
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
      if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount2(dir.c_str(), MNT_DETACH);
        robust::Figure("skip|read-only directory|bind mount refused: " +
                       std::string(strerror(errno)));
        GTEST_SKIP() << "cannot make a read-only bind mount here";
      }
      std::string context = job.name + " with a read-only " + which + " directory";
      auto before = robust::StoreSnapshot(drive);
      RunResult r = Spawn(ExeOf(job), job.args, drive);
      umount2(dir.c_str(), MNT_DETACH);
      ++tried;
      EXPECT_EQ(r.status, 150) << context << "\n" << Hex(r.out);
      EXPECT_EQ(FatalNumber(r.out), 150) << context;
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
  for (const char* missing : {"/FBB/KORVUN", "/FBB"}) {
    for (const Case& c : cases) {
      Drive drive;
      drive.Remove(missing);
      RunResult r = Spawn(c.reader ? kVestril : kQuirax, c.args, drive);
      std::string context = std::string(missing) + " missing, " + (c.reader ? "vestril" : "quirax");
      for (auto& a : c.args) context += " " + a;
      EXPECT_EQ(r.status, 0) << context;
      ASSERT_GE(r.out.size(), c.ends_with.size()) << context;
      EXPECT_EQ(Hex(r.out.substr(r.out.size() - c.ends_with.size())), Hex(c.ends_with)) << context;
      EXPECT_FALSE(drive.Exists("/FBB/KORVUN")) << context;
      EXPECT_TRUE(drive.WorkFiles().empty()) << context;
    }
    Drive drive;
    drive.Remove(missing);
    RunResult check = Spawn(Checker(), {}, drive);
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.out.find("No store directory"), std::string::npos) << check.out;
  }
  robust::Figure("real|missing store directory (FBB or KORVUN)|" +
                 std::to_string(2 * std::size(cases)) + "|0");
}

// ---------------------------------------------------------------------------
// Too few open files (ulimit -n): a run either does its job or stops with
// error 4, and never takes a file it could not open for an absent one.

TEST(RobustRealFaults, TooFewOpenFiles) {
  int runs = 0, stopped = 0, not_started = 0;
  for (const Job& job : Jobs()) {
    std::map<std::string, std::string> reference = Reference(job);
    for (int limit = 3; limit <= 12; ++limit) {
      Drive drive;
      job.Build(drive);
      auto before = robust::StoreSnapshot(drive);
      std::string context = job.name + " with ulimit -n " + std::to_string(limit);
      RunSetup setup;
      setup.open_files = limit;
      RunResult r = Spawn(ExeOf(job), job.args, drive, setup);
      ++runs;
      if (r.status == 127 && r.out.empty()) {
        // The loader itself found no descriptor for a shared library (the
        // sanitizer builds have some): the program never ran.
        ++not_started;
        EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
        continue;
      }
      if (r.status != 0) {
        ++stopped;
        EXPECT_EQ(r.status, 4) << context << "\n" << Hex(r.out);
        EXPECT_EQ(FatalNumber(r.out), 4) << context << "\n" << Hex(r.out);
      }
      ExpectSound(job, drive, context);
      ExpectCompleted(job, drive, reference, context);
      if (HasFailure()) return;
    }
  }
  robust::Figure("real|ulimit -n 3 to 12|" + std::to_string(runs) + "|" + std::to_string(stopped) +
                 "|" + std::to_string(not_started) + " did not start");
}

// ---------------------------------------------------------------------------
// Standard output closed, or a pipe nobody reads: the run ends with an I/O
// error and no signal, and the store is whole (the job done or not begun).

TEST(RobustRealFaults, ClosedOrBrokenStandardOutput) {
  int runs = 0;
  std::vector<Job> jobs = Jobs();
  jobs.push_back({"List", true, {"L"}, 5, robust::Articles(1, 30), {}, {}});
  jobs.push_back({"Read", true, {"R", "1"}, 5, robust::Articles(1, 2, 3000), {}, {}});
  for (const Job& job : jobs) {
    for (RunSetup::Out out : {RunSetup::Out::kClosed, RunSetup::Out::kBrokenPipe}) {
      for (bool close_input : {false, true}) {
        Drive drive;
        job.Build(drive);
        auto before = robust::StoreSnapshot(drive);
        RunSetup setup;
        setup.out = out;
        setup.close_input = close_input;
        std::string context = job.name + (out == RunSetup::Out::kClosed ? " stdout closed"
                                                                     : " stdout a broken pipe") +
                              (close_input ? ", stdin closed" : "");
        RunResult r = Spawn(ExeOf(job), job.args, drive, setup);
        ++runs;
        EXPECT_LT(r.status, 1000) << context << ": killed by a signal";
        EXPECT_NE(r.status, 0) << context << ": the lost output went unreported";
        if (out == RunSetup::Out::kBrokenPipe) {
          EXPECT_EQ(r.status, 160) << context;
        }
        ExpectSound(job, drive, context);
        // Console bytes never land in a store file that took the closed
        // descriptor's number.
        for (auto& [name, bytes] : robust::StoreSnapshot(drive))
          EXPECT_EQ(bytes.find("VESTRIL"), std::string::npos) << context << ": " << name;
        for (auto& [name, bytes] : robust::StoreSnapshot(drive))
          EXPECT_EQ(bytes.find("QUIRAX "), std::string::npos) << context << ": " << name;
      }
    }
  }
  robust::Figure("real|standard output closed or a broken pipe|" + std::to_string(runs) + "|" +
                 std::to_string(runs));
}

// ---------------------------------------------------------------------------
// Standard input at its end: prompts get no number, pauses do not wait.

TEST(RobustRealFaults, StandardInputAtItsEnd) {
  struct Case {
    bool reader;
    std::vector<std::string> args;
    int articles;
    int body_lines;
    std::string ends_with;
    bool closed;  // a closed descriptor rather than /dev/null
  } cases[] = {
      {true, {"R"}, 3, 3, "Write the number to read:\r\n\r\nNumber ERROR...\r\n", false},
      {true, {"K"}, 3, 3, "Specify the number to delete:\r\n\r\nNumber ERROR...\r\n", false},
      {false, {"K"}, 3, 3, "Specify the number to delete:\r\n\r\nNumber ERROR...\r\n", false},
      {true, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", false},
      {false, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", false},
      {true, {"R", "1"}, 1, 200, "(END TEXT NEWS)" + std::string(33, '\xC4') + "\r\n\r\n", false},
      {true, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    Drive drive;
    Job job{"", c.reader, c.args, 99, robust::Articles(1, c.articles, c.body_lines), {}, {}};
    job.Build(drive);
    auto before = robust::StoreSnapshot(drive);
    RunSetup setup;
    setup.close_input = c.closed;
    RunResult r = Spawn(ExeOf(job), c.args, drive, setup);
    std::string context = std::string(c.reader ? "vestril" : "quirax") + " " +
                          (c.args.empty() ? "" : c.args[0]) + (c.closed ? " stdin closed" : "");
    if (c.closed && c.args[0] == "L" && r.status != 0) {
      // A closed input may be an I/O error at the first pause; never a hang.
      EXPECT_EQ(FatalNumber(r.out), r.status) << context;
    } else {
      EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out);
      ASSERT_GE(r.out.size(), c.ends_with.size()) << context;
      EXPECT_EQ(Hex(r.out.substr(r.out.size() - c.ends_with.size())), Hex(c.ends_with))
          << context;
      EXPECT_EQ(r.out.find("Press any key"), std::string::npos) << context;
    }
    EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
  }
  robust::Figure("real|standard input at its end (/dev/null or closed)|" +
                 std::to_string(std::size(cases)) + "|0");
}

}  // namespace
