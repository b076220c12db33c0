// Case twins: the entries of a directory that one DOS name matches
// case-blind, for the checker to tell.
#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/names.h"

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
