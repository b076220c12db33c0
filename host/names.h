// How DOS names and DOS error numbers map onto the host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResolvedName {
  bool directory_ok = false;  // every directory of the name exists
  bool exists = false;        // the last component has an entry
  std::string directory;      // host directory, ending in "/"
  std::string path;           // host path of the entry (as spelled when new)
  // What stat said of the entry when the look-up found it by its exact
  // spelling a moment ago (a case-blind match is not looked at): a caller
  // that would stat it next has the answer.
  bool looked = false;
  struct stat st = {};
};

// The host directory that stands for the root of the drive, ending in "/".
std::string DriveRoot();
// How the last component of a name is looked up.
enum class LastPart {
  kLookUp,        // the exact spelling, else the first case-blind match
  kExactMissing,  // as kLookUp, the exact spelling known to be missing
  kAsSpelled,     // not at all: `path` ends in it as spelled, `exists` stays false
};
// Maps a DOS name onto a host path, matching each component case-blind.
ResolvedName ResolveName(std::string_view name, LastPart last = LastPart::kLookUp);
// What stat says of the entry a look-up found: the look-up's own answer
// when it looked a moment ago, else asked now (0, or -1 with errno set).
int StatOf(const ResolvedName& resolved, struct stat& st);
// Every entry of the name's directory that matches its last component
// case-blind (its case twins, when more than one), in byte order; none when
// the directory is missing or cannot be read.
std::vector<std::string> CaseBlindEntries(std::string_view name);
// Whether two names are the same but for the case of their ASCII letters,
// as every look-up of a name matches them.
bool SameCaseBlind(std::string_view a, std::string_view b);
// A directory of the drive (its DOS name) that the run has just opened as a
// directory at the host path, as the look-up would find it (its exact
// spelling, else its first case-blind match): known from then on, as a
// walk to it would have made it known.
void RememberDirectory(std::string_view name, const std::string& host_path);
// Forgets the directories found so far (each run starts with none), and
// the locked directory's listing.
void ForgetKnownDirectories();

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

enum class HostDirection { kReading, kWriting };
uint16_t MapHostError(int error, HostDirection direction);
namespace io_detail {
// The host's own error number behind the last mapped one, for the sysop's
// reason text.
extern int last_host_error;
}  // namespace io_detail

// The DOS read-only attribute, emulated from the mode bits.
bool IsReadOnlyAttribute(const struct stat& st);
// The run's effective user: asked of the host once, since a run never
// changes it (a child forked from the run, which may, asks afresh; and so
// does a run whose seam has another geteuid put in).
uid_t RunUser();
