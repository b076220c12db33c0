// Opening files by DOS name: an existing file (its exact spelling first,
// then the case-blind look-up), a file created or cut to length 0, and the
// writes and the close of what was opened.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "host/ownership.h"
#include "host/path_cause.h"
#include "runtime/layer.h"

using io_detail::RaiseHostError;
using io_detail::ResolveForOpen;

namespace {

// A write that meets a symbolic link at the name: refused, the link kept.
void RefuseLink(const std::string& path) {
  RaiseIoErrorBecause(kAccessDenied, path, "a symbolic link, which no write follows");
}

// A file opened without blocking is used only when it is a regular file (a
// directory is the callers' own case). Its O_NONBLOCK stays: on Linux the
// flag changes nothing for a regular file's reads, writes and syncs (nor for
// a directory's listing), so clearing it would cost a call and buy nothing;
// the descriptor is the run's alone (O_CLOEXEC). False, with the descriptor
// closed and 5 raised, for a FIFO, a device or a socket.
bool KeepRegular(int fd, const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    host.close(fd);
    RaiseIoErrorBecause(kAccessDenied, path, "not a regular file (a FIFO, a device or a socket)");
    return false;
  }
  return true;
}

// What an open of an existing file refuses: a directory, and for a write
// a file with the read-only attribute.
bool Refused(const struct stat& st, bool write) {
  return S_ISDIR(st.st_mode) || (write && IsReadOnlyAttribute(st));
}

// Raises why an open failed: 5 for an entry it refuses (when looked at),
// else the open's own reason.
void Refuse(const std::string& path, int open_error, const struct stat* st, bool write) {
  if (st != nullptr && Refused(*st, write))
    RaiseIoError(kAccessDenied, path, S_ISDIR(st->st_mode) ? EISDIR : EACCES);
  else
    RaiseHostError(open_error, HostDirection::kReading, path);
}

// The open of the name's exact spelling (resolved as spelled) failed with
// `open_error`: the entry of that spelling refused, or, when there is none,
// the case-blind look-up and the open of what it finds. The descriptor, or
// -1 with the error raised; `resolved` is what was opened.
int OpenAfterMiss(const String& name, int flags, bool write, int open_error,
                  ResolvedName& resolved) {
  struct stat st;
  if (open_error == ELOOP && write) {
    RefuseLink(resolved.path);
    return -1;
  }
  if (open_error != ENOENT && host.stat(resolved.path.c_str(), &st) == 0) {
    Refuse(resolved.path, open_error, &st, write);  // the entry of that spelling
    return -1;
  }
  // No entry of that spelling: the case-blind look-up. When it finds that
  // very spelling after all, the open's own answer stands.
  const std::string spelled = resolved.path;
  if (!ResolveForOpen(name, resolved, LastPart::kExactMissing)) return -1;
  if (!resolved.exists) {
    // A directory the run may not enter hides its files: say so.
    std::string part;
    int why = 0;
    if (open_error != ENOENT && io_detail::FirstFailingPart(name, part, why))
      RaiseHostError(why, HostDirection::kReading, part);
    else
      RaiseIoError(kFileNotFound, resolved.path, ENOENT);
    return -1;
  }
  if (resolved.path == spelled) {
    Refuse(spelled, open_error, nullptr, write);
    return -1;
  }
  int fd = host.open(resolved.path.c_str(), flags, 0);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP && write) {
      RefuseLink(resolved.path);
      return -1;
    }
    Refuse(resolved.path, error, host.stat(resolved.path.c_str(), &st) == 0 ? &st : nullptr, write);
    return -1;
  }
  return fd;
}

}  // namespace

