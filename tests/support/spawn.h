// Programs started apart from the test: output in a file of /tmp, standard
// input at its end, limits set, and a time bound on the wait.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/harness.h"

namespace robust {

// How standard output and the limits of a spawned run are set up.
struct RunSetup {
  enum class Out { kFile, kClosed, kBrokenPipe } out = Out::kFile;
  bool close_input = false;
  int open_files = -1;  // RLIMIT_NOFILE, -1 to keep it
};

// Starts a program with its output in a file of /tmp (not on the drive: a
// full disk must not take it) and standard input at its end.
struct Started {
  pid_t pid = -1;
  std::string out_path;
  bool capture = false;
};

inline Started Start(const std::string& exe, const std::vector<std::string>& args,
                     const Drive& drive, const RunSetup& setup = {}) {
  static int serial = 0;  // NOLINT: one test thread
  std::string out_path = "/tmp/robust-output-" + std::to_string(getpid()) + "-" +
                         std::to_string(++serial);
  int pipe_fds[2] = {-1, -1};
  if (setup.out == RunSetup::Out::kBrokenPipe && pipe(pipe_fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    if (setup.close_input) {
      close(0);
    } else {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      close(null_fd);
    }
    if (setup.out == RunSetup::Out::kFile) {
      int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    } else if (setup.out == RunSetup::Out::kClosed) {
      close(1);
    } else {
      close(pipe_fds[0]);  // nobody reads: every write meets a broken pipe
      dup2(pipe_fds[1], 1);
      close(pipe_fds[1]);
    }
    if (chdir(drive.work().c_str()) != 0) _exit(250);
    setenv("NEWS_DRIVE", drive.root().c_str(), 1);
    if (setup.open_files >= 0) {
      // The leak check at the end of a sanitizer build needs descriptors
      // of its own.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      struct rlimit limit = {rlim_t(setup.open_files), rlim_t(setup.open_files)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(252);
  }
  if (pipe_fds[0] >= 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  return {child, out_path, setup.out == RunSetup::Out::kFile};
}

// Waits for a started program (killing it after the time bound).
inline RunResult Finish(const Started& started, int timeout_seconds = 60) {
  pid_t child = started.pid;
  const std::string& out_path = started.out_path;
  RunResult result;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  if (started.capture) {
    std::ifstream file(out_path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    result.out = bytes.str();
  }
  unlink(out_path.c_str());
  return result;
}

// Runs a program as Start does; gives the status (1000 + signal) and the
// output.
inline RunResult Spawn(const std::string& exe, const std::vector<std::string>& args,
                       const Drive& drive, const RunSetup& setup = {}) {
  return Finish(Start(exe, args, drive, setup));
}

}  // namespace robust
