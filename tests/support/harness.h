// Test harness: temporary drives, running the real programs, running a
// program's entry in a forked child with faults injected through the seam.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A scratch drive: root/ stands for the drive (NEWS_DRIVE), with the store
// directory root/FBB/KORVUN, and work/ is the current directory of a run.
class Drive {
 public:
  Drive();
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  const std::string& root() const { return root_; }
  const std::string& work() const { return work_; }
  std::string store() const { return root_ + "/FBB/KORVUN"; }

  // Paths relative to the store directory ("NEWS.DT1") or, when they begin
  // with "work/", to the current directory of the runs.
  std::string PathOf(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void Remove(const std::string& name) const;
  // The names in the store directory and in work/, sorted, for checks that
  // nothing stray is left.
  std::vector<std::string> StoreFiles() const;
  // Every store file as "NAME=" and its bytes in hex, to compare before and
  // after a run.
  std::vector<std::string> Snapshot() const;
  std::vector<std::string> WorkFiles() const;

  // A NEWS.CFG and an empty CallSign.NOT, the usual set-up.
  void Configure(int num_of_news, bool verbose) const;

 private:
  std::string base_;
  std::string root_;
  std::string work_;
};

struct RunResult {
  int status = -1;  // exit status, or 1000 + signal number
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error (a sanitizer's report is passed on as well)
};

struct RunOptions {
  std::string input;             // standard input bytes
  bool input_is_null = false;    // standard input from /dev/null
  bool hold_input_open = false;  // keep standard input open (and empty) until the end
  std::vector<std::string> env;  // extra NAME=VALUE entries
  int timeout_seconds = 60;
};

// In a forked child: becomes the executable with its arguments (status 252
// when it cannot).
[[noreturn]] void ExecProgram(const std::string& exe, const std::vector<std::string>& args);

// Runs an executable with its arguments on the drive.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const Drive& drive, const RunOptions& options = {});

// Runs a program entry in a forked child (the seam can be changed there by
// `prepare`, which runs in the child just before the entry).
using ProgramEntry = int (*)(int argc, char** argv);
// In a forked child: runs the entry with the real host's seam, changed by
// `prepare`, and ends with its status.
[[noreturn]] void BecomeEntry(ProgramEntry entry, const std::vector<std::string>& args,
                              const std::function<void()>& prepare);
RunResult RunEntry(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                   const RunOptions& options = {},
                   const std::function<void()>& prepare = nullptr);

// The bytes of a host file, or empty when it cannot be read.
std::string ReadHostPath(const std::string& path);

// Helpers for building expected bytes.
std::string Crlf(const std::string& lines_with_lf);  // "\n" -> "\r\n"
std::string Hex(const std::string& bytes);           // for readable failures

#ifdef QUIRAX_PATH
inline const char* kQuirax = QUIRAX_PATH;
#endif
#ifdef VESTRIL_PATH
inline const char* kVestril = VESTRIL_PATH;
#endif
