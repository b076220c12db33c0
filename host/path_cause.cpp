// The first failing part of a name's host path, and the host path a name
// maps onto as spelled: what the sysop's line names for a missing path.
#include "host/path_cause.h"

#include <cerrno>

#include "host/host.h"
#include "runtime/layer.h"

namespace {

// A directory the run can enter: "dir/." can be looked at.
bool Enterable(const std::string& directory, int& error) {
  struct stat st;
  const std::string inside = directory.empty() ? "." : directory + "/.";
  if (host.stat(inside.c_str(), &st) == 0) return true;
  error = errno;
  return false;
}

std::string WithoutSlash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

namespace io_detail {

bool FirstFailingPart(const String& name, std::string& path, int& error) {
  FileName file(name);
  std::string_view dos = file.view();
  std::string current;  // the directory reached, ending in "/" (empty: the current one)
  if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    // The drive and the parts above it.
    const std::string root = DriveRoot();
    size_t at = root[0] == '/' ? 1 : 0;
    current = root.substr(0, at);
    while (at < root.size()) {
      size_t slash = root.find('/', at);
      if (slash == std::string::npos) slash = root.size();
      current += root.substr(at, slash - at);
      if (!Enterable(current, error)) {
        path = current;
        return true;
      }
      current += '/';
      at = slash + 1;
    }
    dos.remove_prefix(1);
  }
  // The name's directories, each found case-blind as the look-up finds it.
  std::string partial(file.view().substr(0, file.view().size() - dos.size()));
  for (;;) {
    const size_t separator = dos.find_first_of("\\/");
    if (separator == std::string_view::npos) return false;  // the file's own part
    const std::string_view part = dos.substr(0, separator);
    partial += std::string(part);
    ResolvedName resolved = ResolveName(partial);
    if (!resolved.exists) {
      DIR* dir = host.opendir(current.empty() ? "." : current.c_str());
      if (dir == nullptr) {
        error = errno;
        path = WithoutSlash(current.empty() ? "." : current);
        return true;
      }
      host.closedir(dir);
      error = ENOENT;
      path = current + std::string(part);
      return true;
    }
    if (!Enterable(resolved.path, error)) {
      path = resolved.path;
      return true;
    }
    current = resolved.path + "/";
    partial += '\\';
    dos.remove_prefix(separator + 1);
  }
}

std::string MappedPath(const String& name) {
  FileName file(name);
  std::string_view dos = file.view();
  std::string path;
  if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    path = DriveRoot();
    dos.remove_prefix(1);
  }
  for (char c : dos) path.push_back(c == '\\' ? '/' : c);
  return path;
}

void RaisePathNotFound(const String& name) {
  std::string path;
  int error = ENOENT;
  if (!FirstFailingPart(name, path, error)) path = MappedPath(name);
  RaiseIoError(kPathNotFound, path, error);
}

}  // namespace io_detail
