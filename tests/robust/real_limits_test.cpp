// Real faults: a small limit of open files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "tests/robust/real_fixture.h"

namespace {

using namespace real_test;

// ---------------------------------------------------------------------------
// Too few open files (ulimit -n): a run either does its job or stops with
// error 4, and never takes a file it could not open for an absent one.

TEST(RobustRealFaults, TooFewOpenFiles) {
  int runs = 0, stopped = 0, not_started = 0;
  for (const Job& job : Jobs()) {
    std::map<std::string, std::string> reference = Reference(job);
    for (int limit = 3; limit <= 12; ++limit) {
      Drive drive;
      job.Build(drive);
      auto before = robust::StoreSnapshot(drive);
      std::string context = job.name + " with ulimit -n " + std::to_string(limit);
      RunSetup setup;
      setup.open_files = limit;
      RunResult r = Spawn(ExeOf(job), job.args, drive, setup);
      ++runs;
      if (r.status == 127 && r.out.empty()) {
        // The loader itself found no descriptor for a shared library (the
        // sanitizer builds have some): the program never ran.
        ++not_started;
        EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
        continue;
      }
      if (r.status != 0) {
        ++stopped;
        EXPECT_EQ(r.status, 4) << context << "\n" << Hex(r.out);
        EXPECT_EQ(FatalNumber(r.out), 4) << context << "\n" << Hex(r.out);
      }
      ExpectSound(job, drive, context);
      ExpectCompleted(job, drive, reference, context);
      if (HasFailure()) return;
    }
  }
  robust::Figure("real|ulimit -n 3 to 12|" + std::to_string(runs) + "|" + std::to_string(stopped) +
                 "|" + std::to_string(not_started) + " did not start");
}

}  // namespace
