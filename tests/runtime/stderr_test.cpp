// Standard error speaks for the sysop: every runtime error, a missing drive,
// store or NEWS.CFG, and an index the run may not read each write one line
// there (the program, the host path, the system's reason, the number),
// while standard output and the exit status stay as the users know them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

const std::string kConfigNotFound = "\\FBB\\KORVUN\\NEWS.CFGNot found.\r\n";
const std::string kEmpty = "\r\nNewspaper is empty.\r\n";
const std::string kNumberError = "\r\nNumber ERROR...\r\n";

const std::vector<Article> kOne = {{"N0ONE", "261219", "First article", "261219", "one\r\n"}};

// "Runtime error NNN at XXXX:XXXX." and CR LF, the place left open.
bool EndsInFatalLine(const std::string& out, const std::string& number) {
  const std::string head = "Runtime error " + number + " at ";
  size_t at = out.rfind(head);
  return at != std::string::npos && out.size() == at + head.size() + 12 &&
         out.compare(out.size() - 3, 3, ".\r\n") == 0;
}

struct SysopCase {
  const char* name;
  bool reader;                     // vestril, else quirax
  std::vector<std::string> args;
  std::function<void(const Drive&)> prepare;
  std::string drive_below_root;    // NEWS_DRIVE below the scratch drive ("" for the drive)
  int status;
  std::string out_after_banner;    // "" with a fatal number: only the fatal line is checked
  const char* fatal;               // "005", or nullptr
  // The expected line on standard error, from the scratch drive's root.
  std::function<std::string(const std::string& root)> err;
};

void Configured(const Drive& drive) { drive.Configure(3, false); }

class SysopLine : public ::testing::TestWithParam<SysopCase> {};

