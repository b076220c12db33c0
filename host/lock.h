// The store lock: writers exclusive, readers shared; waits up to a minute
// (or the seconds given), then raises 32.
#pragma once

#include "runtime/errors.h"
#include "runtime/short_string.h"

enum class LockKind { kShared, kExclusive };
inline constexpr int kLockWaitSeconds = 60;
void TryLockDirectory(const String& directory, LockKind kind, int wait_seconds = kLockWaitSeconds);
// Trades the lock taken last for the other kind (waiting as its taking
// waited); nothing when none is held. A reader that finds a stopped run's
// note trades its shared lock up to heal the store, then back.
void TryChangeLock(LockKind kind);
inline void ChangeLock(LockKind kind, Where where = Where::current()) {
  TryChangeLock(kind);
  FatalIoCheck(where);
}
// The names of the locked directory that only these programs make, rename
// and erase, and only under its exclusive lock (the store's own files, as
// the store spells them, with or without their directory): while the run
// holds that lock, a look-up of one of them that misses its exact spelling
// is answered from one listing of the directory (host/held_listing.h).
void TrustListingFor(const char* const* names, int count);
// Whether the run holds a store lock (none without a store directory).
bool HoldsStoreLock();
// Lets go of the lock taken last, for a step that needs the store alone
// before the run takes the lock it keeps.
void UnlockDirectory();
inline void LockDirectory(const String& directory, LockKind kind, Where where = Where::current()) {
  TryLockDirectory(directory, kind);
  FatalIoCheck(where);
}

// The intake's lock token: a text that names this run and no other run
// (the process and the time), and whether the process a token names is gone
// (one that lives under another user still counts as living).
ShortString<40> RunToken();
bool ProcessGone(int32_t process);
