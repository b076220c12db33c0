/*
 * Runs a program on a new pseudo-terminal: the forked child sets up terminal, directory and
 * environment before the exec, while the parent gathers its output until the terminal closes or
 * time runs out, then reaps it.
 */
#include "tests/support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

RunResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args,
                        const Drive& drive, const std::vector<std::string>& env,
                        int timeout_seconds) {
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("forkpty");
  if (child == 0) {
    // Raw: no LF turned into CR LF, no echo, no signals from the keys.
    struct termios t;
    if (tcgetattr(0, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(0, TCSANOW, &t);
    }
    if (chdir(drive.work().c_str()) != 0) _exit(250);
    // Set before the caller's entries, so that one of them can replace or remove NEWS_DRIVE.
    setenv("NEWS_DRIVE", drive.root().c_str(), 1);
    for (const std::string& entry : env) {
      // Only the first equals sign splits: A=B=C sets A to B=C.
      size_t equals = entry.find('=');
      if (equals == std::string::npos)
        unsetenv(entry.c_str());
      else
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    ExecProgram(exe, args);
  }
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    struct pollfd want = {master, POLLIN, 0};
    // Waits at most 200 ms, so the deadline is still tested while the program is silent.
    int ready = poll(&want, 1, 200);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      break;
    }
    if (ready <= 0) continue;
    char buffer[65536];
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.out.append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // EIO once the program and everything it started have closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  // Signal deaths start above 1000, clear of exit codes 0 to 255: the SIGKILL (9) sent at the
  // deadline gives 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}
