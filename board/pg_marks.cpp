// The marks files on disk, through the host seam.
#include "board/pg_marks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "board/pg_output.h"
#include "board/pg_store.h"
#include "host/host.h"
#include "host/names.h"
#include "store/read_marks.h"

namespace {

constexpr int kMarksWaitMilliseconds = 1000;

// The host path of the MARKS directory; empty when the store is not there.
std::string MarksPath(bool make) {
  TakeIoError();
  ResolvedName found = ResolveName(FileName(kMarksDirectory).view());
  TakeIoError();
  if (!found.directory_ok) return "";
  if (!found.exists && make) {
    if (host.mkdir(found.path.c_str(), 0700) != 0 && errno != EEXIST) {
      TellSysop(found.path, errno);
      return "";
    }
  }
  return found.path;
}

// The directory opened, never through a link; -1 when it is not there.
int OpenMarks(bool make, std::string& path) {
  path = MarksPath(make);
  if (path.empty()) return -1;
  int fd = host.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0 && (make || errno != ENOENT)) TellSysop(path, errno);
  return fd;
}

bool LockMarks(int directory, const std::string& path) {
  for (int waited = 0;; waited += 20) {
    if (host.flock(directory, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (waited >= kMarksWaitMilliseconds) {
      TellSysop(path, "held by another session for a second: a mark is not kept");
      return false;
    }
    struct timespec pause = {0, 20 * 1000 * 1000};
    host.ppoll(nullptr, 0, &pause, nullptr);
  }
  TellSysop(path, errno);
  return false;
}

// The user's file read whole (at most one byte beyond the largest sound
// file, so a huge one reads as damaged without being read).
std::vector<uint64_t> ReadMarksAt(int directory, const std::string& name) {
  std::vector<uint64_t> marks;
  int fd = host.openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return marks;
  struct stat st;
  std::string bytes;
  if (host.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[4096];
    while (bytes.size() <= kMaxMarksFileSize) {
      ssize_t n = host.read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer, size_t(n));
    }
  }
  host.close(fd);
  ParseMarks(bytes, marks);
  return marks;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = host.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Writes the file beside it and renames it over the old one.
bool ReplaceMarks(int directory, const std::string& path, const std::string& name,
                  const std::string& bytes) {
  const std::string temporary = name + std::string(kMarksTemporarySuffix);
  // One a killed session left: ours to remove, under the lock.
  host.unlinkat(directory, temporary.c_str(), 0);
  int fd = host.openat(directory, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    TellSysop(path + "/" + temporary, errno);
    return false;
  }
  host_sync_caller = std::source_location::current();
  bool written = WriteAll(fd, bytes) && host.fsync(fd) == 0;
  // The reason of the call that failed, never one an earlier call left in
  // errno (the removal of a temporary that was not there).
  int error = written ? 0 : errno;
  written = host.close(fd) == 0 && written;
  if (written && host.renameat(directory, temporary.c_str(), directory, name.c_str()) == 0) {
    host_sync_caller = std::source_location::current();
    host.fsync(directory);
    return true;
  }
  if (error == 0) error = errno;
  TellSysop(path + "/" + temporary, error);
  host.unlinkat(directory, temporary.c_str(), 0);
  return false;
}

}  // namespace

std::vector<uint64_t> LoadMarks(const std::string& name) {
  std::string path;
  int directory = OpenMarks(false, path);
  if (directory < 0) return {};
  std::vector<uint64_t> marks = ReadMarksAt(directory, name);
  host.close(directory);
  return marks;
}

bool SaveMark(const std::string& name, const std::vector<uint64_t>& newspaper, uint64_t add) {
  std::string path;
  int directory = OpenMarks(true, path);
  if (directory < 0) return false;
  bool saved = false;
  if (LockMarks(directory, path)) {
    std::vector<uint64_t> kept = KeptMarks(ReadMarksAt(directory, name), newspaper, add);
    saved = ReplaceMarks(directory, path, name, MarksBytes(kept));
  }
  host.close(directory);  // lets go of the lock
  return saved;
}

bool ForgetMarks(const std::string& name, bool& had_marks) {
  had_marks = false;
  std::string path;
  int directory = OpenMarks(false, path);
  if (directory < 0) return path.empty() || errno == ENOENT;
  bool forgotten = LockMarks(directory, path);
  if (forgotten) {
    for (const std::string& file : {name, name + std::string(kMarksTemporarySuffix)}) {
      if (host.unlinkat(directory, file.c_str(), 0) == 0) {
        had_marks = had_marks || file == name;
      } else if (errno != ENOENT) {
        TellSysop(path + "/" + file, errno);
        forgotten = false;
      }
    }
  }
  host.close(directory);
  return forgotten;
}
