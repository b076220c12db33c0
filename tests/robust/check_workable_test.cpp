// newscheck tells whether the store can work, not only whether it is
// consistent: the settings as read (and each slip), the deny list, the
// files the board's user (the store's owner, or --user NAME) may not use,
// each store's count against its limits, a kept NEWS.BAD and a nearly full
// disk, each with its advice. A consistent store that cannot work ends with
// status 3, distinct from sound (0), damaged (1) and no verdict (2).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/articles.h"
#include "tests/support/fault_tools.h"
#include "tests/support/store_inventory.h"

namespace {

// The baseline every case starts from: one article. The counts expected in the table rest on it,
// such as "holds 1 of NumOfNews 9", so a second article here would break those rows.
const std::vector<Article> kNews = {{"N0OLD", "261201", "Old", "261201", "old\r\n"}};

// One row of the table: a change made to the baseline store, the checker's arguments, and the exit
// status and report text that must follow.
struct WorkCase {
  std::string name;
  std::function<void(const Drive&)> setup;  // after a configured store of one article
  std::vector<std::string> args;
  int status;
  // Searched for one by one as plain substrings, so their order is not checked and a line may be
  // given only in part. The word STORE stands for the drive's store path, known only at run time.
  std::vector<std::string> lines;  // each stands in the report
  // Set where files must belong to another user than the one the checker judges for; without root
  // such a row is skipped, not failed.
  bool needs_root = false;
};

// googletest finds this by argument lookup and prints the case name in messages instead of the raw
// bytes of the struct.
void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class CheckWorkable : public ::testing::TestWithParam<WorkCase> {};

TEST_P(CheckWorkable, SaysWhatStopsTheBoard) {
  const WorkCase& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
  Drive drive;
  drive.Configure(9, false);
  WriteNewspaper(drive, kNews);
  // Runs last, so a case can remove or overwrite what the baseline wrote.
  c.setup(drive);
  RunResult r = robust::Spawn(robust::CheckerPath(), c.args, drive);
  EXPECT_EQ(r.status, c.status) << r.out;
  for (std::string line : c.lines) {
    // Works on a copy of the row's text and searches from the front after each replacement, so it
    // ends only because the store path does not contain STORE itself. "STORE/NEWS.DT1" matches at
    // 0, and its first 5 characters give way to the path.
    for (size_t at; (at = line.find("STORE")) != std::string::npos;) line.replace(at, 5, drive.store());
    EXPECT_NE(r.out.find(line), std::string::npos) << "wanted: " << line << "\n" << r.out;
  }
  // Checked here for every row with status 3, so the rows need not repeat the summary line.
  if (c.status == 3) {
    EXPECT_NE(r.out.find("The store is consistent but cannot work: "), std::string::npos) << r.out;
  }
}

void Chmod(const Drive& d, const std::string& name, mode_t mode) {
  // A failed assertion returns from this helper only: the case is marked failed, but the checker
  // still runs.
  ASSERT_EQ(chmod(d.PathOf(name).c_str(), mode), 0);
}

// Rows that leave out the last field keep needs_root false. In ASlipInTheSettings the space after
// the 5 makes the whole value read as 0, while MaxWaiting on the next line is still taken as 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckWorkable,
    ::testing::Values(
        WorkCase{"Works", [](const Drive&) {}, {}, 0,
                 {"Settings (NEWS.CFG): NumOfNews 9, Verbose off, MaxAge off, MaxSize off, "
                  "MaxWaiting off\n",
                  "Newspaper holds 1 of NumOfNews 9; the waiting list 0 (no MaxWaiting)\n",
                  "  every file of the store can be used\n", "The store is sound.\n"}},
        WorkCase{"NoSettings", [](const Drive& d) { d.Remove("NEWS.CFG"); }, {}, 3,
                 {"Settings (NEWS.CFG): missing\n",
                  "  cannot work: NEWS.CFG missing: every run of quirax stops at "
                  "\"NEWS.CFGNot found.\"; advice: write it"}},
        WorkCase{"ASlipInTheSettings",
                 [](const Drive& d) { d.Write("NEWS.CFG", "NumOfNews=5 \r\nMaxWaiting=40\r\n"); },
                 {}, 3,
                 {"Settings (NEWS.CFG): NumOfNews 0, Verbose off, MaxAge off, MaxSize off, "
                  "MaxWaiting 40\n",
                  "  cannot work: line 1 \"NumOfNews=5 \": read as NumOfNews 0",
                  "the waiting list 0 of MaxWaiting 40\n"}},
        WorkCase{"NoDenyList", [](const Drive& d) { d.Remove("CallSign.NOT"); }, {}, 3,
                 {"  cannot work: CallSign.NOT missing: no article is filed and NEWS.NEW waits "
                  "until it exists; advice: create it"}},
        WorkCase{"ReadOnlyForEveryone", [](const Drive& d) { Chmod(d, "NEWS.TX1", 0444); }, {}, 3,
                 {"  cannot work: STORE/NEWS.TX1: ", "mode 444, read-only for every user",
                  "advice: chown "}},
        WorkCase{"ModeNone", [](const Drive& d) { Chmod(d, "NEWS.DT1", 0); }, {}, 3,
                 {"  cannot work: STORE/NEWS.DT1: ", "may not read and write it"}},
        WorkCase{"RootsFilesInTheBoardUsersStore",
                 [](const Drive& d) {
                   // Only the directory changes hands; the files stay root's. The checker takes
                   // the board's user from the directory's owner, and the report shows it as the
                   // bare number 4242.
                   ASSERT_EQ(chown(d.store().c_str(), 4242, 4243), 0);
                   // Mode 644 lets 4242 read the file but not write it, and the runs need both.
                   Chmod(d, "NEWS.DT1", 0644);
                 },
                 {}, 3,
                 {"Access for 4242 (the store's owner):\n",
                  "  cannot work: STORE/NEWS.DT1: 4242 may not read and write it (owner root:root, "
                  "mode 644), but the runs read and change it; advice: chown 4242: 'STORE/NEWS.DT1' "
                  "&& chmod u+rw 'STORE/NEWS.DT1'\n"},
                 true},
        WorkCase{"AnotherUserNamed",
                 [](const Drive& d) {
                   // Readable but not writable for nobody, which is too little for a file the runs
                   // change.
                   Chmod(d, "NEWS.DT1", 0644);
                   // Not even readable for nobody; for the settings the report complains of
                   // reading alone.
                   Chmod(d, "NEWS.CFG", 0600);
                 },
                 {"--user", "nobody"}, 3,
                 {"Access for nobody (--user):\n", "  cannot work: STORE/NEWS.CFG: nobody may not "
                                                   "read it",
                  "  cannot work: STORE/NEWS.DT1: nobody may not read and write it"},
                 true},
        WorkCase{"AnUnknownUser", [](const Drive&) {}, {"--user=no-such-user-here"}, 3,
                 {"  cannot work: no user no-such-user-here on this system\n"}},
        WorkCase{"ASetAsideIncomingFile", [](const Drive& d) { d.Write("NEWS.BAD", "junk\r\n"); },
                 {}, 0,
                 {"NEWS.BAD (6 bytes): a NEWS.NEW that a batch job could not take in whole",
                  "  advice: look at it; mend it"}},
        WorkCase{"AFullWaitingList",
                 [](const Drive& d) {
                   // With NumOfNews 1 the baseline article fills the newspaper, and the one
                   // waiting article below reaches MaxWaiting 1. A full list earns a note, and the
                   // status stays 0.
                   d.Write("NEWS.CFG", "NumOfNews=1\r\nMaxWaiting=1\r\n");
                   WriteWaitingList(d, {{"N0WAI", "261202", "Waits", "261202", "w\r\n"}});
                 },
                 {}, 0,
                 {"the waiting list 1 of MaxWaiting 1\n",
                  "  note: the waiting list is full: incoming articles that would wait are not "
                  "filed\n"}},
        // Damage wins over what cannot work.
        WorkCase{"DamagedAndCannotWork",
                 [](const Drive& d) {
                   // Alone this would end with status 3, as in NoDenyList; the emptied text file
                   // below is damage, and status 1 must win.
                   d.Remove("CallSign.NOT");
                   d.Write("NEWS.TX1", "");
                 },
                 {}, 1, {"The store is NOT sound: "}}),
    [](const auto& info) { return info.param.name; });

// A nearly full disk is warned of, on standard error too.
TEST(CheckWorkableRoom, ANearlyFullDiskIsWarned) {
  Drive drive;
  drive.Configure(9, false);
  // The host calls are a table shared by the whole process, so the original is kept to be put
  // back.
  HostCalls saved = host;
  host.statvfs = [](const char* path, struct statvfs* out) {
    // The real call fills in the other fields; only the two that give the free space are then
    // overwritten: 1 block of 4096 bytes is the 4 KiB of the warning.
    int result = real_host.statvfs(path, out);
    out->f_bavail = 1;
    out->f_frsize = 4096;
    return result;
  };
  // Called within this process, since a spawned checker would not see the replaced call.
  StoreCheckResult result = robust::CheckDrive(drive);
  // Put back before the expectations, so later tests in this process get the real call again.
  host = saved;
  EXPECT_NE(result.report.find("  warning: only 4 KiB free on the store's file system: the board "
                               "cuts news.new when its disk is full\n"),
            std::string::npos)
      << result.report;
  // Little room is a warning only and does not change the exit status.
  EXPECT_EQ(CheckExitStatus(result), 0);
}

}  // namespace
