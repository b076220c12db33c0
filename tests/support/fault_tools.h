// Helpers of the robustness tests: the store checker run in-process on a
// test drive, the inventory of the articles a store holds, snapshots of the
// store directory, and the figures the tests leave for the robustness page.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"
#include "tools/storecheck.h"

namespace robust {

// The path of the newscheck program, beside the servers it checks.
inline std::string CheckerPath() {
#ifdef NEWSCHECK_PATH
  return NEWSCHECK_PATH;
#else
  return std::string(kQuirax).substr(0, std::string(kQuirax).rfind('/')) + "/newscheck";
#endif
}

// The failures the running test has recorded so far: a table of cases
// counts how many of its cases failed.
inline int FailuresSoFar() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed()) ++n;
  return n;
}

// The checker on the drive, as `newscheck` would run in its work directory.
inline StoreCheckResult CheckDrive(const Drive& drive) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) here[0] = 0;
  const char* old = getenv("NEWS_DRIVE");
  std::string saved = old != nullptr ? old : "";
  bool had = old != nullptr;
  setenv("NEWS_DRIVE", drive.root().c_str(), 1);
  if (chdir(drive.work().c_str()) != 0) std::abort();
  StoreCheckResult result = CheckStore(false);
  if (here[0] != 0 && chdir(here) != 0) std::abort();
  if (had) {
    setenv("NEWS_DRIVE", saved.c_str(), 1);
  } else {
    unsetenv("NEWS_DRIVE");
  }
  return result;
}

// One article as a store holds it.
struct Held {
  std::string where;  // "DT1" or "DT2"
  std::string author, date, title, stamp;
  std::string body;   // without a final end-of-file byte
  std::string key() const { return author + "|" + title + "|" + date; }
};

inline std::string Field(const std::string& record, size_t at, size_t room) {
  size_t n = static_cast<unsigned char>(record[at]);
  if (n > room) n = room;
  return record.substr(at + 1, n);
}

// Splits a text file at its separator marks as the store's scan finds them
// (anywhere; a broken mark takes its breaking byte along). Gives the
// bodies: the bytes after each separator line's CR LF up to the next mark.
inline std::vector<std::string> BodiesOf(const std::string& text) {
  static const std::string kMark = "-[@] ";
  std::vector<std::string> bodies;
  size_t i = 0;
  size_t body_start = std::string::npos;
  auto close_body = [&](size_t end) {
    if (body_start != std::string::npos) bodies.push_back(text.substr(body_start, end - body_start));
  };
  while (i < text.size()) {
    if (text[i] != '-') {
      ++i;
      continue;
    }
    size_t start = i;
    size_t matched = 1;
    ++i;
    while (matched < 5 && i < text.size()) {
      if (text[i] != kMark[matched]) {
        ++i;  // the breaking byte starts nothing
        break;
      }
      ++matched;
      ++i;
    }
    if (matched < 5) continue;
    close_body(start);
    size_t end = text.find('\r', i);
    if (end == std::string::npos) end = text.size();
    i = end;
    if (i < text.size()) i += 1;
    if (i < text.size() && text[i] == '\n') i += 1;
    body_start = i;
  }
  close_body(text.size());
  for (std::string& body : bodies)
    if (!body.empty() && body.back() == '\x1a') body.pop_back();
  return bodies;
}

// The articles of both stores, record by record with their bodies (the
// store should have been found sound first, so that they pair).
inline std::vector<Held> Inventory(const Drive& drive) {
  std::vector<Held> held;
  const char* pairs[2][3] = {{"NEWS.DT1", "NEWS.TX1", "DT1"}, {"NEWS.DT2", "NEWS.TX2", "DT2"}};
  for (auto& pair : pairs) {
    if (!drive.Exists(pair[0])) continue;
    std::string index = drive.Read(pair[0]);
    std::vector<std::string> bodies = BodiesOf(drive.Read(pair[1]));
    for (size_t r = 0; r + 102 <= index.size(); r += 102) {
      std::string record = index.substr(r, 102);
      Held h;
      h.where = pair[2];
      h.author = Field(record, 0, 6);
      h.date = Field(record, 7, 6);
      h.title = Field(record, 14, 80);
      h.stamp = Field(record, 95, 6);
      size_t k = r / 102;
      if (k < bodies.size()) h.body = bodies[k];
      held.push_back(h);
    }
  }
  return held;
}

