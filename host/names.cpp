// DOS names on the host: "\" is the root of the drive named by NEWS_DRIVE,
// components are matched case-blind, and host error numbers are mapped onto
// the DOS ones.
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/lock.h"
#include "runtime/io.h"
#include "host/names.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool SameCaseBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

namespace {

// The locked directory's listing (names.h says when it may answer).
struct HeldListing {
  std::vector<std::string> trusted;  // the names it answers for
  std::string directory;             // the locked directory, ending in "/"; empty: none
  bool read = false;
  std::vector<std::string> entries;  // while read: the directory's names
};
HeldListing listing;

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
  if (dir == nullptr) return false;
  listing.entries.clear();
  while (struct dirent* item = host.readdir(dir)) listing.entries.emplace_back(item->d_name);
  host.closedir(dir);
  listing.read = true;
  return true;
}

// The listing's entry for a path in the locked directory, when it is read.
std::string_view ListedName(const std::string& path) {
  if (!listing.read || path.size() <= listing.directory.size() ||
      path.compare(0, listing.directory.size(), listing.directory) != 0)
    return {};
  std::string_view name(path);
  name.remove_prefix(listing.directory.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

// Whether the held listing, read already, has no entry of the component in
// any case: then neither its exact spelling nor a case twin stands, and no
// host call is needed to say so.
bool ListedMissing(const std::string& directory, std::string_view component) {
  if (!listing.read || !AnsweredByListing(directory, component)) return false;
  for (const std::string& name : listing.entries)
    if (SameCaseBlind(name, component)) return false;
  return true;
}

// Whether the held listing, read already, has an entry of the component's
// exact spelling: then the exact spelling stands, as a stat would find.
bool ListedExactly(const std::string& directory, std::string_view component) {
  if (!listing.read || !AnsweredByListing(directory, component)) return false;
  for (const std::string& name : listing.entries)
    if (name == component) return true;
  return false;
}

// Finds the entry of the directory that stands for the component: the exact
// spelling wins, otherwise the first case-blind match in byte order.
// Gives false when there is none. `is_directory`, when given, tells whether
// an exact match is a directory (-1: not known, for a case-blind match).
// `directory_read`, when given, tells whether the directory answered: an
// exact match, or a directory that could be read. `exact_missing`: the
// caller found no entry of the exact spelling a moment ago.
bool MatchEntry(const std::string& directory, std::string_view component, std::string& entry,
                int* is_directory = nullptr, bool* directory_read = nullptr,
                bool exact_missing = false, ResolvedName* looked = nullptr) {
  std::string exact = directory + std::string(component);
  struct stat st;
  if (is_directory != nullptr) *is_directory = -1;
  if (directory_read != nullptr) *directory_read = true;
  if (ListedMissing(directory, component)) return false;
  if (!exact_missing && ListedExactly(directory, component)) {
    entry.assign(component);  // its kind and size are for the caller to ask
    return true;
  }
  if (!exact_missing && host.stat(exact.c_str(), &st) == 0) {
    entry.assign(component);
    if (is_directory != nullptr) *is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
    if (looked != nullptr) {
      looked->looked = true;
      looked->st = st;
    }
    return true;
  }
  if (AnsweredByListing(directory, component) && ReadListing()) {
    bool found = false;
    for (const std::string& name : listing.entries) {
      if (!SameCaseBlind(name, component)) continue;
      if (!found || name < entry) entry = name;
      found = true;
    }
    return found;
  }
  DIR* dir = host.opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    if (directory_read != nullptr) *directory_read = false;
    return false;
  }
  bool found = false;
  while (struct dirent* item = host.readdir(dir)) {
    std::string_view name(item->d_name);
    if (!SameCaseBlind(name, component)) continue;
    if (!found || name < std::string_view(entry)) entry.assign(name);
    found = true;
  }
  host.closedir(dir);
  return found;
}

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
KnownDirectory known_directories[4];
int next_known = 0;

KnownDirectory* FindKnown(const std::string& key) {
  for (KnownDirectory& known : known_directories)
    if (!known.path.empty() && known.key == key) return &known;
  return nullptr;
}

// Keeps a directory found, in the place of the one known under the same key.
void Remember(const std::string& key, const std::string& path) {
  KnownDirectory* known = nullptr;
  for (KnownDirectory& candidate : known_directories)
    if (candidate.key == key) known = &candidate;
  if (known == nullptr) {
    known = &known_directories[next_known];
    next_known = (next_known + 1) % 4;
  }
  known->key = key;
  known->path = path;
}

}  // namespace

