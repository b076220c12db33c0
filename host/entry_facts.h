// Facts about a store's entries for the checker: what the host says of an
// entry (owner, group, mode) and the room left on its file system.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "runtime/short_string.h"

// What stat says of the entry the name finds (case-blind); false when
// there is none or it cannot be looked at.
bool EntryStatus(const String& name, struct stat& st);
// Bytes free to an ordinary user on the file system of the name's
// directory; -1 when that cannot be told.
int64_t FreeRoomBeside(const String& name);
// The room a few of the board's exports need: less than this free beside
// the store is told (the board cuts news.new where its disk fills).
inline constexpr int64_t kLowRoomBytes = 10 * 1024 * 1024;
// The names of a user and a group, or their numbers when the system has
// no name for them.
std::string UserNameOf(uid_t uid);
std::string GroupNameOf(gid_t gid);
