// How DOS names map onto host paths: "\" is the root of the drive named by
// NEWS_DRIVE, and components are matched case-blind.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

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
