// What the case-blind look-up shares with the remembered directories and
// the held listing; nothing outside those three files of host/ includes it.
#pragma once

#include <string>
#include <string_view>

namespace lookup_detail {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The host directories that the run has found for the directory parts of
// its names on the drive, so that the store's directory is walked once per
// run and not once per file. The run itself never creates, renames or
// removes a directory; one that goes away while the run goes on no longer
// answers the lookup of a name in it, and the name is then resolved afresh
// from the root (ResolveName), as without this list.
struct KnownDirectory {
  std::string key;   // the drive root and the directory part as spelled
  std::string path;  // the host directory, ending in "/"
};
KnownDirectory* FindKnown(const std::string& key);
// Keeps a directory found, in the place of the one known under the same key.
void Remember(const std::string& key, const std::string& path);

// Whether the held listing, read already, has no entry of the component in
// any case: then neither its exact spelling nor a case twin stands, and no
// host call is needed to say so.
bool ListedMissing(const std::string& directory, std::string_view component);
// Whether the held listing, read already, has an entry of the component's
// exact spelling: then the exact spelling stands, as a stat would find.
bool ListedExactly(const std::string& directory, std::string_view component);
// Whether the held listing answers for the component (it is read for it
// when it is not yet); when it does, `found` tells whether it has an entry
// of it in any case, and `entry` is the first such in byte order.
bool MatchInListing(const std::string& directory, std::string_view component, std::string& entry,
                    bool& found);

}  // namespace lookup_detail
