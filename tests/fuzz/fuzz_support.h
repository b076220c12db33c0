// The harness of the fuzz targets: a scratch drive for the programs, and a
// host seam that keeps the console quiet, feeds standard input from the
// input, holds the clock still, and turns the end of a run (host.exit_process)
// into an exception, so that one process runs the programs again and again.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/io.h"

namespace fuzz {

// Thrown in place of the end of the process.
struct ProgramEnded {
  int status;
};

inline std::string base_dir;
inline std::string drive_dir;
inline std::string store_dir;
inline std::string work_dir;
inline std::string console_input;
inline size_t console_at = 0;
// Directory descriptors the run opened (the store lock holds one until the
// process ends): closed after each input. File descriptors that the
// programs' file objects still hold are theirs to close when they open
// the next file, so they are left alone.
inline std::set<int> directories;

inline int Open(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  if (fd >= 0 && (flags & O_DIRECTORY) != 0) directories.insert(fd);
  return fd;
}
inline int Close(int fd) {
  if (fd <= 2) return 0;
  directories.erase(fd);
  return real_host.close(fd);
}
inline ssize_t Read(int fd, void* buffer, size_t count) {
  if (fd != 0) return real_host.read(fd, buffer, count);
  size_t left = console_input.size() - console_at;
  size_t n = count < left ? count : left;
  std::memcpy(buffer, console_input.data() + console_at, n);
  console_at += n;
  return ssize_t(n);
}
inline ssize_t Write(int fd, const void* buffer, size_t count) {
  if (fd == 1 || fd == 2) return ssize_t(count);  // the console goes nowhere
  return real_host.write(fd, buffer, count);
}
inline int Isatty(int) { return 0; }
inline int Tcgetattr(int, struct termios*) { return -1; }
inline int Tcsetattr(int, int, const struct termios*) { return -1; }
// Standard input is always ready; the lock's pause does not sleep.
inline int Ppoll(struct pollfd* fds, nfds_t n, const struct timespec*, const sigset_t*) {
  for (nfds_t i = 0; i < n; ++i) fds[i].revents = POLLIN;
  return int(n);
}
inline int Sigprocmask(int, const sigset_t*, sigset_t* old) {
  if (old != nullptr) sigemptyset(old);
  return 0;
}
// The fuzzer keeps its own signal handlers.
inline int Sigaction(int, const struct sigaction*, struct sigaction*) { return 0; }
inline time_t Time(time_t* out) {
  time_t fixed = 1766361600;  // 22 December 2025, a fixed day for the stamps
  if (out != nullptr) *out = fixed;
  return fixed;
}
[[noreturn]] inline void Exit(int status) { throw ProgramEnded{status}; }

inline void MakeDir(const std::string& path) { mkdir(path.c_str(), 0755); }

// Removes every file of a directory (the files of the last input are
// unlinked, so that a descriptor still held on one never reaches the next).
inline void EmptyDir(const std::string& path) {
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      unlink((path + "/" + name).c_str());
    }
    closedir(dir);
  }
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  int fd = real_host.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = real_host.write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  real_host.close(fd);
}

inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  int fd = real_host.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = real_host.read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
  real_host.close(fd);
  return bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Removes the scratch drive with everything the runs left in it, so that no
// fuzz-* directory stays behind in the temporary directory.
inline void RemoveScratch() {
  if (!base_dir.empty()) nftw(base_dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Once per process: the scratch drive (removed when the process ends) and
// the seam.
inline void Setup(const char* name) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/fuzz-" + name +
                        "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  base_dir = buffer.data();
  std::atexit(RemoveScratch);
  drive_dir = base_dir + "/drive";
  store_dir = drive_dir + "/FBB/KORVUN";
  work_dir = base_dir + "/work";
  MakeDir(drive_dir);
  MakeDir(drive_dir + "/FBB");
  MakeDir(store_dir);
  MakeDir(work_dir);
  setenv("NEWS_DRIVE", drive_dir.c_str(), 1);
  if (chdir(work_dir.c_str()) != 0) std::abort();
  host = real_host;
  host.open = Open;
  host.close = Close;
  host.read = Read;
  host.write = Write;
  host.isatty = Isatty;
  host.tcgetattr = Tcgetattr;
  host.tcsetattr = Tcsetattr;
  host.ppoll = Ppoll;
  host.sigprocmask = Sigprocmask;
  host.sigaction = Sigaction;
  host.time = Time;
  host.exit_process = Exit;
}

// A fresh drive for the next input.
inline void Clear() {
  EmptyDir(store_dir);
  EmptyDir(work_dir);
  console_input.clear();
  console_at = 0;
}

// Runs a program entry with its words; gives the exit status.
inline int RunEntry(int (*entry)(int, char**), const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;
  copy.insert(copy.begin(), "program");
  std::vector<char*> argv;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  int status;
  try {
    status = entry(int(copy.size()), argv.data());
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  for (int fd : directories) real_host.close(fd);
  directories.clear();
  TakeIoError();
  return status;
}

// The store's files by name, for the before-and-after checks.
inline std::string StoreBytes() {
  std::string all;
  for (const char* name : {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"}) {
    std::string path = store_dir + "/" + name;
    all += name;
    all += Exists(path) ? "=" + ReadFile(path) : std::string("-");
    all += '\n';
  }
  return all;
}

[[noreturn]] inline void Finding(const std::string& what, const std::string& report) {
  std::fprintf(stderr, "FINDING: %s\n%s\n", what.c_str(), report.c_str());
  RemoveScratch();
  std::abort();
}

}  // namespace fuzz
