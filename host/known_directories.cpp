// The directories remembered: the host directories a run has found for the
// directory parts of its names on the drive (lookup_detail.h says why).
#include <string>

#include "host/held_listing.h"
#include "host/lookup_detail.h"
#include "host/names.h"

using lookup_detail::IsSeparator;
using lookup_detail::KnownDirectory;

namespace {
KnownDirectory known_directories[4];
int next_known = 0;
}  // namespace

KnownDirectory* lookup_detail::FindKnown(const std::string& key) {
  for (KnownDirectory& known : known_directories)
    if (!known.path.empty() && known.key == key) return &known;
  return nullptr;
}

void lookup_detail::Remember(const std::string& key, const std::string& path) {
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
  lookup_detail::Remember(key, path);
}

void ForgetKnownDirectories() {
  for (KnownDirectory& known : known_directories) {
    known.key.clear();
    known.path.clear();
  }
  next_known = 0;
  DropHeldListing();
}
