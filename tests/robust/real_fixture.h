// What the tests of real faults share: the jobs that change the store, their
// clean end states on an ordinary drive, and the check that a store is sound
// and lost no article.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fault_tools.h"

namespace real_test {

using robust::Job;
using robust::RunSetup;
using robust::Spawn;

inline std::string Checker() { return robust::CheckerPath(); }

inline std::string ExeOf(const Job& job) { return job.reader ? kVestril : kQuirax; }

inline int FatalNumber(const std::string& out) {
  static const std::regex kLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  std::smatch m;
  return std::regex_search(out, m, kLine) ? std::stoi(m[1].str()) : -1;
}

// The clean end state of a job, on an ordinary drive.
inline std::map<std::string, std::string> Reference(const Job& job) {
  Drive drive;
  job.Build(drive);
  RunResult r = Spawn(ExeOf(job), job.args, drive);
  EXPECT_EQ(r.status, 0) << job.name << "\n" << Hex(r.out);
  return robust::StoreSnapshot(drive);
}

// After a run that met a fault: sound, nothing lost.
inline void ExpectSound(const Job& job, const Drive& drive, const std::string& context) {
  StoreCheckResult check = robust::CheckDrive(drive);
  EXPECT_TRUE(check.sound()) << context << "\n" << check.report;
  if (check.sound()) {
    EXPECT_EQ(job.Lost(drive), "") << context;
  }
}

inline void ExpectCompleted(const Job& job, const Drive& drive,
                            const std::map<std::string, std::string>& reference,
                            const std::string& context) {
  job.Complete(drive, [&](const std::vector<std::string>& args) {
    return Spawn(ExeOf(job), args, drive);
  });
  EXPECT_TRUE(robust::StoreSnapshot(drive) == reference)
      << context << ": the run after the fault does not complete the job: "
      << robust::Difference(robust::StoreSnapshot(drive), reference);
}

inline std::vector<Job> Jobs() {
  using robust::Articles;
  return {
      {"Intake", false, {}, 3, Articles(1, 2, 20), {}, Articles(10, 5, 60)},
      {"Kill", true, {"K", "2"}, 5, Articles(30, 4, 40), {}, {}, 2},
      {"Promotion", false, {}, 4, Articles(40, 1, 20), Articles(50, 5, 60), {}},
      {"KillThenPromote", false, {"K", "1"}, 3, Articles(60, 3, 30), Articles(70, 3, 30), {}, 1},
  };
}

}  // namespace real_test