namespace io_detail {

// Resolves a name for opening; raises 3 when a directory is missing.
bool ResolveForOpen(const String& name, ResolvedName& resolved, LastPart last) {
  resolved = ResolveName(FileName(name).view(), last);
  if (!resolved.directory_ok) {
    RaisePathNotFound(name);
    return false;
  }
  return true;
}

// Opens an existing file; read-write opens honour the read-only attribute.
// The checks look at the file opened, so that the name is looked up once;
// when the open fails, a directory or a read-only file still gives 5 before
// the open's own reason, as when the checks came first.
int OpenExisting(const String& name, bool write, std::string* host_path, struct stat* opened) {
  // Never blocks in the open (a FIFO planted at a store name would, until a
  // writer came); a write never follows a link out of the store.
  const int flags = (write ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  // The exact spelling first: where it opens, the look-up would have found
  // it first as well.
  ResolvedName resolved;
  if (!ResolveForOpen(name, resolved, LastPart::kAsSpelled)) return -1;
  if (KnownMissing(resolved)) {
    // What the failed open and the look-up after it would give.
    RaiseIoError(kFileNotFound, resolved.path, ENOENT);
    return -1;
  }
  int fd = host.open(resolved.path.c_str(), flags, 0);
  if (fd < 0) {
    const int open_error = errno;
    fd = OpenAfterMiss(name, flags, write, open_error, resolved);
    if (fd < 0) return -1;
  }
  struct stat st;
  if (host.fstat(fd, &st) != 0) {
    RaiseHostError(errno, HostDirection::kReading, resolved.path);
    host.close(fd);
    return -1;
  }
  if (Refused(st, write)) {
    host.close(fd);
    RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return -1;
  }
  if (!KeepRegular(fd, st, resolved.path)) return -1;
  if (opened != nullptr) *opened = st;
  if (host_path != nullptr) *host_path = std::move(resolved.path);
  return fd;
}

int OpenRegularQuietly(const String& name, bool write, std::string& host_path,
                       struct stat& opened) {
  QuietAttempt attempt;
  int fd = OpenExisting(name, write, &host_path, &opened);
  if (fd < 0) return -1;
  if (!S_ISREG(opened.st_mode)) {
    host.close(fd);
    return -1;
  }
  attempt.Keep();
  return fd;
}

// Creates a file or cuts an existing one to length 0.
// A link at the name is no file of the store (a planted one, or one left
// dangling): it goes, never followed, and the file is made in its place.
int CreateFile(const String& name, std::string* host_path) {
  ResolvedName resolved;
  if (!ResolveForOpen(name, resolved)) return -1;
  bool made_new = !resolved.exists;
  if (resolved.exists) {
    struct stat st;
    if (host.lstat(resolved.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      const bool gone = host.unlink(resolved.path.c_str()) == 0;
      if (gone) NoteEntryGone(resolved.path);
      if (!gone && errno != ENOENT) {
        NoteEntriesUnsure();
        RaiseHostError(errno, HostDirection::kWriting, resolved.path);
        return -1;
      }
      made_new = true;
    }
    if (host.stat(resolved.path.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st))) {
      RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
      return -1;
    }
  }
  int fd = host.open(resolved.path.c_str(),
                     O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) NoteEntryMade(resolved.path);
  if (fd < 0) {
    if (errno == ENOENT)
      RaiseIoError(kPathNotFound, resolved.path, ENOENT);
    else if (errno == ELOOP)
      RefuseLink(resolved.path);
    else
      RaiseHostError(errno, HostDirection::kWriting, resolved.path);
    return -1;
  }
  struct stat opened;
  if (host.fstat(fd, &opened) != 0) {
    RaiseHostError(errno, HostDirection::kWriting, resolved.path);
    host.close(fd);
    return -1;
  }
  if (!KeepRegular(fd, opened, resolved.path)) return -1;
  if (made_new) OwnLikeDirectory(fd, resolved.directory);
  if (host_path != nullptr) *host_path = std::move(resolved.path);
  return fd;
}

void CloseHostFile(int fd, std::string_view host_path) {
  if (host.close(fd) != 0 && errno != EINTR)
    RaiseHostError(errno, HostDirection::kWriting, host_path);
}

bool WriteAt(int fd, const void* bytes, size_t count, int64_t at, std::string_view host_path) {
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    ssize_t n = host.pwrite(fd, next, count, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0)
        RaiseIoError(kDiskWriteError, host_path, 0);
      else
        RaiseHostError(errno, HostDirection::kWriting, host_path);
      return false;
    }
    next += n;
    count -= size_t(n);
    at += n;
  }
  return true;
}

}  // namespace io_detail
