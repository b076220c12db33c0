/*
 * Swaps entries of the `host` call table for wrappers that count calls and can make chosen ones
 * fail, while the real work still goes through `real_host`. Installing resets the counters and
 * descriptor maps, then puts the wrappers in place. From then on a wrapper asks `Hit` whether to
 * fail, and either sets the planned errno or forwards the call. Opens record which descriptor
 * belongs to which file name, so later calls on a bare descriptor can be matched to the plan. The
 * state is plain process-wide data, so an install must come before the calls to be counted.
 */
#include "tests/support/faults.h"

#include <fcntl.h>

#include <strings.h>

#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "host/host.h"

namespace {

// Still consulted when only counting: it keeps whatever value it last had, and its spare settings
// go on deciding which calls are left out of the counts.
FaultPlan plan;
bool failing = false;
// Indexed by the enum value and counted across files, even when the plan names one file;
// `plan_hits` is the narrower count.
int counts[int(HostCall::kCount)];
std::set<int> journal_fds;  // descriptors of the journal and lock files
std::map<int, std::string> fd_names;  // the name each descriptor was opened by
int plan_hits = 0;  // calls of the plan's kind on the plan's file
bool fired = false;

// "/a/b/NEWS.TX1" gives "NEWS.TX1"; a path without a slash is returned whole, and one ending in a
// slash gives an empty name.
std::string NameOf(const char* path) {
  std::string_view p(path);
  size_t slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// The whole last part must match, ignoring case: "x/news.jnl" is a journal path, "NEWS.JNL.BAK" is
// not.
bool IsJournalPath(const char* path) {
  const std::string name = NameOf(path);
  for (const char* spared : {"NEWS.JNL", "NEWSJNL.FLD", "NEWSLOCK.$$$", "NEWS.LCK"})
    if (strcasecmp(name.c_str(), spared) == 0) return true;
  return false;
}

// Whether a call on this file (or on no known file) is one the plan names.
bool OnPlannedFile(const std::string& name) {
  return plan.file.empty() || strcasecmp(name.c_str(), plan.file.c_str()) == 0;
}

// A descriptor opened before the wrappers went in has no entry and gives an empty name, which
// cannot match a plan that names a file.
std::string FdName(int fd) {
  auto it = fd_names.find(fd);
  return it == fd_names.end() ? std::string() : it->second;
}

bool Spared(const char* path) { return plan.spare_journal && IsJournalPath(path); }

// Counts the call and tells whether it must fail. `path` names the file of
// a call by name; a call on a descriptor is on the name it was opened by.
bool Hit(HostCall call, int fd = -1, const char* path = nullptr) {
  // Left before the counter moves, so console output does not shift the number of the planned
  // call. Calls by path pass -1 and skip both descriptor checks.
  if (plan.spare_console && fd >= 0 && fd <= 2) return false;
  if (fd >= 0 && journal_fds.count(fd) != 0) return false;
  // Counted before the plan is looked at, so a call that is then made to fail is in the total as
  // well.
  int n = ++counts[int(call)];
  if (!failing || call != plan.call) return false;
  // With a file named, `n` is replaced by the count on that file alone. If nth is 1 and the first
  // two fsyncs are on other files, the third fsync is hit number 1 and fires.
  if (!plan.file.empty()) {
    if (!OnPlannedFile(path != nullptr ? NameOf(path) : FdName(fd))) return false;
    n = ++plan_hits;
  }
  // With nth 2, the second call fires and the third does not; with `from_then_on` the third and
  // later ones fire too.
  bool fire = n == plan.nth || (plan.from_then_on && n > plan.nth);
  fired = fired || fire;
  // The marker is made through `real_host`, so creating it is neither counted nor failed. Being a
  // file, it can be seen from another process, unlike `fired`.
  if (fire && !plan.marker.empty()) {
    int fd = real_host.open(plan.marker.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) real_host.close(fd);
  }
  return fire;
}

// Nothing reaches the system on this path: the caller sees only the planned errno and -1.
int Fail() {
  errno = plan.error;
  return -1;
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  // A spared descriptor goes into `journal_fds` instead of `fd_names`, which keeps its later
  // reads, writes and syncs out of the counts as well.
  if (Spared(path)) {
    int fd = real_host.open(path, flags, mode);
    if (fd >= 0) journal_fds.insert(fd);
    return fd;
  }
  if (Hit(HostCall::kOpen, -1, path)) return Fail();
  int fd = real_host.open(path, flags, mode);
  if (fd >= 0) fd_names[fd] = NameOf(path);
  return fd;
}
int FaultyClose(int fd) {
  // Erasing also forgets the number, which the system may hand out again for an ordinary file.
  if (journal_fds.erase(fd) != 0) return real_host.close(fd);
  // `Hit` looks the descriptor up by name, so it has to run before the name is erased.
  const bool fail = Hit(HostCall::kClose, fd);
  fd_names.erase(fd);
  if (fail) {
    // The descriptor is really closed even when failure is reported, so an injected close error
    // does not leak it. `Fail` comes afterwards so that the real close cannot overwrite errno.
    real_host.close(fd);
    return Fail();
  }
  return real_host.close(fd);
}
ssize_t FaultyRead(int fd, void* buf, size_t n) {
  return Hit(HostCall::kRead, fd) ? Fail() : real_host.read(fd, buf, n);
}
ssize_t FaultyWrite(int fd, const void* buf, size_t n) {
  if (Hit(HostCall::kWrite, fd)) {
    // Half is rounded down: 5 bytes become 2. A write of 1 byte cannot be halved to anything
    // useful, so it fails with the planned errno instead.
    if (plan.short_write && n > 1) return real_host.write(fd, buf, n / 2);
    return Fail();
  }
  return real_host.write(fd, buf, n);
}
ssize_t FaultyPread(int fd, void* buf, size_t n, off_t at) {
  return Hit(HostCall::kPread, fd) ? Fail() : real_host.pread(fd, buf, n, at);
}
ssize_t FaultyPwrite(int fd, const void* buf, size_t n, off_t at) {
  if (Hit(HostCall::kPwrite, fd)) {
    if (plan.short_write && n > 1) return real_host.pwrite(fd, buf, n / 2, at);
    return Fail();
  }
  return real_host.pwrite(fd, buf, n, at);
}
off_t FaultyLseek(int fd, off_t at, int whence) {
  return Hit(HostCall::kLseek, fd) ? Fail() : real_host.lseek(fd, at, whence);
}
int FaultyFstat(int fd, struct stat* st) {
  return Hit(HostCall::kFstat, fd) ? Fail() : real_host.fstat(fd, st);
}
int FaultyStat(const char* path, struct stat* st) {
  if (Spared(path)) return real_host.stat(path, st);
  return Hit(HostCall::kStat, -1, path) ? Fail() : real_host.stat(path, st);
}
int FaultyFtruncate(int fd, off_t n) {
  return Hit(HostCall::kFtruncate, fd) ? Fail() : real_host.ftruncate(fd, n);
}
int FaultyFsync(int fd) { return Hit(HostCall::kFsync, fd) ? Fail() : real_host.fsync(fd); }
int FaultyRename(const char* a, const char* b) {
  // A rename touches two names but is counted once. The new name is offered if it matches the
  // plan, otherwise the old one, so a plan can name either side.
  return Hit(HostCall::kRename, -1, OnPlannedFile(NameOf(b)) ? b : a) ? Fail()
                                                                     : real_host.rename(a, b);
}
int FaultyUnlink(const char* path) {
  if (Spared(path)) return real_host.unlink(path);
  return Hit(HostCall::kUnlink, -1, path) ? Fail() : real_host.unlink(path);
}
DIR* FaultyOpendir(const char* path) {
  // Sets errno here because the failure value is a null pointer, not the -1 that `Fail` returns.
  if (Hit(HostCall::kOpendir, -1, path)) {
    errno = plan.error;
    return nullptr;
  }
  return real_host.opendir(path);
}
int FaultyFlock(int fd, int op) { return Hit(HostCall::kFlock, fd) ? Fail() : real_host.flock(fd, op); }
// The intake's lock is given its name by link: spared with the journal
// unless the plan says otherwise.
int FaultyLink(const char* a, const char* b) {
  if (Spared(b)) return real_host.link(a, b);
  // Only the new name is matched against the plan's file; the existing name `a` plays no part.
  return Hit(HostCall::kLink, -1, b) ? Fail() : real_host.link(a, b);
}

int FaultyOpenat(int directory, const char* path, int flags, mode_t mode) {
  if (Hit(HostCall::kOpenat, -1, path)) return Fail();
  int fd = real_host.openat(directory, path, flags, mode);
  // Recorded just as in `FaultyOpen`, so later calls on this descriptor can match the plan's file.
  if (fd >= 0) fd_names[fd] = NameOf(path);
  return fd;
}
int FaultyRenameat(int from_directory, const char* a, int to_directory, const char* b) {
  return Hit(HostCall::kRenameat, -1, OnPlannedFile(NameOf(b)) ? b : a)
             ? Fail()
             : real_host.renameat(from_directory, a, to_directory, b);
}
int FaultyUnlinkat(int directory, const char* path, int flags) {
  return Hit(HostCall::kUnlinkat, -1, path) ? Fail() : real_host.unlinkat(directory, path, flags);
}
int FaultyMkdir(const char* path, mode_t mode) {
  return Hit(HostCall::kMkdir, -1, path) ? Fail() : real_host.mkdir(path, mode);
}

// The counters and maps are cleared first, so numbering starts at 1 after each install and
// descriptors already open become nameless. An entry not assigned here keeps its current function.
void Wrap() {
  for (int& count : counts) count = 0;
  journal_fds.clear();
  fd_names.clear();
  plan_hits = 0;
  fired = false;
  host.open = FaultyOpen;
  host.close = FaultyClose;
  host.read = FaultyRead;
  host.write = FaultyWrite;
  host.pread = FaultyPread;
  host.pwrite = FaultyPwrite;
  host.lseek = FaultyLseek;
  host.fstat = FaultyFstat;
  host.stat = FaultyStat;
  host.ftruncate = FaultyFtruncate;
  host.fsync = FaultyFsync;
  host.rename = FaultyRename;
  host.unlink = FaultyUnlink;
  host.opendir = FaultyOpendir;
  host.flock = FaultyFlock;
  host.link = FaultyLink;
  host.openat = FaultyOpenat;
  host.renameat = FaultyRenameat;
  host.unlinkat = FaultyUnlinkat;
  host.mkdir = FaultyMkdir;
}

}  // namespace

// The names must stay in the enum's order; the assertion checks only how many there are. `kCount`
// itself has no name and must not be passed.
const char* HostCallName(HostCall call) {
  static const char* const kNames[] = {"open",  "close",     "read",  "write",  "pread",
                                       "pwrite", "lseek",    "fstat", "stat",   "ftruncate",
                                       "fsync", "rename",    "unlink", "opendir", "flock",
                                       "link",  "openat",    "renameat", "unlinkat", "mkdir"};
  static_assert(std::size(kNames) == size_t(HostCall::kCount), "a name for every kind");
  return kNames[int(call)];
}

void InstallFault(const FaultPlan& wanted) {
  plan = wanted;
  failing = true;
  Wrap();
}

void InstallCounting() {
  failing = false;
  Wrap();
}

bool FaultHasFired() { return fired; }

// Calls the wrapper directly rather than through `host.open`, so a test that has put its own
// function there can call this without recursing into itself.
int PlannedOpen(const char* path, int flags, mode_t mode) { return FaultyOpen(path, flags, mode); }

// Spared calls are not included; calls that were made to fail are.
int CallsMade(HostCall call) { return counts[int(call)]; }
