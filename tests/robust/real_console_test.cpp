// Real faults: a closed or broken standard output and a standard input at
// its end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/robust/real_fixture.h"

namespace {

using namespace real_test;

// ---------------------------------------------------------------------------
// Standard output closed, or a pipe nobody reads: the run ends with an I/O
// error and no signal, and the store is whole (the job done or not begun).

TEST(RobustRealFaults, ClosedOrBrokenStandardOutput) {
  int runs = 0;
  std::vector<Job> jobs = Jobs();
  jobs.push_back({"List", true, {"L"}, 5, robust::Articles(1, 30), {}, {}});
  jobs.push_back({"Read", true, {"R", "1"}, 5, robust::Articles(1, 2, 3000), {}, {}});
  for (const Job& job : jobs) {
    for (RunSetup::Out out : {RunSetup::Out::kClosed, RunSetup::Out::kBrokenPipe}) {
      for (bool close_input : {false, true}) {
        Drive drive;
        job.Build(drive);
        auto before = robust::StoreSnapshot(drive);
        RunSetup setup;
        setup.out = out;
        setup.close_input = close_input;
        std::string context = job.name + (out == RunSetup::Out::kClosed ? " stdout closed"
                                                                     : " stdout a broken pipe") +
                              (close_input ? ", stdin closed" : "");
        RunResult r = Spawn(ExeOf(job), job.args, drive, setup);
        ++runs;
        EXPECT_LT(r.status, 1000) << context << ": killed by a signal";
        EXPECT_NE(r.status, 0) << context << ": the lost output went unreported";
        if (out == RunSetup::Out::kBrokenPipe) {
          EXPECT_EQ(r.status, 160) << context;
        }
        ExpectSound(job, drive, context);
        // Console bytes never land in a store file that took the closed
        // descriptor's number.
        for (auto& [name, bytes] : robust::StoreSnapshot(drive))
          EXPECT_EQ(bytes.find("VESTRIL"), std::string::npos) << context << ": " << name;
        for (auto& [name, bytes] : robust::StoreSnapshot(drive))
          EXPECT_EQ(bytes.find("QUIRAX "), std::string::npos) << context << ": " << name;
      }
    }
  }
  robust::Figure("real|standard output closed or a broken pipe|" + std::to_string(runs) + "|" +
                 std::to_string(runs));
}

// ---------------------------------------------------------------------------
// Standard input at its end: prompts get no number, pauses do not wait.

TEST(RobustRealFaults, StandardInputAtItsEnd) {
  struct Case {
    bool reader;
    std::vector<std::string> args;
    int articles;
    int body_lines;
    std::string ends_with;
    bool closed;  // a closed descriptor rather than /dev/null
  } cases[] = {
      {true, {"R"}, 3, 3, "Write the number to read:\r\n\r\nNumber ERROR...\r\n", false},
      {true, {"K"}, 3, 3, "Specify the number to delete:\r\n\r\nNumber ERROR...\r\n", false},
      {false, {"K"}, 3, 3, "Specify the number to delete:\r\n\r\nNumber ERROR...\r\n", false},
      {true, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", false},
      {false, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", false},
      {true, {"R", "1"}, 1, 200, "(END TEXT NEWS)" + std::string(33, '\xC4') + "\r\n\r\n", false},
      {true, {"L"}, 60, 3, std::string(1, '\xBE') + "\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    Drive drive;
    Job job{"", c.reader, c.args, 99, robust::Articles(1, c.articles, c.body_lines), {}, {}};
    job.Build(drive);
    auto before = robust::StoreSnapshot(drive);
    RunSetup setup;
    setup.close_input = c.closed;
    RunResult r = Spawn(ExeOf(job), c.args, drive, setup);
    std::string context = std::string(c.reader ? "vestril" : "quirax") + " " +
                          (c.args.empty() ? "" : c.args[0]) + (c.closed ? " stdin closed" : "");
    if (c.closed && c.args[0] == "L" && r.status != 0) {
      // A closed input may be an I/O error at the first pause; never a hang.
      EXPECT_EQ(FatalNumber(r.out), r.status) << context;
    } else {
      EXPECT_EQ(r.status, 0) << context << "\n" << Hex(r.out);
      ASSERT_GE(r.out.size(), c.ends_with.size()) << context;
      EXPECT_EQ(Hex(r.out.substr(r.out.size() - c.ends_with.size())), Hex(c.ends_with))
          << context;
      EXPECT_EQ(r.out.find("Press any key"), std::string::npos) << context;
    }
    EXPECT_TRUE(robust::StoreSnapshot(drive) == before) << context;
  }
  robust::Figure("real|standard input at its end (/dev/null or closed)|" +
                 std::to_string(std::size(cases)) + "|0");
}

}  // namespace
