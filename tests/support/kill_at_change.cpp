/*
 * Runs a job in a forked child whose seam has been switched to wrappers. Each wrapper makes the
 * real call first and then counts it, so a kill leaves that change done and the following one not
 * begun. The counters are set in the child just before the entry runs, so the test's own copies
 * stay as they were. The count comes back as text on standard error.
 */
#include "tests/support/kill_at_change.h"

#include <fcntl.h>

#include <csignal>
#include <cstdio>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"

namespace {

// The calls that change a file, counted in the child; the n-th one is the
// last the run makes.
int changes_seen = 0;
int kill_after = 0;  // 0: count only, and tell the count on standard error

void Changed() {
  // With n = 3 the third change raises the signal; with 0 the counter, already at 1 or more here,
  // never matches.
  if (++changes_seen == kill_after) raise(SIGKILL);
}
bool Changes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

int CountedOpen(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  // The flags decide, not the result, so an open that fails is counted too.
  if (Changes(flags)) Changed();
  return fd;
}
ssize_t CountedWrite(int fd, const void* bytes, size_t n) {
  ssize_t done = real_host.write(fd, bytes, n);
  // Messages to standard output and error do not shift the numbering.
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
  // Must come before the real exit, which ends the process.
  if (kill_after == 0) fprintf(stderr, "changes %d\n", changes_seen);
  real_host.exit_process(status);
}

}  // namespace

RunResult robust::RunKilledAfterChange(const Job& job, const Drive& drive, int n, int* changes) {
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(job.reader ? VestrilMain : QuiraxMain, job.args, drive, options, [n] {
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
  if (changes != nullptr && n == 0) {
    *changes = 0;
    // The last match is taken, since the run may have written other text before it.
    const size_t at = r.err.rfind("changes ");
    if (at != std::string::npos) sscanf(r.err.c_str() + at, "changes %d", changes);
  }
  return r;
}
