// The one seam between the programs and the host: every system call the
// file and console layer makes goes through this table, so that a test can
// replace any entry and make that call fail (or succeed) at will.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <ctime>
#include <source_location>

struct HostCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t count, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  // Asks the host to begin writing a file's changed bytes to the disk and
  // does not wait: a hint that makes nothing durable (only fsync does), so
  // that a later fsync finds less to write.
  int (*start_writeback)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Gives an existing file a second name; fails with EEXIST when the name is
  // taken, which makes it an exclusive create of a file already written.
  int (*link)(const char* from, const char* to);
  // The same calls on a name in a directory opened before: the name is
  // reached from that descriptor, never through the directory's path again,
  // so a link put in its place meanwhile is not followed.
  int (*openat)(int directory, const char* path, int flags, mode_t mode);
  int (*renameat)(int from_directory, const char* from, int to_directory, const char* to);
  int (*unlinkat)(int directory, const char* path, int flags);
  // Makes a directory with the mode (less the umask); EEXIST when the name
  // is taken.
  int (*mkdir)(const char* path, mode_t mode);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*flock)(int fd, int operation);
  int (*isatty)(int fd);
  int (*tcgetattr)(int fd, struct termios* t);
  int (*tcsetattr)(int fd, int when, const struct termios* t);
  int (*ppoll)(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
  time_t (*time)(time_t* t);
  struct tm* (*localtime_r)(const time_t* t, struct tm* out);
  uid_t (*geteuid)();
  gid_t (*getegid)();
  int (*getgroups)(int size, gid_t* list);
  // Maps a window of a file for reading, and lets it go.
  void* (*mmap)(void* at, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* at, size_t length);
  // Whether a process lives (kill with signal 0), for a lock whose maker
  // may be gone.
  int (*kill)(pid_t pid, int sig);
  // Ends the process. Tests and fuzz targets replace it to regain control.
  void (*exit_process)(int status);
  // A store file's owner, group and mode, kept whoever runs the change.
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  // The room left on a file system.
  int (*statvfs)(const char* path, struct statvfs* out);
};

// The table in use; starts out pointing at the real host.
extern HostCalls host;
// The real host's table, for tests that want to restore or wrap it.
extern const HostCalls real_host;

// The place in the programs that asked for the fsync being made: the layer
// sets it before each fsync, so that a test can tell fsyncs apart by caller.
extern std::source_location host_sync_caller;
