// The locked directory's listing (held_listing.h says when it may answer):
// which names it answers for, reading it, and keeping it true by the run's
// own changes.
#include "host/held_listing.h"

#include <string>
#include <vector>

#include "host/host.h"
#include "host/lock.h"
#include "host/lookup_detail.h"

namespace {

// The one state all functions here share. `entries` means something only while `read` is set;
// `trusted` outlives a drop of the listing, so it may be set before the lock is taken.
struct HeldListing {
  std::vector<std::string> trusted;  // the names it answers for
  std::string directory;             // the locked directory, ending in "/"; empty: none
  bool read = false;
  std::vector<std::string> entries;  // while read: the directory's names
};
HeldListing listing;

// The directory must match byte for byte, closing slash included; only the name is compared
// without regard to case.
bool AnsweredByListing(const std::string& directory, std::string_view component) {
  if (listing.directory.empty() || directory != listing.directory) return false;
  for (const std::string& name : listing.trusted)
    if (SameCaseBlind(name, component)) return true;
  return false;
}

// Reads the listing when it is not read yet; false when the directory
// cannot be read (the look-up then asks the host as without it).
bool ReadListing() {
  if (listing.read) return true;
  DIR* dir = host.opendir(listing.directory.c_str());
  // `read` stays false here, so the next look-up tries the directory again.
  if (dir == nullptr) return false;
  listing.entries.clear();
  while (struct dirent* item = host.readdir(dir)) listing.entries.emplace_back(item->d_name);
  host.closedir(dir);
  listing.read = true;
  return true;
}

// The listing's entry for a path in the locked directory, when it is read.
std::string_view ListedName(const std::string& path) {
  // With "/s/" held, "/s/A.DAT" gives "A.DAT", while "/s/" itself and "/s/sub/A.DAT" give an empty
  // view. The view points into `path` and must not outlive it.
  if (!listing.read || path.size() <= listing.directory.size() ||
      path.compare(0, listing.directory.size(), listing.directory) != 0)
    return {};
  std::string_view name(path);
  name.remove_prefix(listing.directory.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

}  // namespace

// Never reads the directory itself: false means either that an entry exists or that the listing
// cannot tell.
bool lookup_detail::ListedMissing(const std::string& directory, std::string_view component) {
  if (!listing.read || !AnsweredByListing(directory, component)) return false;
  for (const std::string& name : listing.entries)
    if (SameCaseBlind(name, component)) return false;
  return true;
}

bool lookup_detail::ListedExactly(const std::string& directory, std::string_view component) {
  if (!listing.read || !AnsweredByListing(directory, component)) return false;
  for (const std::string& name : listing.entries)
    if (name == component) return true;
  return false;
}

// The return value says whether the listing could answer, `found` whether a name matched. On false
// the caller's `found` and `entry` are left as they were.
bool lookup_detail::MatchInListing(const std::string& directory, std::string_view component,
                                   std::string& entry, bool& found) {
  if (!AnsweredByListing(directory, component) || !ReadListing()) return false;
  found = false;
  for (const std::string& name : listing.entries) {
    if (!SameCaseBlind(name, component)) continue;
    // The smallest spelling in byte order wins, whatever order readdir gave: of "a.dat" and
    // "A.DAT" it is "A.DAT".
    if (!found || name < entry) entry = name;
    found = true;
  }
  return true;
}

bool ListingAnswers(const ResolvedName& resolved, bool& found) {
  // The path must begin with the directory and go on past it, or the cut below would not yield the
  // name.
  if (!resolved.directory_ok || resolved.path.size() <= resolved.directory.size() ||
      resolved.path.compare(0, resolved.directory.size(), resolved.directory) != 0)
    return false;
  const std::string_view component =
      std::string_view(resolved.path).substr(resolved.directory.size());
  if (!AnsweredByListing(resolved.directory, component) || !ReadListing()) return false;
  found = false;
  for (const std::string& name : listing.entries) found = found || SameCaseBlind(name, component);
  return true;
}

bool KnownMissing(const ResolvedName& resolved) {
  if (!resolved.directory_ok || resolved.exists ||
      resolved.path.size() <= resolved.directory.size() ||
      resolved.path.compare(0, resolved.directory.size(), resolved.directory) != 0)
    return false;
  return lookup_detail::ListedMissing(
      resolved.directory, std::string_view(resolved.path).substr(resolved.directory.size()));
}

// Replaces the earlier set and keeps only the last part of each name: "DATA\USERS.DAT" is held as
// "USERS.DAT".
void TrustListingFor(const char* const* names, int count) {
  listing.trusted.clear();
  for (int i = 0; i < count; ++i) {
    std::string_view name(names[i]);
    const size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    listing.trusted.emplace_back(name);
  }
}

// Dropping first keeps one directory's entries from answering for another. Nothing is read yet;
// the closing slash ("/s" becomes "/s/") is what the comparisons and prefix tests rely on.
void HoldListingOf(const std::string& directory) {
  DropHeldListing();
  listing.directory = directory;
  if (listing.directory.empty() || listing.directory.back() != '/') listing.directory.push_back('/');
}

void DropHeldListing() {
  listing.directory.clear();
  listing.read = false;
  listing.entries.clear();
}

// Does nothing until the listing is read, since that later read will find the entry. A name
// already present is not added twice, because NoteEntryGone takes out just one.
void NoteEntryMade(const std::string& path) {
  const std::string_view name = ListedName(path);
  if (name.empty()) return;
  for (const std::string& entry : listing.entries)
    if (entry == name) return;
  listing.entries.emplace_back(name);
}

// Compares exactly, so an entry that differs only in case stays listed.
void NoteEntryGone(const std::string& path) {
  const std::string_view name = ListedName(path);
  if (name.empty()) return;
  for (size_t i = 0; i < listing.entries.size(); ++i)
    if (listing.entries[i] == name) {
      listing.entries.erase(listing.entries.begin() + std::ptrdiff_t(i));
      return;
    }
}

// Unlike DropHeldListing this keeps the directory, so the next look-up that needs the listing
// reads it afresh.
void NoteEntriesUnsure() {
  listing.read = false;
  listing.entries.clear();
}
