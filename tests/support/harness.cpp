/*
 * Runs programs under test in child processes, inside a throwaway directory tree, and hands back
 * what they printed and how they ended. A `Drive` creates the tree and removes it when destroyed,
 * so it must outlive the runs that use it. `RunProgram` executes a binary and `RunEntry` calls an
 * entry function inside the fork; both go through `ForkAndRun`, which wires up the pipes, and then
 * `Collect`, which feeds input, gathers output and waits. Changes the child makes to its memory,
 * including the host table, do not reach the test process.
 */
#include "tests/support/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/host.h"

namespace {

// Builds the path piece by piece: "/a/b" makes "/a/" and then "/a/b/". Errors from mkdir are
// ignored, since the upper directories usually exist already.
void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream parts(path);
  std::string piece;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(parts, piece, '/')) {
    if (piece.empty()) continue;
    partial += piece + "/";
    mkdir(partial.c_str(), 0755);
  }
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat, not stat, so a symbolic link is removed itself and the tree it points to is left alone.
  // A missing path is simply nothing to do.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away the directory's permissions; without them its entries could be
    // neither listed nor removed. The contents go first because rmdir needs an empty directory.
    chmod(path.c_str(), 0755);
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  // readdir promises no order, so sorting makes lists comparable between runs. A directory that
  // cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

// Feeds the input and collects the output of a child, with a time bound.
RunResult Collect(pid_t child, int in_fd, int out_fd, int err_fd, const std::string& input,
                  int timeout, bool hold_input) {
  // A child that ends before it has read all its input must not take the
  // test process with it: the write then fails with EPIPE instead.
  struct sigaction ignore = {}, old_action = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_action);
  RunResult result;
  size_t sent = 0;
  if (in_fd >= 0 && input.empty() && !hold_input) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  // Goes on until both outputs reach end of file. They are read side by side so that a child
  // filling one pipe is not stuck while the parent waits on the other.
  while (out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    fds[n++] = {out_fd, POLLIN, 0};  // a negative descriptor is passed over
    fds[n++] = {err_fd, POLLIN, 0};
    // The input is polled only while bytes remain, since a writable pipe would otherwise wake the
    // loop constantly. The third slot therefore exists only when `n` is 3.
    if (in_fd >= 0 && sent < input.size()) fds[n++] = {in_fd, POLLOUT, 0};
    // The 200 ms limit brings the loop back to the deadline check even when the child is silent.
    int ready = poll(fds, nfds_t(n), 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      // Tests for any event, not just POLLIN: a hangup must lead to the read that returns 0 and
      // closes this end.
      if (fds[k].revents == 0) continue;
      int& fd = k == 0 ? out_fd : err_fd;
      char buffer[65536];
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (k == 0 ? result.out : result.err).append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
      }
    }
    if (n > 2 && fds[2].revents != 0) {
      ssize_t put = write(in_fd, input.data() + sent, input.size() - sent);
      if (put > 0) sent += size_t(put);
      // A failed write, such as EPIPE from a child that has stopped reading, ends the input but
      // not the collecting. With `hold_input` the pipe stays open after the last byte, so the
      // child does not see end of input until the loop is over.
      if (put < 0 || (sent == input.size() && !hold_input)) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  // Still open here only when the deadline cut the loop short.
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int status = 0;
  waitpid(child, &status, 0);
  sigaction(SIGPIPE, &old_action, nullptr);
  // The programs' own lines stay here; a sanitizer's report is the test's.
  if (result.err.find("Sanitizer") != std::string::npos ||
      result.err.find("runtime error:") != std::string::npos)
    fputs(result.err.c_str(), stderr);
  // Signals are moved above the range of exit codes, which end at 255: exit 3 gives 3, while the
  // SIGKILL sent at the deadline, signal 9, gives 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}

template <typename Body>
RunResult ForkAndRun(const Drive& drive, const RunOptions& options, Body body) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if (!options.input_is_null && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  // An empty input that is not held open is closed before the child starts,
  // so that the child finds it ended from its first look, not once the
  // parent comes to close it.
  if (!options.input_is_null && options.input.empty() && !options.hold_input_open) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  // Text waiting in stdio buffers would be copied by fork and could then be printed twice.
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (options.input_is_null) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      close(null_fd);
    } else {
      dup2(in_pipe[0], 0);
      close(in_pipe[0]);
      // The child's own copy of the write end has to go, or its standard input would never reach
      // end of file.
      if (in_pipe[1] >= 0) close(in_pipe[1]);
    }
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    close(out_pipe[1]);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // The child leaves through `_exit`, so the test process's exit handlers do not run a second
    // time. Status 250 means the work directory could not be entered, 251 that `body` returned,
    // and 252, from `ExecProgram`, that the program could not be started.
    if (chdir(drive.work().c_str()) != 0) _exit(250);
    setenv("NEWS_DRIVE", drive.root().c_str(), 1);
    // putenv keeps the pointer it is given instead of copying, hence the duplicate, which is left
    // allocated on purpose.
    for (const std::string& entry : options.env) putenv(strdup(entry.c_str()));
    // An ignored signal stays ignored across fork and exec, so the default is put back in case the
    // test process was ignoring it.
    signal(SIGPIPE, SIG_DFL);
    body();
    _exit(251);
  }
  if (!options.input_is_null) close(in_pipe[0]);
  // While the parent held these write ends, reading the outputs would never give end of file, even
  // after the child had ended.
  close(out_pipe[1]);
  close(err_pipe[1]);
  return Collect(child, options.input_is_null ? -1 : in_pipe[1], out_pipe[0], err_pipe[0],
                 options.input, options.timeout_seconds, options.hold_input_open);
}

}  // namespace

