/*
 * Fills the table of host calls with the real system's functions, through thin wrappers where
 * needed, and copies it into the changeable table that callers go through. Replacing an entry
 * there leaves the real table intact for restoring.
 */
#include "host/host.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>

namespace {
// `open` is variadic, so it needs a wrapper to fit the table's three-parameter pointer.
int HostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int HostOpenat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
}
int HostStat(const char* path, struct stat* st) { return ::stat(path, st); }
int HostLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int HostFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
// Offset 0 with length 0 covers the file to its end.
int HostStartWriteback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }
void HostExit(int status) { std::exit(status); }
}  // namespace

// Filled by position: the order must follow HostCalls, and swapping entries of one type, such as
// stat and lstat, would still compile.
const HostCalls real_host = {
    HostOpen,     ::close,     ::read,      ::write,    ::pread,        ::pwrite,
    ::lseek,      HostFstat,   HostStat,    HostLstat,  ::ftruncate, ::fsync, HostStartWriteback,
    ::rename,
    ::unlink,     ::link,      HostOpenat,  ::renameat, ::unlinkat,     ::mkdir,
    ::opendir,    ::readdir,   ::closedir,  ::flock,    ::isatty,
    ::tcgetattr,  ::tcsetattr, ::ppoll,     ::sigprocmask, ::sigaction, ::time,
    ::localtime_r, ::geteuid,  ::getegid, ::getgroups, ::mmap, ::munmap,
    ::kill,       HostExit,
    ::fchown,     ::fchmod,    ::statvfs,
};

HostCalls host = real_host;

std::source_location host_sync_caller;