std::string DriveRoot() {
  // Read whole: a host path may be longer than a ShortString holds.
  const char* drive = getenv("NEWS_DRIVE");
  std::string root(drive != nullptr ? drive : "");
  if (root.empty()) root = "/";
  if (root.back() != '/') root.push_back('/');
  return root;
}

namespace {

// Walks the directory part of a name from `path` on; false when a
// directory is missing or is no directory. With a `key`, every directory
// found is remembered under the key of its part of the name.
bool WalkDirectories(std::string& path, const std::string_view* components, int count,
                     std::string* key) {
  std::string entry;
  for (int k = 0; k < count; ++k) {
    int is_directory = -1;
    if (!MatchEntry(path, components[k], entry, &is_directory)) return false;
    path += entry;
    struct stat st;
    if (is_directory == 0 ||
        (is_directory < 0 && (host.stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))))
      return false;
    path.push_back('/');
    if (key != nullptr) {
      key->append(components[k]);
      key->push_back('\\');
      Remember(*key, path);
    }
  }
  return true;
}

ResolvedName Resolve(std::string_view name, bool use_known, LastPart last) {
  ResolvedName result;
  std::string path;
  size_t i = 0;
  const bool on_drive = !name.empty() && IsSeparator(name[0]);
  if (on_drive) {
    path = DriveRoot();
    i = 1;
  }
  // Cut the rest into components.
  std::string_view components[128];
  int count = 0;
  while (i < name.size()) {
    while (i < name.size() && IsSeparator(name[i])) ++i;
    size_t start = i;
    while (i < name.size() && !IsSeparator(name[i])) ++i;
    if (i > start && count < 128) components[count++] = name.substr(start, i - start);
  }
  if (count == 0) {
    result.directory_ok = false;
    return result;
  }
  // Only directories on the drive are remembered: a name relative to the
  // working directory has no fixed host directory.
  const bool rememberable = on_drive && count > 1;
  KnownDirectory* known = nullptr;
  if (rememberable && use_known) {
    std::string key = path;
    for (int k = 0; k < count - 1; ++k) {
      key.append(components[k]);
      key.push_back('\\');
    }
    known = FindKnown(key);
  }
  if (known != nullptr) {
    path = known->path;
  } else {
    std::string key = path;
    if (!WalkDirectories(path, components, count - 1, rememberable ? &key : nullptr)) {
      result.directory_ok = false;
      return result;
    }
  }
  result.directory_ok = true;
  result.directory = path.empty() ? "./" : path;
  if (last == LastPart::kAsSpelled) {
    result.path = path + std::string(components[count - 1]);
    return result;
  }
  std::string entry;
  bool directory_read = true;
  if (MatchEntry(path, components[count - 1], entry, nullptr, &directory_read,
                 last == LastPart::kExactMissing, &result)) {
    result.exists = true;
    path += entry;
  } else {
    // A remembered directory that no longer answers is walked again.
    if (known != nullptr && !directory_read) {
      known->path.clear();
      return Resolve(name, false, LastPart::kLookUp);
    }
    path += std::string(components[count - 1]);
  }
  result.path = path;
  return result;
}

}  // namespace

ResolvedName ResolveName(std::string_view name, LastPart last) { return Resolve(name, true, last); }

int StatOf(const ResolvedName& resolved, struct stat& st) {
  if (resolved.looked) {
    st = resolved.st;
    return 0;
  }
  return host.stat(resolved.path.c_str(), &st);
}

void RememberDirectory(std::string_view name, const std::string& host_path) {
  if (name.empty() || !IsSeparator(name[0]) || host_path.empty()) return;
  // The key of a name in it, as Resolve makes it: the drive root and the
  // directory's parts as spelled.
  std::string key = DriveRoot();
  bool any = false;
  for (size_t i = 1; i < name.size();) {
    while (i < name.size() && IsSeparator(name[i])) ++i;
    const size_t start = i;
    while (i < name.size() && !IsSeparator(name[i])) ++i;
    if (i == start) continue;
    key.append(name.substr(start, i - start));
    key.push_back('\\');
    any = true;
  }
  if (!any) return;
  std::string path = host_path;
  if (path.back() != '/') path.push_back('/');
  Remember(key, path);
}

