// The store lock: writers exclusive, readers shared; waits up to a minute
// (or the seconds given), then raises 32.
#pragma once

#include "platform/errors.h"
#include "platform/short_string.h"

enum class LockKind { kShared, kExclusive };
inline constexpr int kLockWaitSeconds = 60;
void TryLockDirectory(const String& directory, LockKind kind, int wait_seconds = kLockWaitSeconds);
// Lets go of the lock taken last, for a step that needs the store alone
// before the run takes the lock it keeps.
void UnlockDirectory();
inline void LockDirectory(const String& directory, LockKind kind, Where where = Where::current()) {
  TryLockDirectory(directory, kind);
  FatalIoCheck(where);
}
