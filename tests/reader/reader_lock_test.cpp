// The reader and the store lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "tests/reader/reader_fixture.h"

namespace {

using namespace reader_test;

// ---------------------------------------------------------------------------
// The store lock: shared for LIST and READ, exclusive for KILL, taken after
// the number is obtained. A run that finds it taken waits, then stops with 32.

TEST(ReaderLock, WaitsForConflictingRunsThenStopsWith32) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    int held;  // LOCK_SH or LOCK_EX, held by another run
    std::string shown;  // what follows the banner before the fatal line, or the whole rest
    int status;
  } cases[] = {
      {{"R", "1"}, "", LOCK_EX, "", 32},
      {{"L"}, "", LOCK_EX, "", 32},
      {{"K", "1"}, "", LOCK_SH, "", 32},
      {{"K", "1"}, "", LOCK_EX, "", 32},
      // The number is typed before the lock is sought.
      {{"R"}, "1\r\n", LOCK_EX, kReadPrompt, 32},
      {{"K"}, "1\r\n", LOCK_SH, kKillPrompt, 32},
      // Readers share.
      {{"R", "1"}, "", LOCK_SH, Shown(kThree[0], kThree[0].body), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + ", typed \"" + Hex(c.input) + "\"" +
                 (c.held == LOCK_EX ? " against a writer" : " against a reader"));
    Drive drive;
    WriteNewspaper(drive, kThree);
    const std::vector<std::string> before = Snapshot(drive);
    int fd = open(drive.store().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, c.held), 0);
    RunOptions options;
    options.input = c.input;
    // A minute passes in a few polls.
    RunResult r = RunEntry(VestrilMain, c.args, drive, options, [] {
      host.time = [](time_t* t) -> time_t {
        static time_t now = 1000;
        now += 20;
        if (t != nullptr) *t = now;
        return now;
      };
    });
    close(fd);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    const std::string head = kBanner + c.shown;
    ASSERT_EQ(r.out.substr(0, head.size()), head) << Hex(r.out);
    if (c.status == 32)
      EXPECT_TRUE(IsFatalLine(r.out.substr(head.size()), "032")) << Hex(r.out);
    else
      EXPECT_EQ(r.out, head);
    EXPECT_EQ(Snapshot(drive), before);
  }
}

}  // namespace
