// Each line on standard error names the host path and the real cause: the
// first part of the path that fails (the drive, a directory of the store),
// missing versus no directory versus not allowed; a forgotten NEWS_DRIVE;
// a missing deny list; an unknown command word. Standard output stays the
// DOS programs' bytes in every case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

struct CauseCase {
  std::string name;
  std::string exe;
  std::vector<std::string> args;
  std::string drive;  // NEWS_DRIVE below the scratch drive's parent; "-" for the drive itself
  std::string told;   // after "PROGRAM: ", with BASE for the scratch drive's parent
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

std::string Replaced(std::string text, const std::string& base) {
  for (size_t at; (at = text.find("BASE")) != std::string::npos;) text.replace(at, 4, base);
  return text;
}

class SysopCauses : public ::testing::TestWithParam<CauseCase> {};

TEST_P(SysopCauses, NameThePartThatFails) {
  const CauseCase& c = GetParam();
  Drive drive;
  drive.Configure(5, false);
  WriteNewspaper(drive, {{"N0OLD", "261201", "Old", "261201", "old\r\n"}});
  // The drive's store directory is a file on the drive "file".
  drive.Write("/../file/FBB/KORVUN", "");
  const std::string base = drive.root().substr(0, drive.root().rfind('/'));
  RunOptions options;
  options.input_is_null = true;
  options.env = {"NEWS_DRIVE=" + (c.drive == "-" ? drive.root() : base + c.drive)};
  RunResult r = RunProgram(c.exe, c.args, drive, options);
  // The same command on the same drive with nothing told: what the DOS programs
  // writes there (a missing drive gives what a missing store gives).
  EXPECT_EQ(r.err, Replaced(c.told, base) + "\n");
  RunResult again = RunProgram(c.exe, c.args, drive, options);
  EXPECT_EQ(r.out, again.out);
}

const std::string kQ = QUIRAX_PATH;
const std::string kV = VESTRIL_PATH;

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopCauses,
    ::testing::Values(
        CauseCase{"ServerMissingDrive", kQ, {"L"}, "/nodrive/x",
                  "quirax: BASE/nodrive: No such file or directory (error 3)"},
        CauseCase{"ReaderMissingDrive", kV, {"L"}, "/nodrive/x",
                  "vestril: BASE/nodrive: No such file or directory (error 3)"},
        CauseCase{"ServerDriveWithoutStore", kQ, {"L"}, "/work",
                  "quirax: BASE/work/FBB: No such file or directory (error 3)"},
        CauseCase{"ServerStoreIsAFile", kQ, {}, "/file",
                  "quirax: BASE/file/FBB/KORVUN: Not a directory (error 3)"},
        CauseCase{"ReaderStoreIsAFile", kV, {"L"}, "/file",
                  "vestril: BASE/file/FBB/KORVUN: Not a directory (error 3)"},
        CauseCase{"ServerUnknownWord", kQ, {"R", "1"}, "-",
                  "quirax: unknown command \"R\"; the commands are none (the batch job), ?, L or "
                  "LIST, K or KILL (see --help)"},
        CauseCase{"ServerUnknownOption", kQ, {"--bogus"}, "-",
                  "quirax: unknown command \"--bogus\"; the commands are none (the batch job), ?, "
                  "L or LIST, K or KILL (see --help)"},
        CauseCase{"ReaderUnknownOption", kV, {"-v"}, "-",
                  "vestril: unknown command \"-v\"; the commands are L or LIST, R or READ, K or "
                  "KILL (see --help)"},
        // A word holds bytes above 32 only; the 8-bit CSI still steers some
        // terminals.
        CauseCase{"ReaderControlBytesInAWord", kV, {"\x9B" "2J"}, "-",
                  "vestril: unknown command \"?2J\"; the commands are L or LIST, R or READ, K or "
                  "KILL (see --help)"}),
    [](const auto& info) { return info.param.name; });

// A forgotten NEWS_DRIVE: the programs look under "/", and say so.
TEST(SysopCausesUnset, AForgottenDriveIsNamed) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  options.env = {"NEWS_DRIVE="};
  struct stat st;
  if (stat("/FBB", &st) == 0 || stat("/fbb", &st) == 0) GTEST_SKIP() << "this machine has /FBB";
  RunResult r = RunProgram(kQuirax, {"L"}, drive, options);
  EXPECT_EQ(r.err,
            "quirax: /FBB: No such file or directory (error 3); NEWS_DRIVE is unset, so the store "
            "was looked for under /\n");
  r = RunProgram(kVestril, {"L"}, drive, options);
  EXPECT_EQ(r.err,
            "vestril: /FBB: No such file or directory (error 3); NEWS_DRIVE is unset, so the "
            "store was looked for under /\n");
}

// A missing deny list holds NEWS.NEW for ever: said on standard error.
TEST(SysopCausesDenyList, AMissingDenyListIsTold) {
  Drive drive;
  drive.Write("NEWS.CFG", "NumOfNews=5\r\n");
  drive.Write("NEWS.NEW", IncomingMessage("N0USR", "First", "261221", "one\r\n"));
  RunResult r = RunProgram(kQuirax, {}, drive);
  EXPECT_NE(r.out.find("\\FBB\\KORVUN\\CallSign.NOTError not found.\r\n"), std::string::npos);
  EXPECT_EQ(r.err, "quirax: " + drive.store() +
                       "/CallSign.NOT: missing: no article is filed and NEWS.NEW waits until it "
                       "exists (an empty file refuses nobody)\n");
  EXPECT_TRUE(drive.Exists("NEWS.NEW"));
}

// A store directory the run may not enter (another user's, mode 700): the
// directory and "Permission denied", not a missing NEWS.CFG.
TEST(SysopCausesAccess, AStoreTheRunMayNotEnterIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  Drive drive;
  drive.Configure(5, false);
  WriteNewspaper(drive, {{"N0OLD", "261201", "Old", "261201", "old\r\n"}});
  const std::string base = drive.root().substr(0, drive.root().rfind('/'));
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(chmod(drive.work().c_str(), 0777), 0);
  ASSERT_EQ(chmod(drive.store().c_str(), 0700), 0);
  RunOptions options;
  options.input_is_null = true;
  for (const std::string exe : {kQuirax, kVestril}) {
    RunResult r = RunProgram("/usr/bin/setpriv",
                             {"--reuid=4250", "--regid=4250", "--clear-groups", exe, "L"}, drive,
                             options);
    const std::string program = exe == kQuirax ? "quirax" : "vestril";
    const std::string kind = exe == kQuirax ? "error 5" : "runtime error 5";
    EXPECT_EQ(r.err, program + ": " + drive.store() + ": Permission denied (" + kind + ")\n");
  }
}

}  // namespace