void ForgetKnownDirectories() {
  for (KnownDirectory& known : known_directories) {
    known.key.clear();
    known.path.clear();
  }
  next_known = 0;
  DropHeldListing();
}

bool ListingAnswers(const ResolvedName& resolved, bool& found) {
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
  return ListedMissing(resolved.directory,
                       std::string_view(resolved.path).substr(resolved.directory.size()));
}

void TrustListingFor(const char* const* names, int count) {
  listing.trusted.clear();
  for (int i = 0; i < count; ++i) {
    std::string_view name(names[i]);
    const size_t separator = name.find_last_of("\\/");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    listing.trusted.emplace_back(name);
  }
}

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

void NoteEntryMade(const std::string& path) {
  const std::string_view name = ListedName(path);
  if (name.empty()) return;
  for (const std::string& entry : listing.entries)
    if (entry == name) return;
  listing.entries.emplace_back(name);
}

void NoteEntryGone(const std::string& path) {
  const std::string_view name = ListedName(path);
  if (name.empty()) return;
  for (size_t i = 0; i < listing.entries.size(); ++i)
    if (listing.entries[i] == name) {
      listing.entries.erase(listing.entries.begin() + std::ptrdiff_t(i));
      return;
    }
}

void NoteEntriesUnsure() {
  listing.read = false;
  listing.entries.clear();
}

namespace io_detail {
int last_host_error = 0;
}  // namespace io_detail

uint16_t MapHostError(int error, HostDirection direction) {
  io_detail::last_host_error = error;
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case ETXTBSY:
      return kAccessDenied;
    case EXDEV:
      return kNotSameDevice;
    case EWOULDBLOCK:
      return kSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EROFS:
      return kWriteProtected;
    case EIO:
    case EPIPE:
      return direction == HostDirection::kReading ? kReadFault : kWriteFault;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kDriveNotReady;
    default:
      return kGeneralFailure;
  }
}

namespace {

// Whether the run's effective group or one of its supplementary groups is
// the group.
bool InGroup(gid_t group) {
  if (host.getegid() == group) return true;
  int count = host.getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = host.getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[size_t(i)] == group) return true;
  return false;
}

}  // namespace

namespace {
struct KnownUser {
  bool known = false;
  uid_t user = 0;
  uid_t (*asked)() = nullptr;  // the seam's entry that gave it
};
KnownUser run_user;
// A forked child may become another user before it asks (the programs never
// fork; tests do): what the parent knew is not its answer.
void ForgetRunUser() { run_user.known = false; }
}  // namespace

uid_t RunUser() {
  static const bool watched = pthread_atfork(nullptr, nullptr, ForgetRunUser) == 0;
  if (!watched || !run_user.known || run_user.asked != host.geteuid) {
    run_user.user = host.geteuid();
    run_user.asked = host.geteuid;
    run_user.known = watched;
  }
  return run_user.user;
}

bool IsReadOnlyAttribute(const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return true;
  // Root is judged by the mode bits alone; anyone else by the bits that
  // the kernel would apply to them: the owner's, else the group's for a
  // member, else the others'. So a store file that the run may not write is
  // read-only for every change, a rename over it included.
  uid_t user = RunUser();
  if (user == 0) return false;
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) == 0;
  if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) == 0;
  return (st.st_mode & S_IWOTH) == 0;
}

std::vector<std::string> CaseBlindEntries(std::string_view name) {
  std::vector<std::string> entries;
  ResolvedName resolved = ResolveName(name);
  if (!resolved.directory_ok) return entries;
  const size_t separator = name.find_last_of("\\/");
  const std::string_view component =
      separator == std::string_view::npos ? name : name.substr(separator + 1);
  DIR* dir = host.opendir(resolved.directory.empty() ? "." : resolved.directory.c_str());
  if (dir == nullptr) return entries;
  while (struct dirent* item = host.readdir(dir))
    if (SameCaseBlind(item->d_name, component)) entries.emplace_back(item->d_name);
  host.closedir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}
