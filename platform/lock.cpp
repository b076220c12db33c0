// The store lock: flock on the store directory. It fails closed: a run
// that cannot take it stops with the mapped error rather than go on
// unlocked beside another run.
#include <sys/file.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/layer.h"

namespace {
int held = -1;  // the descriptor of the lock taken last
}  // namespace

void TryLockDirectory(const String& directory, LockKind kind) {
  held = -1;  // a lock not taken is not let go
  ResolvedName resolved = ResolveName(FileName(directory).view());
  // Without a store directory there is nothing to protect.
  if (!resolved.directory_ok || !resolved.exists) return;
  int fd = host.open(resolved.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    // Gone since the look, or not a directory at all: still nothing to
    // protect. Anything else is a lock the run cannot take.
    if (errno != ENOENT && errno != ENOTDIR)
      RaiseIoError(MapHostError(errno, HostDirection::kReading));
    return;
  }
  int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  time_t started = host.time(nullptr);
  for (;;) {
    if (host.flock(fd, operation) == 0) {
      held = fd;  // held until the process ends, or until let go
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      uint16_t error = MapHostError(errno, HostDirection::kReading);
      host.close(fd);
      RaiseIoError(error);
      return;
    }
    if (host.time(nullptr) - started >= 60) {
      host.close(fd);
      RaiseIoError(kSharingViolation, resolved.path, 0);
      return;
    }
    struct timespec pause = {0, 50 * 1000 * 1000};
    host.ppoll(nullptr, 0, &pause, nullptr);
  }
}

void UnlockDirectory() {
  if (held < 0) return;
  host.close(held);
  held = -1;
}
