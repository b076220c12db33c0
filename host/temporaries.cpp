// Temporaries: the fresh create, and the list of what this run created.
#include "host/temporaries.h"

#include <cerrno>
#include <string>

#include "host/host.h"
#include "runtime/layer.h"

using io_detail::pending_error;

namespace {

// One entry per fixed name is all a run needs; a name made again takes its
// old entry's place.
struct CreatedTemporary {
  bool held = false;
  bool kept = false;  // the partner of a temporary already in the store
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};
CreatedTemporary created[8];

void Remember(const std::string& path, int fd) {
  struct stat st;
  if (host.fstat(fd, &st) != 0) return;  // the close will tell
  CreatedTemporary* slot = nullptr;
  for (CreatedTemporary& entry : created) {
    if (entry.held && entry.path == path) {
      slot = &entry;
      break;
    }
    if (!entry.held && slot == nullptr) slot = &entry;
  }
  if (slot == nullptr) return;
  slot->held = true;
  slot->kept = false;
  slot->path = path;
  slot->device = st.st_dev;
  slot->inode = st.st_ino;
}

// Creates the file exclusively, never through a link and never blocking;
// -1 with errno set when the name is taken or the create fails. What it
// opens is the regular file it made (O_EXCL refuses any entry that stands,
// a FIFO included), for which O_NONBLOCK changes nothing: the flag stays.
int OpenNew(const std::string& path) {
  const int fd =
      host.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) NoteEntryMade(path);
  return fd;
}

// A planted entry can come back between the removal and the create; it is
// removed again a few times, then the name counts as taken.
constexpr int kCreateAttempts = 8;

int CreateFresh(const String& name, std::string* host_path) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    ResolvedName resolved;
    if (!io_detail::ResolveForOpen(name, resolved)) return -1;
    if (resolved.exists) {
      struct stat st;
      if (host.lstat(resolved.path.c_str(), &st) == 0) {
        // A directory cannot go, and a file that carries the read-only
        // attribute may not, as creating over it may not.
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyAttribute(st))) {
          RaiseIoError(kAccessDenied, resolved.path, EACCES);
          return -1;
        }
        const bool gone = host.unlink(resolved.path.c_str()) == 0;
        if (gone) NoteEntryGone(resolved.path);
        if (!gone && errno != ENOENT) {
          NoteEntriesUnsure();
          io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.path);
          return -1;
        }
      } else if (errno != ENOENT) {
        io_detail::RaiseHostError(errno, HostDirection::kReading, resolved.path);
        return -1;
      }
    }
    int fd = OpenNew(resolved.path);
    if (fd >= 0) {
      Remember(resolved.path, fd);
      if (host_path != nullptr) *host_path = resolved.path;
      return fd;
    }
    if (pending_error != 0) return -1;
    if (errno != EEXIST) {
      if (errno == ENOENT)
        RaiseIoError(kPathNotFound, resolved.path, ENOENT);
      else
        io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.path);
      return -1;
    }
  }
  RaiseIoError(kAccessDenied);
  return -1;
}

// The exclusive create of a file that must not replace anything: an entry
// of the name, of whatever kind, is left as it is and refuses the create.
int CreateExclusive(const String& name, std::string* host_path) {
  ResolvedName resolved;
  if (!io_detail::ResolveForOpen(name, resolved)) return -1;
  int fd = resolved.exists ? -1 : OpenNew(resolved.path);
  if (fd >= 0) {
    if (host_path != nullptr) *host_path = resolved.path;
    return fd;
  }
  if (pending_error != 0) return -1;
  if (resolved.exists || errno == EEXIST)
    RaiseIoErrorBecause(kAccessDenied, resolved.path, "already there, and left as it is");
  else if (errno == ENOENT)
    RaiseIoError(kPathNotFound, resolved.path, ENOENT);
  else
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.path);
  return -1;
}

}  // namespace

void TryCreateExclusive(TextFile& file, const String& name) {
  io_detail::CreateTextWith(file, name, CreateExclusive);
}

void TryCreateTemporary(TextFile& file, const String& name) {
  io_detail::CreateTextWith(file, name, CreateFresh);
}

void TryCreateTemporary(RecordFile& file, const String& name, uint32_t record_size) {
  io_detail::CreateRecordsWith(file, name, record_size, CreateFresh);
}

namespace io_detail {

void TemporaryGone(const std::string& path, bool into_store) {
  bool was_temporary = false;
  for (CreatedTemporary& entry : created) {
    if (entry.held && entry.path == path) {
      entry.held = false;
      was_temporary = true;
    }
  }
  if (!was_temporary || !into_store) return;
  // A change has begun to move its new files into the store: the rest of
  // them finish it, and a stop must leave them.
  for (CreatedTemporary& entry : created)
    if (entry.held) entry.kept = true;
}

void RemoveCreatedTemporaries() {
  for (CreatedTemporary& entry : created) {
    if (!entry.held) continue;
    entry.held = false;
    if (entry.kept) continue;
    // Only the file this run made: whatever took its name since stays.
    struct stat st;
    if (host.lstat(entry.path.c_str(), &st) != 0 || st.st_dev != entry.device ||
        st.st_ino != entry.inode)
      continue;
    if (host.unlink(entry.path.c_str()) == 0) {
      NoteEntryGone(entry.path);
    } else {
      NoteEntriesUnsure();
      RaiseIoError(MapHostError(errno, HostDirection::kWriting));
      TellSysopAbout(String(std::string_view(entry.path)), "cannot remove this run's temporary",
                TakeIoError());
    }
  }
}

}  // namespace io_detail
