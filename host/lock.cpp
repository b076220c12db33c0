// The store lock: flock on the store directory. It fails closed: a run
// that cannot take it stops with the mapped error rather than go on
// unlocked beside another run.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/host.h"
#include "runtime/layer.h"

namespace {
int held = -1;              // the descriptor of the lock taken last
std::string held_path;      // its directory's host path, for the sysop's line
int held_wait = kLockWaitSeconds;  // how long its taking waited

// Takes the lock on the open directory, waiting up to `wait_seconds`; a wait that
// the keyboard interrupt ends ends the run, which has changed nothing yet.
// False, with the error raised, when it cannot be taken.
bool TakeFlock(int fd, LockKind kind, const std::string& path, int wait_seconds) {
  const int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const time_t started = host.time(nullptr);
  for (;;) {
    if (host.flock(fd, operation) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      RaiseIoError(MapHostError(errno, HostDirection::kReading), path, errno);
      return false;
    }
    io_detail::CheckInterrupt();
    if (host.time(nullptr) - started >= wait_seconds) {
      RaiseIoError(kSharingViolation, path, 0);
      return false;
    }
    struct timespec pause = {0, 50 * 1000 * 1000};
    host.ppoll(nullptr, 0, &pause, nullptr);
    io_detail::CheckInterrupt();
  }
}

}  // namespace

void TryLockDirectory(const String& directory, LockKind kind, int wait_seconds) {
  held = -1;  // a lock not taken is not let go
  DropHeldListing();
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // The exact spelling first: where it opens, the look-up would have found
  // it first as well.
  ResolvedName resolved = ResolveName(FileName(directory).view(), LastPart::kAsSpelled);
  // Without a store directory there is nothing to protect.
  if (!resolved.directory_ok) return;
  int fd = host.open(resolved.path.c_str(), flags, 0);
  int open_error = fd < 0 ? errno : 0;
  struct stat st;
  if (fd < 0 && (open_error == ENOENT || host.stat(resolved.path.c_str(), &st) != 0)) {
    // No entry of that spelling: the case-blind look-up. When it finds that
    // very spelling after all, the open's own answer stands.
    const std::string spelled = resolved.path;
    resolved = ResolveName(FileName(directory).view(), LastPart::kExactMissing);
    if (!resolved.directory_ok || !resolved.exists) return;
    if (resolved.path != spelled) {
      fd = host.open(resolved.path.c_str(), flags, 0);
      open_error = fd < 0 ? errno : 0;
    }
  }
  if (fd < 0) {
    // Gone since the look, or not a directory at all: still nothing to
    // protect. Anything else is a lock the run cannot take.
    if (open_error != ENOENT && open_error != ENOTDIR)
      RaiseIoError(MapHostError(open_error, HostDirection::kReading), resolved.path, open_error);
    return;
  }
  // Opened as a directory: the names in it need not walk to it again.
  RememberDirectory(FileName(directory).view(), resolved.path);
  if (!TakeFlock(fd, kind, resolved.path, wait_seconds)) {
    host.close(fd);
    return;
  }
  held = fd;  // held until the process ends, or until let go
  held_path = resolved.path;
  held_wait = wait_seconds;
  // Only the exclusive lock keeps every other run of these programs from
  // changing the directory's own names.
  if (kind == LockKind::kExclusive) HoldListingOf(held_path);
}

void TryChangeLock(LockKind kind) {
  if (held < 0) return;
  // flock trades a lock for the other kind by letting go of the first and
  // waiting for the second: another run may come in between, which is why
  // the caller looks at the store again once it holds the new kind (and
  // the directory is listed again).
  DropHeldListing();
  if (!TakeFlock(held, kind, held_path, held_wait)) {
    host.close(held);
    held = -1;
    return;
  }
  if (kind == LockKind::kExclusive) HoldListingOf(held_path);
}

bool HoldsStoreLock() { return held >= 0; }

void UnlockDirectory() {
  if (held < 0) return;
  DropHeldListing();
  host.close(held);
  held = -1;
}

bool ProcessGone(int32_t process) {
  if (process <= 0) return false;
  const int saved = errno;
  const bool gone = host.kill(pid_t(process), 0) != 0 && errno == ESRCH;
  errno = saved;
  return gone;
}

ShortString<40> RunToken() {
  ShortString<40> token("run ");
  token.Append(ToText(int32_t(getpid())).view());
  token.Append(' ');
  token.Append(ToText(int32_t(host.time(nullptr))).view());
  return token;
}
