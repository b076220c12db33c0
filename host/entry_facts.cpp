// Facts about entries, through the host seam.
#include "host/entry_facts.h"

#include <grp.h>
#include <pwd.h>

#include "host/host.h"
#include "runtime/layer.h"

// Reads status, free room and account names from the system without changing anything. The entry
// queries resolve a DOS name first; the name lookups take a number and fall back to its digits.
bool EntryStatus(const String& name, struct stat& st) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok && resolved.exists && StatOf(resolved, st) == 0;
}

int64_t FreeRoomBeside(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  if (!resolved.directory_ok) return -1;
  struct statvfs room;
  if (host.statvfs(resolved.directory.empty() ? "." : resolved.directory.c_str(), &room) != 0)
    return -1;
  // Widened before multiplying so that large disks do not overflow: 2560 blocks of 4096 bytes give
  // 10485760, exactly kLowRoomBytes.
  return int64_t(room.f_bavail) * int64_t(room.f_frsize);
}

std::string UserNameOf(uid_t uid) {
  struct passwd entry, *found = nullptr;
  char buffer[1024];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  return std::to_string(uid);
}

std::string GroupNameOf(gid_t gid) {
  struct group entry, *found = nullptr;
  char buffer[1024];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->gr_name;
  return std::to_string(gid);
}