Drive::Drive() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/news-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a modifiable, null-terminated buffer.
  // An unset or empty TMPDIR falls back to /tmp.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  base_ = buffer.data();
  root_ = base_ + "/drive";
  work_ = base_ + "/work";
  MakeDirs(root_ + "/FBB/KORVUN");
  MakeDirs(work_);
}

Drive::~Drive() { RemoveTree(base_); }

// Three kinds of name: "work/a" lies in the work directory, "/FBB/a" is taken from the root of the
// drive, and anything else, such as "NEWS.CFG", is in the store.
std::string Drive::PathOf(const std::string& name) const {
  if (name.rfind("work/", 0) == 0) return work_ + "/" + name.substr(5);
  if (name.rfind("/", 0) == 0) return root_ + name;
  return store() + "/" + name;
}

void Drive::Write(const std::string& name, const std::string& bytes) const {
  std::string path = PathOf(name);
  // Parent directories are made on the way, so a test can write to a nested name directly.
  // Existing content is replaced.
  MakeDirs(path.substr(0, path.find_last_of('/')));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), std::streamsize(bytes.size()));
}

// A missing file gives an empty string, just as an empty file does; `Drive::Exists` tells them
// apart.
std::string ReadHostPath(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string Drive::Read(const std::string& name) const { return ReadHostPath(PathOf(name)); }

bool Drive::Exists(const std::string& name) const {
  struct stat st;
  return stat(PathOf(name).c_str(), &st) == 0;
}

// Works on a directory too, with all it contains, and does nothing if the name is absent.
void Drive::Remove(const std::string& name) const { RemoveTree(PathOf(name)); }

std::vector<std::string> Drive::StoreFiles() const { return ListDir(store()); }

// One "name=content" entry per store file, in name order, so two snapshots can be compared as
// plain lists and a difference is readable.
std::vector<std::string> Drive::Snapshot() const {
  std::vector<std::string> all;
  for (const std::string& name : StoreFiles()) all.push_back(name + "=" + Hex(Read(name)));
  return all;
}
std::vector<std::string> Drive::WorkFiles() const { return ListDir(work_); }

void Drive::Configure(int num_of_news, bool verbose) const {
  Write("NEWS.CFG", "NumOfNews=" + std::to_string(num_of_news) + "\r\nVerbose=" +
                        (verbose ? "ON" : "OFF") + "\r\n");
  // Created only when absent, so a list the test wrote beforehand is kept.
  if (!Exists("CallSign.NOT")) Write("CallSign.NOT", "");
}

void ExecProgram(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // No PATH search is made, so `exe` must be a usable path, and a relative one is resolved from
  // the work directory. execv returns only on failure.
  execv(exe.c_str(), argv.data());
  _exit(252);
}

RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const Drive& drive, const RunOptions& options) {
  return ForkAndRun(drive, options, [&] { ExecProgram(exe, args); });
}

void BecomeEntry(ProgramEntry entry, const std::vector<std::string>& args,
                 const std::function<void()>& prepare) {
  // The table is reset before `prepare` runs; the other way round, fault wrappers installed by
  // `prepare` would be wiped out again.
  host = real_host;
  // Ends the child at once, without the exit handlers and static destructors copied from the test
  // process.
  host.exit_process = [](int status) { _exit(status); };
  if (prepare) prepare();
  std::vector<std::string> words = args;
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  // The pointers are taken after the program name is inserted, because the insertion can move the
  // strings. `words` is a private copy, so the entry may modify its arguments.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The closing null is not counted: one argument gives a count of 2, with "program" first.
  int status = entry(int(words.size()), argv.data());
  _exit(status);
}

RunResult RunEntry(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                   const RunOptions& options, const std::function<void()>& prepare) {
  return ForkAndRun(drive, options, [&] { BecomeEntry(entry, args, prepare); });
}

// "a\nb" becomes "a\r\nb". A "\r" already present is kept, so "\r\n" would turn into "\r\r\n";
// pass text with bare newlines.
std::string Crlf(const std::string& lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += "\r\n";
    else out += c;
  }
  return out;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  // Room for the backslash, two digits and the terminating null.
  char piece[4];
  // Unsigned, so that a byte such as 0xE9 prints as \E9 and is not widened to a negative number.
  for (unsigned char c : bytes) {
    // The backslash is escaped as \5C, which keeps the result unambiguous: a backslash in the
    // output always starts an escape. "A\r\n" gives A\0D\0A.
    if (c >= 32 && c < 127 && c != '\\') {
      out += char(c);
    } else {
      snprintf(piece, sizeof piece, "\\%02X", c);
      out += piece;
    }
  }
  return out;
}
