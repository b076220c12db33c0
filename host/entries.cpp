// What a DOS name finds: whether it has an entry and of what kind, its
// size, age and spelling, its host path, and a directory's entries.
#include "host/entries.h"

#include "host/host.h"
#include "runtime/layer.h"

using io_detail::pending_error;

// Answers questions about entries by turning a DOS name into a host path with ResolveName and then
// looking through host. ProbeReadable goes further: it opens the file and reports through
// pending_error. EitherEntryExists puts off the case-blind search and tries cheaper looks first.
// In FileSize an empty file gives 0, so -1 stays distinct.
int64_t FileSize(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.exists || StatOf(resolved, st) != 0) return -1;
  return st.st_size;
}

bool ProbeReadable(const String& name) {
  std::string path;
  struct stat st;
  int fd = io_detail::OpenExisting(name, false, &path, &st);
  if (fd < 0) return false;
  const bool regular = S_ISREG(st.st_mode);
  io_detail::CloseHostFile(fd, path);
  // Closing can raise an error of its own. Testing pending_error keeps that first error from being
  // replaced, and makes a regular file whose close failed count as unreadable.
  if (!regular && pending_error == 0) RaiseIoError(kAccessDenied, path, 0);
  return regular && pending_error == 0;
}

// Only the directory has to exist, so a path that is not empty does not prove that a file is
// there.
std::string HostPathFor(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok ? resolved.path : std::string();
}

bool FileAge(const String& name, int64_t& seconds) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.exists || StatOf(resolved, st) != 0) return false;
  // A change at 940 seconds seen when the clock says 1000 gives 60; a host clock set back since
  // then can make the age negative.
  seconds = int64_t(host.time(nullptr)) - int64_t(st.st_ctime);
  return true;
}

bool EntryExists(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok && resolved.exists;
}

bool EitherEntryExists(const String& first, const String& second) {
  const ResolvedName names[2] = {ResolveName(FileName(first).view(), LastPart::kAsSpelled),
                                 ResolveName(FileName(second).view(), LastPart::kAsSpelled)};
  // The store's own names under its lock: the listing held for them answers
  // for any entry of either, in any case, as the looks below would.
  bool listed[2] = {false, false};
  // The listing counts only when it answers for both names; otherwise the looks at the disk decide
  // for both.
  if (names[0].directory == names[1].directory && ListingAnswers(names[0], listed[0]) &&
      ListingAnswers(names[1], listed[1]))
    return listed[0] || listed[1];
  struct stat st;
  for (const ResolvedName& name : names) {
    if (!name.directory_ok) return EntryExists(first) || EntryExists(second);
    // lstat does not follow a link, so a dangling one still counts as an entry.
    if (host.lstat(name.path.c_str(), &st) == 0) return true;
  }
  if (names[0].directory != names[1].directory)
    return EntryExists(first) || EntryExists(second);
  std::string_view wanted[2];
  // The directory must be the leading part of path, separator included: with "store/" and
  // "store/news.new", cutting 6 characters leaves "news.new" to compare with the names readdir
  // gives.
  for (int i = 0; i < 2; ++i)
    wanted[i] = std::string_view(names[i].path).substr(names[i].directory.size());
  DIR* dir = host.opendir(names[0].directory.empty() ? "." : names[0].directory.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (struct dirent* item = host.readdir(dir))
    found = found || SameCaseBlind(item->d_name, wanted[0]) ||
            SameCaseBlind(item->d_name, wanted[1]);
  host.closedir(dir);
  return found;
}

bool RegularFileEntry(const String& name, bool follow_link) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  if (!resolved.directory_ok || !resolved.exists) return false;
  int looked = follow_link ? StatOf(resolved, st) : host.lstat(resolved.path.c_str(), &st);
  return looked == 0 && S_ISREG(st.st_mode);
}

String EntrySpelling(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  std::string_view path = resolved.path;
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (!resolved.directory_ok) {
    std::string_view spelled = name.view();
    size_t separator = spelled.find_last_of("\\/");
    return String(separator == std::string_view::npos ? spelled : spelled.substr(separator + 1));
  }
  return String(path);
}

std::string DriveRootPath() { return DriveRoot(); }

// Appends to what entries already holds; when it returns false it has added nothing.
bool DirectoryEntries(const String& name, std::vector<std::string>& entries) {
  const std::string path = HostPathFor(name);
  TakeIoError();
  if (path.empty()) return false;
  DIR* dir = host.opendir(path.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = host.readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name);
  }
  host.closedir(dir);
  return true;
}