// Every file of the store directory with its bytes.
inline std::map<std::string, std::string> StoreSnapshot(const Drive& drive) {
  std::map<std::string, std::string> files;
  for (const std::string& name : drive.StoreFiles()) files[name] = drive.Read(name);
  return files;
}

inline std::string Describe(const std::map<std::string, std::string>& files) {
  std::string out;
  for (auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
  return out;
}

// Where two snapshots first differ, for readable failures.
inline std::string Difference(const std::map<std::string, std::string>& got,
                              const std::map<std::string, std::string>& want) {
  for (auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second == bytes) continue;
    size_t at = 0;
    while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
    size_t from = at < 40 ? 0 : at - 40;
    return name + " differs at offset " + std::to_string(at) + ": has " +
           Hex(it->second.substr(from, 100)) + "\n  wanted " + Hex(bytes.substr(from, 100));
  }
  for (auto& [name, bytes] : got)
    if (want.find(name) == want.end()) return name + " should not exist";
  return "no difference";
}

// The figures of a test for the robustness page: lines appended to the
// file named by ROBUST_FIGURES, when it is set.
inline void Figure(const std::string& line) {
  const char* path = getenv("ROBUST_FIGURES");
  if (path == nullptr || *path == 0) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// The stored form of an incoming article: what the intake takes from the
// message that IncomingMessage builds.
inline Held Incoming(const std::string& author6, const std::string& title, const std::string& date,
                     const std::string& body) {
  Held h;
  h.author = author6;
  h.title = title;
  h.date = date;
  h.body = body;
  return h;
}

inline Held FromArticle(const Article& a) {
  Held h;
  h.author = a.author;
  h.date = a.date;
  h.title = a.title;
  h.stamp = a.stamp;
  h.body = a.body;
  if (!h.body.empty() && h.body.back() == '\x1a') h.body.pop_back();
  return h;
}

// A body of some lines, distinct per seed, ending in CR LF.
inline std::string BodyText(int seed, int lines = 3, int width = 40) {
  std::string body;
  for (int l = 0; l < lines; ++l) {
    std::string line = "Line " + std::to_string(l) + " of article " + std::to_string(seed) + " ";
    while (int(line.size()) < width) line += char('a' + (seed + l + int(line.size())) % 26);
    body += line + "\r\n";
  }
  return body;
}

inline Article MakeArticle(int seed, int lines = 3) {
  Article a;
  char author[32];
  snprintf(author, sizeof author, "N%dAB%02d", seed % 10, seed % 100);
  a.author = author;
  a.date = "2612" + std::string(seed % 28 + 1 < 10 ? "0" : "") + std::to_string(seed % 28 + 1);
  a.title = "Article number " + std::to_string(seed) + " of the robustness tests";
  a.stamp = "261201";
  a.body = BodyText(seed, lines);
  return a;
}

inline std::vector<Article> Articles(int first, int count, int lines = 3) {
  std::vector<Article> list;
  for (int i = 0; i < count; ++i) list.push_back(MakeArticle(first + i, lines));
  return list;
}

inline std::string IncomingFile(const std::vector<Article>& messages) {
  std::string bytes;
  for (const Article& a : messages) bytes += IncomingMessage(a.author, a.title, a.date, a.body);
  return bytes;
}

// A store-changing job: the store it starts from and the command it runs.
struct Job {
  std::string name;
  bool reader = false;  // vestril, else quirax
  std::vector<std::string> args;
  int num_of_news = 5;
  std::vector<Article> newspaper;
  std::vector<Article> waiting;
  std::vector<Article> incoming;
  int kill = 0;  // the article number a KILL removes

  void Build(const Drive& drive) const {
    drive.Configure(num_of_news, true);
    if (!newspaper.empty()) {
      drive.Write("NEWS.DT1", IndexBytes(newspaper));
      drive.Write("NEWS.TX1", TextBytes(newspaper));
    }
    if (!waiting.empty()) {
      drive.Write("NEWS.DT2", IndexBytes(waiting));
      drive.Write("NEWS.TX2", TextBytes(waiting));
    }
    if (!incoming.empty()) drive.Write("NEWS.NEW", IncomingFile(incoming));
  }

  std::string target() const {
    return kill > 0 ? FromArticle(newspaper[size_t(kill - 1)]).key() : std::string();
  }

  // Every article is in at most one place with its body intact; one that no
  // store holds is still in the untouched NEWS.NEW, or is the one the KILL
  // removes. Gives what is wrong, empty when nothing is.
  std::string Lost(const Drive& drive) const {
    std::string wrong;
    std::vector<Held> universe;
    for (const Article& a : newspaper) universe.push_back(FromArticle(a));
    for (const Article& a : waiting) universe.push_back(FromArticle(a));
    size_t first_incoming = universe.size();
    for (const Article& a : incoming) universe.push_back(Incoming(a.author, a.title, a.date, a.body));
    bool incoming_left = drive.Exists("NEWS.NEW");
    if (incoming_left && drive.Read("NEWS.NEW") != IncomingFile(incoming))
      wrong += "NEWS.NEW was changed; ";
    std::map<std::string, const Held*> by_key;  // the last of a key, as a search would find
    for (const Held& u : universe) by_key[u.key()] = &u;
    std::map<std::string, int> found;
    for (const Held& h : Inventory(drive)) {
      ++found[h.key()];
      auto match = by_key.find(h.key());
      const Held* known = match != by_key.end() ? match->second : nullptr;
      if (known == nullptr) wrong += "unknown article " + h.key() + " in " + h.where + "; ";
      else if (known->body != h.body) wrong += "the body of " + h.key() + " changed; ";
    }
    for (size_t i = 0; i < universe.size(); ++i) {
      const Held& u = universe[i];
      int n = found[u.key()];
      if (n > 1) wrong += u.key() + " stands " + std::to_string(n) + " times; ";
      if (n == 0 && u.key() != target() && !(i >= first_incoming && incoming_left))
        wrong += u.key() + " is lost; ";
    }
    return wrong;
  }

  // The articles every store holds, by key, for comparing end states in
  // which the placement may differ.
  static std::string Keys(const Drive& drive) {
    std::vector<std::string> keys;
    for (const Held& h : Inventory(drive)) keys.push_back(h.key() + "=" + h.body);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (auto& k : keys) out += k + "\n";
    return out;
  }

  // Runs what completes the job after a run that stopped part way.
  void Complete(const Drive& drive,
                const std::function<RunResult(const std::vector<std::string>&)>& run) const {
    if (kill == 0) {
      run(args);
      return;
    }
    int position = 0;
    for (const Held& h : Inventory(drive)) {
      if (h.where != "DT1") continue;
      ++position;
      if (h.key() == target()) {
        run({"K", std::to_string(position)});
        return;
      }
    }
    if (!reader)
      run({});  // the deletion is done: the batch job promotes
    else if (drive.Exists("NEWS.JNL"))
      run({"L"});  // any next run finishes what the journal describes
  }
};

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

// Carries out the repair line of the checker for a store that a run left
// between the two renames (or erases) of its files: moves the run's
// temporaries into the store, or removes a text that no index names. True
// when the store is sound afterwards.
inline bool RepairUnpaired(const Drive& drive) {
  StoreCheckResult check = CheckDrive(drive);
  if (check.report.find("repair:") == std::string::npos) return false;
  const char* moves[][2] = {{"Dat.$$$", "NEWS.DT1"},
                            {"temp.$$$", "NEWS.TX1"},
                            {"temp$$$.dat", "NEWS.DT2"},
                            {"temp$$$.txt", "NEWS.TX2"}};
  for (auto& move : moves) {
    if (check.report.find(std::string("move ") + move[0]) == std::string::npos &&
        check.report.find(std::string(" and ") + move[0]) == std::string::npos)
      continue;
    std::string from = drive.work() + "/" + move[0];
    std::string to = drive.store() + "/" + move[1];
    if (rename(from.c_str(), to.c_str()) != 0) return false;
  }
  std::stringstream lines(check.report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("repair:") == std::string::npos) continue;
    bool removing = line.find("; remove ") != std::string::npos;
    for (const char* file : {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"}) {
      std::string name = std::string("\\FBB\\KORVUN\\") + file;
      size_t at = line.find(name);
      if (at == std::string::npos || line.find(name, at + 1) != std::string::npos) continue;
      if (line.compare(at + name.size(), 4, " to ") == 0) {
        // "cut NAME to N bytes" or "... to N records"
        long long size = std::stoll(line.substr(at + name.size() + 4));
        if (line.find(" records", at) == line.find(' ', at + name.size() + 4)) size *= 102;
        if (truncate(drive.PathOf(file).c_str(), size) != 0) return false;
      } else if (removing && line.find("; move ") == std::string::npos) {
        drive.Remove(file);
      }
    }
  }
  return CheckDrive(drive).sound();
}

inline void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

}  // namespace robust
