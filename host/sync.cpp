// The syncs by DOS name that put a change on disk: a file's data, and a
// directory's entries.
#include <cerrno>

#include "host/host.h"
#include "runtime/layer.h"

void TrySyncFile(const String& name, Where where) {
  std::string path;
  int fd = io_detail::OpenExisting(name, false, &path);
  if (fd < 0) return;
  host_sync_caller = where;
  if (host.fsync(fd) != 0) io_detail::RaiseHostError(errno, HostDirection::kWriting, path);
  io_detail::CloseHostFile(fd, path);
}

void TrySyncDirectory(const String& name_in_directory, Where where) {
  // A change is reported done only once its names are on disk: a directory
  // that cannot be opened for the sync fails the change's end. Only the
  // directory is wanted: the name itself is not looked up.
  ResolvedName resolved = ResolveName(FileName(name_in_directory).view(), LastPart::kAsSpelled);
  if (!resolved.directory_ok) {
    RaiseIoError(kPathNotFound);
    return;
  }
  int fd = host.open(resolved.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) {
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.directory);
    return;
  }
  host_sync_caller = where;
  if (host.fsync(fd) != 0 && errno != EINVAL)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, resolved.directory);
  host.close(fd);
}
