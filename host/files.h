// Files by name: erase, replace, a second name, the checks before a
// replace, cut-backs and the syncs that put a change on disk.
#pragma once

#include <cstdint>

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
