// Real faults, not injected ones: a full disk (a small tmpfs). The real
// programs run; after each run the store is sound and no article is lost, and
// once the fault is gone a run completes the job.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <memory>
#include <string>

#include "tests/robust/real_fixture.h"

namespace {

using namespace real_test;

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

}  // namespace
