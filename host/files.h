// Files by name: erase, replace, the checks before a replace, cut-backs,
// sizes and the directory sync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/short_string.h"

void TryEraseFile(const String& name);
// Puts a complete file in the place of another in one step (the old one, if
// any, is replaced); used to shorten the window in which a store is unpaired.
void TryReplaceFile(const String& from, const String& to);
// Raises 17 unless a file in directory_a could be renamed into directory_b.
void TryCheckSameDevice(const String& name_a, const String& name_b);
// Raises 5 when the file exists and carries the read-only attribute.
void TryCheckNotReadOnly(const String& name);
// Cuts an existing file to the size; for the repair of a failed change.
void TryTruncateFile(const String& name, int64_t size);
// Forces an existing file's data to disk (after a cut by name).
void TrySyncFile(const String& name, Where where = Where::current());
// Gives an existing file a second name, in one step that fails when the name
// is taken: an exclusive create of a file already written. False when the
// name was taken (no error pending) or on an error (pending).
bool TryLinkNew(const String& existing, const String& name);
// Forces a directory entry change to disk (after renames); raises the
// mapped error when the directory cannot be opened for it. The place names
// the caller for tests that tell fsyncs apart.
void TrySyncDirectory(const String& name_in_directory, Where where = Where::current());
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

// --- The stopping forms.

inline void EraseFile(const String& name, Where where = Where::current()) {
  TryEraseFile(name);
  FatalIoCheck(where);
}
inline void ReplaceFile(const String& from, const String& to, Where where = Where::current()) {
  TryReplaceFile(from, to);
  FatalIoCheck(where);
}
inline void CheckSameDevice(const String& name_a, const String& name_b,
                            Where where = Where::current()) {
  TryCheckSameDevice(name_a, name_b);
  FatalIoCheck(where);
}
inline void CheckNotReadOnly(const String& name, Where where = Where::current()) {
  TryCheckNotReadOnly(name);
  FatalIoCheck(where);
}
inline void TruncateFile(const String& name, int64_t size, Where where = Where::current()) {
  TryTruncateFile(name, size);
  FatalIoCheck(where);
}
inline void SyncFile(const String& name, Where where = Where::current()) {
  TrySyncFile(name, where);
  FatalIoCheck(where);
}
inline void SyncDirectory(const String& name_in_directory, Where where = Where::current()) {
  TrySyncDirectory(name_in_directory, where);
  FatalIoCheck(where);
}
