// Changes of files by DOS name: erase, replace (a rename that keeps the
// replaced file's ownership), a second name (a link, or a copy where the
// file system has none), cut-backs, and the checks before a replace.
#include <cerrno>

#include "host/host.h"
#include "host/ownership.h"
#include "runtime/layer.h"

using io_detail::pending_error;

// Changes entries and file lengths on the host for callers that pass DOS names. A change resolves
// its names, makes its checks, and then asks the host. Afterwards the notes about entries must
// follow: a success records which path is gone or made, and a failed change of a name marks the
// entries unsure. Failures are raised as I/O errors, so callers of the void functions learn of
// them there and not from a result.
void TryEraseFile(const String& name) {
  ResolvedName resolved;
  if (!io_detail::ResolveForOpen(name, resolved)) return;
  if (!resolved.exists) {
    RaiseIoError(kFileNotFound, resolved.path, ENOENT);
    return;
  }
  struct stat st;
  // This must come before the unlink, which on POSIX systems depends on the directory's
  // permissions and would remove a read-only file. When the stat itself fails, the unlink gives
  // the reason.
  if (StatOf(resolved, st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st))) {
    RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return;
  }
  if (host.unlink(resolved.path.c_str()) != 0) {
    NoteEntriesUnsure();
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.path);
  } else {
    NoteEntryGone(resolved.path);
    io_detail::TemporaryGone(resolved.path, false);
  }
}

namespace {
void RenameResolved(const String& old_name, const String& new_name) {
  ResolvedName from;
  if (!io_detail::ResolveForOpen(old_name, from)) return;
  if (!from.exists) {
    RaiseIoError(kFileNotFound, from.path, ENOENT);
    return;
  }
  ResolvedName to = ResolveName(FileName(new_name).view());
  if (!to.directory_ok) {
    RaiseIoError(kPathNotFound, io_detail::MappedPath(new_name), ENOENT);
    return;
  }
  // Has to run before the rename: afterwards the name leads to the new file, and the replaced
  // one's ownership can no longer be read from it.
  io_detail::KeepOwnershipOfPlace(from.path, to);
  if (host.rename(from.path.c_str(), to.path.c_str()) != 0) {
    NoteEntriesUnsure();
    io_detail::RaiseHostError(errno, HostDirection::kWriting, from.path + " -> " + to.path);
  } else {
    NoteEntryGone(from.path);
    NoteEntryMade(to.path);
    io_detail::TemporaryGone(from.path, true);
  }
}
}  // namespace

void TryReplaceFile(const String& from, const String& to) { RenameResolved(from, to); }

// A rename cannot cross file systems. The directories are compared, not the files, so neither file
// needs to exist yet.
void TryCheckSameDevice(const String& name_a, const String& name_b) {
  ResolvedName a = ResolveName(FileName(name_a).view());
  ResolvedName b = ResolveName(FileName(name_b).view());
  if (!a.directory_ok || !b.directory_ok) {
    RaiseIoError(kPathNotFound, io_detail::MappedPath(a.directory_ok ? name_b : name_a), ENOENT);
    return;
  }
  struct stat sa, sb;
  if (host.stat(a.directory.c_str(), &sa) != 0) {
    io_detail::RaiseHostError(errno, HostDirection::kReading, a.directory);
    return;
  }
  if (host.stat(b.directory.c_str(), &sb) != 0) {
    io_detail::RaiseHostError(errno, HostDirection::kReading, b.directory);
    return;
  }
  if (sa.st_dev != sb.st_dev)
    RaiseIoError(kNotSameDevice, a.directory + " -> " + b.directory, EXDEV);
}

// A rename replaces a read-only target without looking at its mode, and RenameResolved does not
// test for it, so this is asked beforehand. A missing entry raises nothing, as there is nothing to
// protect.
void TryCheckNotReadOnly(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  if (!resolved.directory_ok || !resolved.exists) return;
  struct stat st;
  if (StatOf(resolved, st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st)))
    RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
}

// OpenExisting refuses directories, read-only files and links before the length is touched. The
// descriptor is closed even when the cut fails.
void TryTruncateFile(const String& name, int64_t size) {
  std::string path;
  int fd = io_detail::OpenExisting(name, true, &path);
  if (fd < 0) return;
  if (host.ftruncate(fd, size) != 0)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, path);
  io_detail::CloseHostFile(fd, path);
}

namespace {

// Where the file system gives no file a second name (FAT, some network
// file systems): the name is created exclusively and the bytes copied in.
// A kill between the two leaves the name with fewer bytes for a moment.
bool CreateNewCopy(const std::string& from, const std::string& to) {
  // O_EXCL lets exactly one creator win the name. Losing it to another returns false with no error
  // raised, which tells "taken" from a real failure.
  int out = host.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    NoteEntriesUnsure();
    if (errno != EEXIST) io_detail::RaiseHostError(errno, HostDirection::kWriting, to);
    return false;
  }
  NoteEntryMade(to);
  int in = host.open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) io_detail::RaiseHostError(errno, HostDirection::kReading, from);
  unsigned char block[512];
  // A file of 1300 bytes is read as 512, 512 and 276, and the read at 1300 gives 0 and ends the
  // loop. A failed write raises an error, which ends it too.
  for (off_t at = 0; in >= 0 && pending_error == 0;) {
    ssize_t n = host.pread(in, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) io_detail::RaiseHostError(errno, HostDirection::kReading, from);
    if (n <= 0) break;
    if (io_detail::WriteAt(out, block, size_t(n), at)) at += n;
  }
  if (in >= 0) host.close(in);
  io_detail::CloseHostFile(out, to);
  // Judged only after the close, which may be the first to report a failed write. pending_error
  // must be 0 on entry, or the loop is skipped and the new file removed.
  if (pending_error == 0) return true;
  // A copy cut short is no lock of anyone's.
  if (host.unlink(to.c_str()) == 0)
    NoteEntryGone(to);
  else
    NoteEntriesUnsure();
  return false;
}

}  // namespace

// False has two meanings: the name is taken when no error is pending, and the attempt failed when
// one is. Another process may take the name after the exists test; link never replaces an entry,
// so that ends in EEXIST.
bool TryLinkNew(const String& existing, const String& name) {
  ResolvedName from;
  if (!io_detail::ResolveForOpen(existing, from)) return false;
  if (!from.exists) {
    RaiseIoError(kFileNotFound, from.path, ENOENT);
    return false;
  }
  ResolvedName to;
  if (!io_detail::ResolveForOpen(name, to)) return false;
  if (to.exists) return false;  // taken, in whatever case it is spelled
  if (host.link(from.path.c_str(), to.path.c_str()) == 0) {
    NoteEntryMade(to.path);
    return true;
  }
  NoteEntriesUnsure();
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)
    return CreateNewCopy(from.path, to.path);
  if (errno != EEXIST)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, from.path + " -> " + to.path);
  return false;
}
