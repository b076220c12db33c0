// Finding the reader and the store, and running the reader: started with
// execv, never through a shell, so the user's words only ever become its
// arguments.
#include "board/pg_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "board/pg_convert.h"
#include "board/pg_output.h"
#include "board/pg_store.h"

#ifndef NEWS_INSTALLED_VESTRIL
#define NEWS_INSTALLED_VESTRIL "/usr/bin/vestril"
#endif

namespace {

std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The reader beside this program (links followed, so a link in the board's
// PG directory leads to the installed pair), else the installed reader.
std::string ReaderPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string beside = Directory(self) + "/vestril";
    if (IsExecutable(beside)) return beside;
  }
  return NEWS_INSTALLED_VESTRIL;
}

// In the child: tells the sysop what failed, and ends it.
[[noreturn]] void ChildFails(const std::string& path) {
  TellSysop(path, errno);
  _exit(127);
}

// What the sysop reads when the reader did not end in order.
void TellHowItEnded(const std::string& reader, int status) {
  std::string how;
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    how = "ended by signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
  } else {
    how = "ended with status " + std::to_string(WEXITSTATUS(status));
  }
  TellSysop(reader, how);
}

// Runs it; with no converter what it writes is dropped.
ReaderEnd Run(const std::vector<std::string>& words, Converter* c) {
  std::string reader = ReaderPath();
  std::string drive = DrivePath();
  // The deletion's temporaries go to the current directory, which must lie
  // on the store's file system and be writable: the drive's work directory.
  std::string work = drive + "/work";

  int out[2];
  if (pipe(out) != 0) {
    TellSysop(reader, errno);
    return ReaderEnd::kNotStarted;
  }
  pid_t child = fork();
  if (child < 0) {
    TellSysop(reader, errno);
    close(out[0]);
    close(out[1]);
    return ReaderEnd::kNotStarted;
  }
  if (child == 0) {
    close(out[0]);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
        dup2(c != nullptr ? out[1] : null_in, STDOUT_FILENO) < 0) {
      ChildFails("/dev/null");
    }
    // The reader gets no descriptor of the board's (its sockets, its log).
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    mkdir(work.c_str(), 0775);
    if (chdir(work.c_str()) != 0) {
      // A drive that is not there is what the sysop must hear of.
      struct stat st;
      int error = errno;
      if (stat(drive.c_str(), &st) != 0) ChildFails(drive);
      errno = error;
      ChildFails(work);
    }
    // The reader writes the code page 437 bytes the converter knows,
    // whatever the board's environment asks of a terminal.
    if (setenv("NEWS_DRIVE", drive.c_str(), 1) != 0 ||
        setenv("NEWS_CHARSET", "CP437", 1) != 0) {
      ChildFails("");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vestril"));
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(reader.c_str(), argv.data());
    ChildFails(reader);
  }
  close(out[1]);

  char buffer[4096];
  bool wrote_any = false;
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    wrote_any = true;
    if (c != nullptr) Feed(*c, buffer, size_t(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ReaderEnd::kDone;
  // The child has told the sysop why it could not start the reader.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && !wrote_any) return ReaderEnd::kNotStarted;
  TellHowItEnded(reader, status);
  return ReaderEnd::kFailed;
}

}  // namespace

ReaderEnd RunReader(const std::vector<std::string>& words, bool rows, bool skip_banner,
                    std::vector<bool> only_rows) {
  Converter c = StartConverter(rows, skip_banner, std::move(only_rows));
  ReaderEnd end = Run(words, &c);
  Finish(c);
  return end;
}

// The reader heals under the lock its work takes: its list, whose output
// goes nowhere, is the work.
ReaderEnd RunReaderToMend() { return Run({"L"}, nullptr); }
