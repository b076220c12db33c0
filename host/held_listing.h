// The locked directory's listing, which answers the case-blind look-up of
// the store's own files while the run holds the store's exclusive lock.
#pragma once

#include <string>

#include "host/names.h"

// The locked directory's listing. Some names of a directory are made,
// renamed and erased only by these programs, and only under the directory's
// exclusive lock (the store's own files). While the run holds that lock, the
// case-blind look-up of such a name whose exact spelling is missing is
// answered from one listing of the directory, read at the first such
// look-up and kept true by the run's own changes (NoteEntryMade,
// NoteEntryGone; a change that fails drops it, to be read again): no one
// else can change those names meanwhile. Every other name (what the board or
// the sysop writes, NEWS.NEW and the locks among them) is looked up afresh.
// The names are set by the lock's user (TrustListingFor, lock.h).
// Whether the held listing says that the name, resolved as spelled
// (LastPart::kAsSpelled), has no entry in any case: an open of it would
// fail with ENOENT and so would the case-blind look-up after it.
bool KnownMissing(const ResolvedName& resolved);
// Whether the held listing answers for the name, resolved as spelled; when
// it does, `found` tells whether it has an entry of the name in any case
// (the listing is read for it when it is not yet).
bool ListingAnswers(const ResolvedName& resolved, bool& found);
// The lock on the directory (a host path) is taken, or let go.
void HoldListingOf(const std::string& directory);
void DropHeldListing();
// The run made an entry at the host path, erased one, or changed entries in
// a way it cannot tell (a failed change).
void NoteEntryMade(const std::string& path);
void NoteEntryGone(const std::string& path);
void NoteEntriesUnsure();
