// Files by name: opening by DOS name, erasing, replacing, the checks before
// a replace, cut-backs, sizes and the directory sync.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "runtime/layer.h"
#include "host/ownership.h"
#include "host/path_cause.h"

using io_detail::pending_error;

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

void RaiseHostError(int host_error, HostDirection direction, std::string_view host_path) {
  RaiseIoError(MapHostError(host_error, direction), host_path, host_error);
}

std::string MappedPath(const String& name) {
  FileName file(name);
  std::string_view dos = file.view();
  std::string path;
  if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    path = DriveRoot();
    dos.remove_prefix(1);
  }
  for (char c : dos) path.push_back(c == '\\' ? '/' : c);
  return path;
}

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

// Opens an existing file; read-write opens honour the read-only attribute.
// The checks look at the file opened, so that the name is looked up once;
// when the open fails, a directory or a read-only file still gives 5 before
// the open's own reason, as when the checks came first.
int OpenExisting(const String& name, bool write, std::string* host_path, struct stat* opened) {
  auto refused = [](const struct stat& st, bool write) {
    return S_ISDIR(st.st_mode) || (write && IsReadOnlyAttribute(st));
  };
  auto refuse = [&](const std::string& path, int open_error, const struct stat* st) {
    if (st != nullptr && refused(*st, write))
      RaiseIoError(kAccessDenied, path, S_ISDIR(st->st_mode) ? EISDIR : EACCES);
    else
      RaiseHostError(open_error, HostDirection::kReading, path);
  };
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
  struct stat st;
  int fd = host.open(resolved.path.c_str(), flags, 0);
  if (fd < 0) {
    const int open_error = errno;
    if (open_error == ELOOP && write) {
      RefuseLink(resolved.path);
      return -1;
    }
    if (open_error != ENOENT && host.stat(resolved.path.c_str(), &st) == 0) {
      refuse(resolved.path, open_error, &st);  // the entry of that spelling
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
      if (open_error != ENOENT && FirstFailingPart(name, part, why))
        RaiseHostError(why, HostDirection::kReading, part);
      else
        RaiseIoError(kFileNotFound, resolved.path, ENOENT);
      return -1;
    }
    if (resolved.path == spelled) {
      refuse(spelled, open_error, nullptr);
      return -1;
    }
    fd = host.open(resolved.path.c_str(), flags, 0);
    if (fd < 0) {
      const int error = errno;
      if (error == ELOOP && write) {
        RefuseLink(resolved.path);
        return -1;
      }
      refuse(resolved.path, error, host.stat(resolved.path.c_str(), &st) == 0 ? &st : nullptr);
      return -1;
    }
  }
  if (host.fstat(fd, &st) != 0) {
    RaiseHostError(errno, HostDirection::kReading, resolved.path);
    host.close(fd);
    return -1;
  }
  if (refused(st, write)) {
    host.close(fd);
    RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return -1;
  }
  if (!KeepRegular(fd, st, resolved.path)) return -1;
  if (opened != nullptr) *opened = st;
  if (host_path != nullptr) *host_path = std::move(resolved.path);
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

void TryEraseFile(const String& name) {
  ResolvedName resolved;
  if (!io_detail::ResolveForOpen(name, resolved)) return;
  if (!resolved.exists) {
    RaiseIoError(kFileNotFound, resolved.path, ENOENT);
    return;
  }
  struct stat st;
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

void TryCheckNotReadOnly(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  if (!resolved.directory_ok || !resolved.exists) return;
  struct stat st;
  if (StatOf(resolved, st) == 0 && (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st)))
    RaiseIoError(kAccessDenied, resolved.path, S_ISDIR(st.st_mode) ? EISDIR : EACCES);
}

void TryTruncateFile(const String& name, int64_t size) {
  std::string path;
  int fd = io_detail::OpenExisting(name, true, &path);
  if (fd < 0) return;
  if (host.ftruncate(fd, size) != 0)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, path);
  io_detail::CloseHostFile(fd, path);
}

void TrySyncFile(const String& name, Where where) {
  std::string path;
  int fd = io_detail::OpenExisting(name, false, &path);
  if (fd < 0) return;
  host_sync_caller = where;
  if (host.fsync(fd) != 0) io_detail::RaiseHostError(errno, HostDirection::kWriting, path);
  io_detail::CloseHostFile(fd, path);
}

