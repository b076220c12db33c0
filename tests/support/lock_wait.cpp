// Runs that wait, told apart without sleeping (lock_wait.h).
#include "tests/support/lock_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "host/host.h"

namespace lock_wait {

namespace {

std::string wait_marker;
bool wait_marked = false;
int (*flock_before)(int fd, int operation) = nullptr;

// Passes the call on and leaves the marker file at the first EWOULDBLOCK only; later retries by
// the waiting run skip it.
int FlockSignallingWait(int fd, int operation) {
  int result = flock_before(fd, operation);
  if (result != 0 && errno == EWOULDBLOCK && !wait_marked) {
    // Creating the marker can overwrite errno, which the caller still has to read as EWOULDBLOCK.
    const int saved = errno;
    wait_marked = true;
    int made = open(wait_marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (made >= 0) close(made);
    errno = saved;
  }
  return result;
}

using Clock = std::chrono::steady_clock;

// Reads what the run's pipes hold now, waiting up to `wait_ms` for some;
// false once both have ended.
bool ReadSome(LiveRun& run, int wait_ms) {
  // A stream already closed is -1 here; poll skips negative descriptors and leaves their revents
  // at 0.
  struct pollfd fds[2] = {{run.output, POLLIN, 0}, {run.error, POLLIN, 0}};
  if (run.output < 0 && run.error < 0) return false;
  // A timeout or an interrupted poll counts as still going on.
  if (poll(fds, 2, wait_ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? run.output : run.error;
    // Any event leads to a read, not just POLLIN: a hang-up with no data left must be read to get
    // the 0 that closes the stream.
    if (fd < 0 || fds[i].revents == 0) continue;
    char block[4096];
    ssize_t n = read(fd, block, sizeof block);
    if (n > 0) {
      (i == 0 ? run.out : run.err).append(block, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return true;
}

}  // namespace

void SignalLockWait(const std::string& marker) {
  wait_marker = marker;
  wait_marked = false;
  // Call this once per child: a second call would save the wrapper as its own predecessor, and it
  // would call itself without end.
  flock_before = host.flock;
  host.flock = FlockSignallingWait;
}

bool AwaitSignal(const std::string& marker, int timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  struct stat st;
  while (stat(marker.c_str(), &st) != 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

LiveRun StartEntry(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                   const std::function<void()>& prepare) {
  int in[2], out[2], err[2];
  LiveRun run;
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return run;
  pid_t child = fork();
  if (child == 0) {
    // The copies made by dup2 do not inherit close-on-exec, so they survive if the entry executes
    // a program.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // No other end of any pipe stays open here (this run's, or another live
    // run's the test holds): each input ends when the test closes it.
    close_range(3, ~0U, 0);
    if (chdir(drive.work().c_str()) != 0) _exit(250);
    setenv("NEWS_DRIVE", drive.root().c_str(), 1);
    signal(SIGPIPE, SIG_DFL);
    BecomeEntry(entry, args, prepare);
  }
  // While the test held a write end of the output pipes, its reads would never meet end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  run.pid = child;
  run.input = in[1];
  run.output = out[0];
  run.error = err[0];
  return run;
}

bool AwaitOutput(LiveRun& run, const std::string& text, int timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  while (run.out.find(text) == std::string::npos) {
    // Text that arrives just before the run ends is still found: the ReadSome call that closes the
    // last stream returns true, so the search runs once more.
    if (Clock::now() > deadline || !ReadSome(run, 10)) return false;
  }
  return true;
}

void Type(LiveRun& run, const std::string& bytes) {
  size_t done = 0;
  while (run.input >= 0 && done < bytes.size()) {
    // A pipe may take only part of the bytes, so the loop goes on from where the last write
    // stopped.
    ssize_t n = write(run.input, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
}

RunResult Finish(LiveRun& run, int timeout_seconds) {
  // Closed before the wait, so that a run still reading its input meets the end instead of waiting
  // for more.
  if (run.input >= 0) close(run.input);
  run.input = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  RunResult result;
  int status = 0;
  bool ended = false;
  while (!ended) {
    // Reading goes on during the wait, because a run blocked on a full pipe could not exit.
    ReadSome(run, 10);
    ended = waitpid(run.pid, &status, WNOHANG) == run.pid;
    if (!ended && Clock::now() > deadline) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      ended = true;
    }
  }
  // The rest of what it wrote; the pipes end with it.
  const auto rest_deadline = Clock::now() + std::chrono::seconds(5);
  while (ReadSome(run, 10) && Clock::now() < rest_deadline) {
  }
  if (run.output >= 0) close(run.output);
  if (run.error >= 0) close(run.error);
  run.output = run.error = -1;
  // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = run.out;
  result.err = run.err;
  return result;
}

}  // namespace lock_wait
