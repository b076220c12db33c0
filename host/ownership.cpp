// Owner, group and mode of the files a change writes into the store.
#include "host/ownership.h"

#include <cerrno>
#include <string>

#include "host/entry_facts.h"
#include "host/host.h"
#include "runtime/layer.h"
#include "host/names.h"
#include "host/read_only.h"

namespace {

bool InGroup(gid_t group) {
  if (host.getegid() == group) return true;
  gid_t groups[256];
  int count = host.getgroups(256, groups);
  for (int i = 0; i < count; ++i)
    if (groups[i] == group) return true;
  return false;
}

// The mode of a file made new in a directory: the directory's read and
// write bits, and always its owner's own.
mode_t ModeFromDirectory(mode_t directory_mode) { return (directory_mode & 0666) | 0600; }

// Gives the open file the owner, group and mode asked for, as far as the run
// may; a host that refuses (a file system without owners) leaves it as is.
void Give(int fd, uid_t owner, gid_t group, mode_t mode) {
  struct stat now;
  if (host.fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) return;
  const bool root = RunUser() == 0;
  uid_t new_owner = (owner != now.st_uid && root) ? owner : uid_t(-1);
  gid_t new_group = (group != now.st_gid && (root || InGroup(group))) ? group : gid_t(-1);
  if (new_owner != uid_t(-1) || new_group != gid_t(-1)) host.fchown(fd, new_owner, new_group);
  // After the owner: a change of owner may clear mode bits.
  if ((now.st_mode & 0777) != (mode & 0777) || new_owner != uid_t(-1) ||
      new_group != gid_t(-1))
    host.fchmod(fd, mode & 0777);
}

bool told = false;

}  // namespace

void TellUnlessOwnershipKept(const char* const* names, int count) {
  if (told || count <= 0 || RunUser() == 0) return;
  ResolvedName first = ResolveName(FileName(names[0]).view());
  if (!first.directory_ok) return;
  // The directory first (it gives new files their owner), then each file.
  std::string path = first.directory;
  for (int i = -1; i < count; ++i) {
    if (i >= 0) {
      ResolvedName resolved = ResolveName(FileName(names[i]).view());
      if (!resolved.exists) continue;
      path = resolved.path;
    }
    struct stat st;
    if (host.stat(path.c_str(), &st) != 0) continue;
    if (st.st_uid == RunUser() && InGroup(st.st_gid)) continue;
    told = true;
    const std::string owner = UserNameOf(st.st_uid);
    std::string reason = "owned by " + owner + ":" + GroupNameOf(st.st_gid) +
                         ", which this run (user " + UserNameOf(RunUser()) +
                         ") cannot give the files it writes; run it as " + owner +
                         " (runuser -u " + owner + ") or as root";
    if (i < 0 && path.size() > 1) path.pop_back();  // the directory without its "/"
    TellSysop(path, reason, 0);
    return;
  }
}

namespace io_detail {

void OwnLikeDirectory(int fd, const std::string& directory) {
  struct stat st;
  if (host.stat(directory.empty() ? "." : directory.c_str(), &st) != 0) return;
  Give(fd, st.st_uid, st.st_gid, ModeFromDirectory(st.st_mode));
}

void KeepOwnershipOfPlace(const std::string& from_path, const ResolvedName& to) {
  struct stat old;
  const bool replaces = to.exists && host.stat(to.path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A file of the store renamed within it (NEWS.NEW set aside) is not new.
  if (!replaces && from_path.substr(0, from_path.find_last_of('/') + 1) == to.directory) return;
  // Opened without following a link: only the regular file made for the
  // change is given anything.
  int fd = host.open(from_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;  // the rename will tell
  if (replaces)
    Give(fd, old.st_uid, old.st_gid, old.st_mode);
  else
    OwnLikeDirectory(fd, to.directory);
  host.close(fd);
}

}  // namespace io_detail
