// The benchmark's timing driver.
//
//   news_bench_timer [--runs N] [--warmup N] [--raw FILE] GROUP...
//   GROUP: --name NAME [--prepare SHELL-COMMAND] [--stdout pipe|null]
//          -- PROGRAM ARGUMENT... ';'
//
// Runs the groups in turn (A1 B1 A2 B2 ...), so that a drift of the machine
// during the run falls on every group alike. Before each run (warm-up runs
// included) the group's prepare command runs untimed through /bin/sh, with
// its output sent to standard error. The timed run starts the program with
// standard input from /dev/null and standard output into a pipe that this
// driver drains (pipe), or into /dev/null (null); the wall time runs from
// the start of the process to its end, with the pipe drained. A run that
// does not end with status 0 stops the benchmark: a program that failed
// measures nothing.
//
// Prints one tab-separated line per group on standard output:
//   name runs median min max mean stddev user sys maxrss_kb out_bytes
// (times in seconds; user and sys are medians; maxrss is the largest peak
// resident size of any run, in KiB, and never less than this driver's own,
// since a spawned child runs in the driver's memory until its exec: see
// bench/CMakeLists.txt; out_bytes is the output of the last run). --raw appends "name<TAB>run<TAB>seconds" lines for every timed run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Group {
  std::string name;
  std::string prepare;
  bool to_pipe = true;
  std::vector<std::string> argv;
  std::vector<double> wall, user, sys;
  long maxrss_kb = 0;
  long long out_bytes = 0;
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "news_bench_timer: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::exit(2);
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

std::vector<char*> ArgvOf(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

void RunPrepare(const Group& g) {
  if (g.prepare.empty()) return;
  std::vector<std::string> words = {"/bin/sh", "-c", g.prepare};
  std::vector<char*> argv = ArgvOf(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start the prepare command", std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) Fail("waitpid", std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the prepare command failed", g.name + ": " + g.prepare);
}

void RunOnce(Group& g, bool timed) {
  RunPrepare(g);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (g.to_pipe) {
    if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe", std::strerror(errno));
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv = ArgvOf(g.argv);

  double start = Now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start", g.argv[0] + ": " + std::strerror(rc));
  long long bytes = 0;
  if (g.to_pipe) {
    close(fds[1]);
    static char buffer[1 << 16];
    for (;;) {
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("read from the pipe", std::strerror(errno));
      if (n == 0) break;
      bytes += n;
    }
    close(fds[0]);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) Fail("wait4", std::strerror(errno));
  double wall = Now() - start;

  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status));
    Fail("the benchmarked program failed", g.name + " (" + how + ")");
  }
  g.maxrss_kb = std::max(g.maxrss_kb, long(usage.ru_maxrss));
  if (!timed) return;
  g.wall.push_back(wall);
  g.user.push_back(Seconds(usage.ru_utime));
  g.sys.push_back(Seconds(usage.ru_stime));
  g.out_bytes = bytes;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long ToCount(const char* text, const char* option) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0) Fail("not a count", std::string(option) + " " + text);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 10, warmup = 1;
  std::string raw;
  std::vector<Group> groups;
  int i = 1;
  auto value = [&](const char* option) -> const char* {
    if (i + 1 >= argc) Fail("missing value of", option);
    return argv[++i];
  };
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs") {
      runs = ToCount(value("--runs"), "--runs");
    } else if (a == "--warmup") {
      warmup = ToCount(value("--warmup"), "--warmup");
    } else if (a == "--raw") {
      raw = value("--raw");
    } else if (a == "--name") {
      groups.emplace_back();
      groups.back().name = value("--name");
    } else if (groups.empty()) {
      Fail("a group must begin with --name", a);
    } else if (a == "--prepare") {
      groups.back().prepare = value("--prepare");
    } else if (a == "--stdout") {
      std::string where = value("--stdout");
      if (where != "pipe" && where != "null") Fail("--stdout takes pipe or null", where);
      groups.back().to_pipe = where == "pipe";
    } else if (a == "--") {
      for (++i; i < argc && std::string(argv[i]) != ";"; ++i) groups.back().argv.push_back(argv[i]);
      if (i == argc) Fail("the command must end with ';'", groups.back().name);
    } else {
      Fail("unknown option", a);
    }
  }
  if (groups.empty() || runs < 1) Fail("nothing to run", "");
  for (const Group& g : groups)
    if (g.argv.empty()) Fail("no command for", g.name);

  for (long r = 0; r < warmup + runs; ++r)
    for (Group& g : groups) RunOnce(g, r >= warmup);

  FILE* raw_file = nullptr;
  if (!raw.empty() && (raw_file = std::fopen(raw.c_str(), "a")) == nullptr)
    Fail("cannot write", raw);
  for (const Group& g : groups) {
    double sum = 0, square = 0;
    for (double w : g.wall) sum += w;
    double mean = sum / double(g.wall.size());
    for (double w : g.wall) square += (w - mean) * (w - mean);
    double stddev = g.wall.size() > 1 ? std::sqrt(square / double(g.wall.size() - 1)) : 0;
    std::printf("%s\t%zu\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%ld\t%lld\n", g.name.c_str(),
                g.wall.size(), Median(g.wall), *std::min_element(g.wall.begin(), g.wall.end()),
                *std::max_element(g.wall.begin(), g.wall.end()), mean, stddev, Median(g.user),
                Median(g.sys), g.maxrss_kb, g.out_bytes);
    if (raw_file != nullptr)
      for (size_t k = 0; k < g.wall.size(); ++k)
        std::fprintf(raw_file, "%s\t%zu\t%.6f\n", g.name.c_str(), k + 1, g.wall[k]);
  }
  if (raw_file != nullptr && std::fclose(raw_file) != 0) Fail("cannot write", raw);
  return std::fflush(stdout) == 0 ? 0 : 2;
}
