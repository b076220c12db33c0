// A failed change is cut back by the stop; when the cut-back itself fails,
// the run still ends with the change's own error, and standard error
// carries one line per file the cut-back could not restore: the program,
// the host path, what could not be done and the host's reason. A failed
// promotion also leaves none of its temporaries behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/expected.h"
#include "tests/support/fault_tools.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

int FailingFtruncate(int, off_t) {
  errno = EIO;
  return -1;
}

// The directory cannot be opened (to sync it) once the planned fault has
// fired: the cut-back's own directory sync fails.
int RefusedDirectoryOpenAfterTheFault(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && FaultHasFired()) {
    errno = EACCES;
    return -1;
  }
  return PlannedOpen(path, flags, mode);
}

// Standard error of the child goes to a file beside the drive.
std::string ErrorsPath(const Drive& drive) { return drive.root() + "/../stderr"; }
void SendErrorsTo(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

struct Case {
  std::string name;
  robust::Job job;
  FaultPlan fault;
  bool refuse_directory_sync;  // the cut-back's directory sync fails too
  int status;
  // Each must match one line of standard error (after the program's name).
  std::vector<std::string> lines;
};

// The `nth` call of its kind on the file `file`.
FaultPlan Plan(HostCall call, const char* file, int nth, int error) {
  FaultPlan plan;
  plan.call = call;
  plan.file = file;
  plan.nth = nth;
  plan.error = error;
  return plan;
}

std::vector<Case> Cases() {
  using robust::Articles;
  const std::string cut = ": cannot cut a failed change back to [0-9]+ bytes: Input/output error";
  return {
      // A long intake whose second text write finds the disk full, after
      // a first commit: the filings since are to be cut off.
      {"intake",
       {"Intake", false, {}, 100, Articles(1, 2), {}, Articles(10, 60, 60)},
       Plan(HostCall::kWrite, "NEWS.TX1", 2, ENOSPC),
       false,
       101,
       {"/FBB/KORVUN/NEWS.TX1" + cut, "/FBB/KORVUN/NEWS.DT1" + cut,
        "/FBB/KORVUN/NEWS.JNL: the stopped intake stays noted for the next run to undo: "
        "Input/output error"}},
      // A promotion whose newspaper text cannot be synced: its appends are
      // to go.
      {"promotion",
       {"Promotion", false, {}, 3, Articles(1, 1), Articles(10, 4), {}},
       Plan(HostCall::kFsync, "NEWS.TX1", 1, EIO),
       false,
       160,
       {"/FBB/KORVUN/NEWS.TX1" + cut, "/FBB/KORVUN/NEWS.DT1" + cut}},
      // Into an empty newspaper: the text it created goes, but the directory
      // cannot be synced after it.
      {"promotion into an empty newspaper",
       {"PromotionEmpty", false, {}, 3, {}, Articles(10, 4), {}},
       Plan(HostCall::kFsync, "NEWS.TX1", 1, EIO),
       true,
       160,
       {"/FBB/KORVUN: cannot sync the directory after a cut-back: Permission denied"}},
  };
}

TEST(CutBackReport, AFailedCutBackIsToldOnStandardError) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Drive drive;
    c.job.Build(drive);
    const std::string errors = ErrorsPath(drive);
    RunOptions options;
    options.input_is_null = true;
    const FaultPlan fault = c.fault;
    const bool refuse = c.refuse_directory_sync;
    RunResult r = RunEntry(QuiraxMain, c.job.args, drive, options, [&, fault, refuse] {
      SendErrorsTo(errors);
      InstallFault(fault);
      if (refuse) {
        host.open = RefusedDirectoryOpenAfterTheFault;
      } else {
        host.ftruncate = FailingFtruncate;
      }
    });
    EXPECT_EQ(r.status, c.status) << Hex(r.out);
    EXPECT_NE(r.out.find("Runtime error " + std::to_string(c.status) + " at "), std::string::npos)
        << Hex(r.out);
    const std::string said = ReadHostPath(errors);
    std::vector<std::string> lines;
    std::stringstream split(said);
    // Besides the fatal stop's own line, one line for each failed cut-back.
    for (std::string line; std::getline(split, line);)
      if (line.find("(runtime error ") == std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines.size(), c.lines.size()) << said;
    for (const std::string& wanted : c.lines) {
      const std::regex pattern("^[^:/]+: " + drive.root() + wanted + "$");
      bool found = false;
      for (const std::string& line : lines) found = found || std::regex_match(line, pattern);
      EXPECT_TRUE(found) << "wanted: " << wanted << "\n" << said;
    }
    // Whatever the store was left as, no temporary of the failed run stays.
    EXPECT_TRUE(drive.WorkFiles().empty());
  }
}

}  // namespace