TEST_P(SysopLine, NamesThePathTheReasonAndTheNumber) {
  const SysopCase& c = GetParam();
  Drive drive;
  if (c.prepare) c.prepare(drive);
  RunOptions options;
  options.input_is_null = true;
  if (!c.drive_below_root.empty())
    options.env.push_back("NEWS_DRIVE=" + drive.root() + c.drive_below_root);
  RunResult r = RunProgram(c.reader ? kVestril : kQuirax, c.args, drive, options);
  EXPECT_EQ(r.status, c.status);
  const std::string& banner = c.reader ? kVestrilBanner : kQuiraxBanner;
  if (c.fatal != nullptr) {
    EXPECT_EQ(r.out.substr(0, banner.size()), banner) << Hex(r.out);
    EXPECT_TRUE(EndsInFatalLine(r.out, c.fatal)) << Hex(r.out);
  } else {
    EXPECT_EQ(r.out, banner + c.out_after_banner) << Hex(r.out);
  }
  EXPECT_EQ(r.err, c.err(drive.root()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopLine,
    ::testing::Values(
        SysopCase{"ServerWithoutSettings", false, {"L"}, nullptr, "", 0, kConfigNotFound, nullptr,
                  [](const std::string& root) {
                    return "quirax: " + root + "/FBB/KORVUN/NEWS.CFG: No such file or directory "
                           "(error 2)\n";
                  }},
        SysopCase{"ServerOnADriveThatIsNotThere", false, {}, nullptr, "/nowhere", 0,
                  kConfigNotFound, nullptr,
                  [](const std::string& root) {
                    // The first part of the path that is missing.
                    return "quirax: " + root + "/nowhere: No such file or directory (error 3)\n";
                  }},
        SysopCase{"ReaderListOnADriveThatIsNotThere", true, {"L"}, nullptr, "/nowhere", 0, kEmpty,
                  nullptr,
                  [](const std::string& root) {
                    return "vestril: " + root + "/nowhere: No such file or directory (error 3)\n";
                  }},
        SysopCase{"ReaderReadOnADriveThatIsAFile", true, {"R", "1"},
                  [](const Drive& d) { d.Write("/plain", "x"); }, "/plain", 0, kNumberError,
                  nullptr,
                  [](const std::string& root) {
                    return "vestril: " + root + "/plain: Not a directory (error 3)\n";
                  }},
        SysopCase{"ReaderKillWithoutAStore", true, {"K", "1"},
                  [](const Drive& d) { d.Remove("/FBB/KORVUN"); }, "", 0, kNumberError, nullptr,
                  [](const std::string& root) {
                    return "vestril: " + root + "/FBB/KORVUN: No such file or directory (error 3)\n";
                  }},
        SysopCase{"ReaderListWithAnIndexThatIsADirectory", true, {"L"},
                  [](const Drive& d) { mkdir(d.PathOf("NEWS.DT1").c_str(), 0755); }, "", 0, kEmpty,
                  nullptr,
                  [](const std::string& root) {
                    return "vestril: " + root + "/FBB/KORVUN/NEWS.DT1: Is a directory (error 5)\n";
                  }},
        // A store that has no newspaper yet is nobody's fault.
        SysopCase{"ReaderListOfAStoreWithNoNewspaperYet", true, {"L"}, nullptr, "", 0, kEmpty,
                  nullptr, [](const std::string&) { return std::string(); }},
        // The read-only attribute is the layer's own judgement (root too).
        SysopCase{"ServerKillOfAReadOnlyIndex", false, {"K", "1"},
                  [](const Drive& d) {
                    Configured(d);
                    WriteNewspaper(d, kOne);
                    chmod(d.PathOf("NEWS.DT1").c_str(), 0444);
                  },
                  "", 5, "", "005",
                  [](const std::string& root) {
                    return "quirax: " + root + "/FBB/KORVUN/NEWS.DT1: Permission denied (runtime "
                           "error 5)\n";
                  }},
        // The path is the entry as it stands on the host, found case-blind.
        SysopCase{"ServerKillInALowerCaseStore", false, {"K", "1"},
                  [](const Drive& d) {
                    d.Remove("/FBB");
                    d.Write("/fbb/korvun/news.cfg", "NumOfNews=3\r\n");
                    d.Write("/fbb/korvun/callsign.not", "");
                    d.Write("/fbb/korvun/news.dt1", IndexBytes(kOne));
                    d.Write("/fbb/korvun/news.tx1", TextBytes(kOne));
                    chmod(d.PathOf("/fbb/korvun/news.dt1").c_str(), 0444);
                  },
                  "", 5, "", "005",
                  [](const std::string& root) {
                    return "quirax: " + root + "/fbb/korvun/news.dt1: Permission denied (runtime "
                           "error 5)\n";
                  }}),
    [](const ::testing::TestParamInfo<SysopCase>& info) { return std::string(info.param.name); });

// The sound store's list goes on as before, and standard error stays empty.
TEST(SysopLineExtra, NothingForASoundRun) {
  Drive drive;
  Configured(drive);
  WriteNewspaper(drive, kOne);
  RunOptions options;
  options.input_is_null = true;
  for (const char* exe : {kQuirax, kVestril}) {
    RunResult r = RunProgram(exe, {"L"}, drive, options);
    EXPECT_EQ(r.status, 0) << exe;
    EXPECT_NE(r.out.find("First article"), std::string::npos) << exe;
    EXPECT_EQ(r.err, "") << exe;
  }
}

// The system's reason for a host call that fails, and the file it was on.
TEST(SysopLineExtra, AFailingHostCallGivesItsReason) {
  Drive drive;
  WriteNewspaper(drive, kOne);
  FaultPlan plan;
  plan.call = HostCall::kPread;  // the read of the article's record
  plan.error = EIO;
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(VestrilMain, {"R", "1"}, drive, options, [plan] { InstallFault(plan); });
  EXPECT_EQ(r.status, 161);
  EXPECT_TRUE(EndsInFatalLine(r.out, "161")) << Hex(r.out);
  EXPECT_EQ(r.err, "vestril: " + drive.store() + "/NEWS.DT1: Input/output error (runtime error 161)\n");
}

TEST(SysopLineExtra, ANumberThatIsNotOneNamesStandardInput) {
  Drive drive;
  WriteNewspaper(drive, kOne);
  RunOptions options;
  options.input = "12x\n";
  RunResult r = RunProgram(kVestril, {"R"}, drive, options);
  EXPECT_EQ(r.status, 106);
  EXPECT_TRUE(EndsInFatalLine(r.out, "106")) << Hex(r.out);
  EXPECT_EQ(r.err, "vestril: standard input: not a number (runtime error 106)\n");
}

// A reader that has gone is the board's matter; the sysop reads why.
TEST(SysopLineExtra, AClosedPipeIsAWriteFault) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(
      VestrilMain, {}, drive, options, [] {
        // Standard output whose reader has gone.
        int ends[2];
        if (pipe(ends) != 0) _exit(250);
        close(ends[0]);
        dup2(ends[1], 1);
        close(ends[1]);
      });
  EXPECT_EQ(r.status, 160);
  EXPECT_EQ(r.err, "vestril: standard output: Broken pipe (runtime error 160)\n");
}

#ifdef NEWSCHECK_PATH
// The checker's report stays on standard output; without a verdict the
// sysop reads why on standard error.
TEST(SysopLineExtra, TheCheckerWithoutAStore) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  options.env = {"NEWS_DRIVE=" + drive.root() + "/nowhere"};
  RunResult r = RunProgram(NEWSCHECK_PATH, {}, drive, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find("No store directory"), 0u) << r.out;
  EXPECT_EQ(r.err, "newscheck: " + drive.root() + "/nowhere: No such file or directory (error 3)\n");
}
#endif

}  // namespace