namespace {

// Where the file system gives no file a second name (FAT, some network
// file systems): the name is created exclusively and the bytes copied in.
// A kill between the two leaves the name with fewer bytes for a moment.
bool CreateNewCopy(const std::string& from, const std::string& to) {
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
  for (off_t at = 0; in >= 0 && pending_error == 0;) {
    ssize_t n = host.pread(in, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) io_detail::RaiseHostError(errno, HostDirection::kReading, from);
    if (n <= 0) break;
    if (io_detail::WriteAt(out, block, size_t(n), at)) at += n;
  }
  if (in >= 0) host.close(in);
  io_detail::CloseHostFile(out, to);
  if (pending_error == 0) return true;
  // A copy cut short is no lock of anyone's.
  if (host.unlink(to.c_str()) == 0)
    NoteEntryGone(to);
  else
    NoteEntriesUnsure();
  return false;
}

}  // namespace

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

int64_t FileSize(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.exists || StatOf(resolved, st) != 0) return -1;
  return st.st_size;
}

void TrySyncDirectory(const String& name_in_directory, Where where) {
  // A change is reported done only once its names are on disk: a directory
  // that cannot be opened for the sync fails the change's end. Only the
  // directory is wanted: the name itself is not looked up.
  ResolvedName resolved = ResolveName(FileName(name_in_directory).view(), LastPart::kAsSpelled);
  if (!resolved.directory_ok) {
    RaiseIoError(kPathNotFound);
    return;
  }
  int fd = host.open(resolved.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.directory);
    return;
  }
  host_sync_caller = where;
  if (host.fsync(fd) != 0 && errno != EINVAL)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.directory);
  host.close(fd);
}

int io_detail::OpenRegularQuietly(const String& name, bool write, std::string& host_path,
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

bool ProbeReadable(const String& name) {
  std::string path;
  struct stat st;
  int fd = io_detail::OpenExisting(name, false, &path, &st);
  if (fd < 0) return false;
  const bool regular = S_ISREG(st.st_mode);
  io_detail::CloseHostFile(fd, path);
  if (!regular && pending_error == 0) RaiseIoError(kAccessDenied, path, 0);
  return regular && pending_error == 0;
}

std::string HostPathFor(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok ? resolved.path : std::string();
}

bool FileAge(const String& name, int64_t& seconds) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.exists || StatOf(resolved, st) != 0) return false;
  seconds = int64_t(host.time(nullptr)) - int64_t(st.st_ctime);
  return true;
}

bool EntryExists(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok && resolved.exists;
}

bool EitherEntryExists(const String& first, const String& second) {
  const ResolvedName names[2] = {ResolveName(FileName(first).view(), LastPart::kAsSpelled),
                                 ResolveName(FileName(second).view(), LastPart::kAsSpelled)};
  // The store's own names under its lock: the listing held for them answers
  // for any entry of either, in any case, as the looks below would.
  bool listed[2] = {false, false};
  if (names[0].directory == names[1].directory && ListingAnswers(names[0], listed[0]) &&
      ListingAnswers(names[1], listed[1]))
    return listed[0] || listed[1];
  struct stat st;
  for (const ResolvedName& name : names) {
    if (!name.directory_ok) return EntryExists(first) || EntryExists(second);
    if (host.lstat(name.path.c_str(), &st) == 0) return true;
  }
  if (names[0].directory != names[1].directory)
    return EntryExists(first) || EntryExists(second);
  std::string_view wanted[2];
  for (int i = 0; i < 2; ++i)
    wanted[i] = std::string_view(names[i].path).substr(names[i].directory.size());
  DIR* dir = host.opendir(names[0].directory.empty() ? "." : names[0].directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent* item = host.readdir(dir))
    found = found || SameCaseBlind(item->d_name, wanted[0]) ||
            SameCaseBlind(item->d_name, wanted[1]);
  host.closedir(dir);
  return found;
}

bool RegularFileEntry(const String& name, bool follow_link) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.directory_ok || !resolved.exists) return false;
  int looked = follow_link ? StatOf(resolved, st) : host.lstat(resolved.path.c_str(), &st);
  return looked == 0 && S_ISREG(st.st_mode);
}

String EntrySpelling(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  std::string_view path = resolved.path;
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (!resolved.directory_ok) {
    std::string_view spelled = name.view();
    size_t separator = spelled.find_last_of("\\/");
    return String(separator == std::string_view::npos ? spelled : spelled.substr(separator + 1));
  }
  return String(path);
}

std::string DriveRootPath() { return DriveRoot(); }

bool DirectoryEntries(const String& name, std::vector<std::string>& entries) {
  const std::string path = HostPathFor(name);
  TakeIoError();
  if (path.empty()) return false;
  DIR* dir = host.opendir(path.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = host.readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name);
  }
  host.closedir(dir);
  return true;
}
