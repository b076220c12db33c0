// DOS names on the host: "\" is the root of the drive named by NEWS_DRIVE,
// and components are matched case-blind, each directory part walked (or
// remembered) and the last part looked up.
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "host/lookup_detail.h"
#include "runtime/layer.h"

using lookup_detail::IsSeparator;
using lookup_detail::KnownDirectory;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

bool SameCaseBlind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

namespace {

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
  if (lookup_detail::ListedMissing(directory, component)) return false;
  if (!exact_missing && lookup_detail::ListedExactly(directory, component)) {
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
  bool listed = false;
  if (lookup_detail::MatchInListing(directory, component, entry, listed)) return listed;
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
      lookup_detail::Remember(*key, path);
    }
  }
  return true;
}

constexpr int kMostComponents = 128;

// Cuts the name from `i` on into its components (at most 128); gives how
// many.
int CutComponents(std::string_view name, size_t i,
                  std::string_view (&components)[kMostComponents]) {
  int count = 0;
  while (i < name.size()) {
    while (i < name.size() && IsSeparator(name[i])) ++i;
    size_t start = i;
    while (i < name.size() && !IsSeparator(name[i])) ++i;
    if (i > start && count < kMostComponents) components[count++] = name.substr(start, i - start);
  }
  return count;
}

// The directory remembered for the first `count` components after the
// drive root `root`, if any.
KnownDirectory* FindKnownFor(const std::string& root, const std::string_view* components,
                             int count) {
  std::string key = root;
  for (int k = 0; k < count; ++k) {
    key.append(components[k]);
    key.push_back('\\');
  }
  return lookup_detail::FindKnown(key);
}

ResolvedName Resolve(std::string_view name, bool use_known, LastPart last) {
  ResolvedName result;
  std::string path;
  const bool on_drive = !name.empty() && IsSeparator(name[0]);
  if (on_drive) path = DriveRoot();
  std::string_view components[kMostComponents];
  const int count = CutComponents(name, on_drive ? 1 : 0, components);
  if (count == 0) {
    result.directory_ok = false;
    return result;
  }
  // Only directories on the drive are remembered: a name relative to the
  // working directory has no fixed host directory.
  const bool rememberable = on_drive && count > 1;
  KnownDirectory* known = nullptr;
  if (rememberable && use_known) known = FindKnownFor(path, components, count - 1);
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
