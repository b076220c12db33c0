// What a DOS name finds: whether it has an entry and of what kind, its
// size, age and spelling, its host path, and a directory's entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/short_string.h"

// The size of an existing file, -1 when it does not exist.
int64_t FileSize(const String& name);
// Seconds since the file's status last changed (its ctime: created,
// written, renamed or its mode changed; setting its modification time back
// does not age it), as the board judges its lock; false when it does not
// exist.
bool FileAge(const String& name, int64_t& seconds);
// True when the name is an existing regular file that can be opened for
// reading; otherwise raises the error an open for reading would raise.
bool ProbeReadable(const String& name);
// Whether the name has an entry of any kind (a file, a directory, a link).
bool EntryExists(const String& name);
// Whether either name (both in one directory) has an entry of any kind:
// as EntryExists of each, with one listing of the directory for both where
// neither spelling stands as given.
bool EitherEntryExists(const String& first, const String& second);
// Whether the name's entry is a regular file (not a link, a FIFO or a
// directory); looks without opening it, and without following a link
// unless asked to.
bool RegularFileEntry(const String& name, bool follow_link = false);
// The spelling of the entry that the name finds (its last component), or the
// name's own spelling when there is none.
String EntrySpelling(const String& name);
// The host directory that stands for the root of the drive, ending in "/".
std::string DriveRootPath();
// The host path for a DOS name, matched case-blind; for tests and tools.
// Empty when a directory of the name does not exist.
std::string HostPathFor(const String& name);
// The names of the entries of the directory the name finds (but "." and
// ".."), in the order the host gives them; false when it cannot be read.
bool DirectoryEntries(const String& name, std::vector<std::string>& entries);
