// The batch script as the board runs it after an export: from another
// directory, standard input /dev/null, the store in lower case as the board
// writes it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

const char* const kBatch = QUIRAX_BATCH_PATH;

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.Remove("/FBB");
    drive.Write("/fbb/korvun/NEWS.CFG", "NumOfNews=10\r\nVerbose=ON\r\n");
    drive.Write("/fbb/korvun/CallSign.NOT", "N9BAD\r\n");
  }
  RunResult Batch() {
    RunOptions options;
    options.input_is_null = true;
    options.env = {"TZ=GMT0"};
    return RunProgram(kBatch, {}, drive, options);
  }
  Drive drive;
};

TEST_F(BatchTest, TakesInWhatTheBoardLeft) {
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "From the board", "261222", "Hello\r\n", "101_N0BBS") +
                  IncomingMessage("N9BAD", "Refused", "261222", "No\r\n", "102_N0BBS"));
  RunResult r = Batch();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(drive.Exists("/fbb/korvun/news.new"));
  const std::string index = drive.Read("/fbb/korvun/NEWS.DT1");
  ASSERT_EQ(index.size(), 102u);
  EXPECT_EQ(index.substr(0, 7), std::string("\x06N0USR ", 7));
  EXPECT_EQ(index.substr(7, 7), "\x06" "261222");
  EXPECT_EQ(index.substr(14, 15), "\x0E" "From the board");
  EXPECT_EQ(drive.Read("/fbb/korvun/NEWS.TX1"), "-[@] N0USR  261222 From the board\r\nHello\r\n");

  // The server ran in the drive's work directory and said what it did there.
  const std::string log = drive.Read("/work/quirax.log");
  EXPECT_NE(log.find("News \"From the board\" by N0USR  : \r\nAccept.\r\n"), std::string::npos)
      << Hex(log);
  EXPECT_NE(log.find("Not valid callsign."), std::string::npos);
  EXPECT_FALSE(drive.Exists("/work/quirax.$$$"));
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{});
}

TEST_F(BatchTest, NothingToDoRunsNothing) {
  RunResult r = Batch();
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(drive.Exists("/work/quirax.log"));
}

TEST_F(BatchTest, WaitingArticlesAreMovedUpWithoutNewMessages) {
  drive.Write("/fbb/korvun/NEWS.DT2", IndexBytes({{"N0WAI", "261221", "Waiting", "261221", ""}}));
  drive.Write("/fbb/korvun/NEWS.TX2", TextBytes({{"N0WAI", "261221", "Waiting", "261221",
                                                  "wait\r\n"}}));
  RunResult r = Batch();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(drive.Read("/fbb/korvun/NEWS.TX1"), "-[@] N0WAI 261221 Waiting\r\nwait\r\n");
  EXPECT_FALSE(drive.Exists("/fbb/korvun/NEWS.DT2"));
}

TEST_F(BatchTest, ARunThatChangedNothingIsNotLogged) {
  // Articles wait, the newspaper is full: the server runs and changes nothing.
  drive.Write("/fbb/korvun/NEWS.CFG", "NumOfNews=1\r\nVerbose=ON\r\n");
  const std::vector<Article> paper = {{"N0OLD", "261220", "Old", "261220", "old\r\n"}};
  drive.Write("/fbb/korvun/NEWS.DT1", IndexBytes(paper));
  drive.Write("/fbb/korvun/NEWS.TX1", TextBytes(paper));
  drive.Write("/fbb/korvun/NEWS.DT2", IndexBytes(paper));
  drive.Write("/fbb/korvun/NEWS.TX2", TextBytes(paper));
  RunResult r = Batch();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(drive.Exists("/work/quirax.log"));
  // One that refused everything it took in is.
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N9BAD", "Refused", "261222", "No\r\n", "106_N0BBS"));
  EXPECT_EQ(Batch().status, 0);
  EXPECT_NE(drive.Read("/work/quirax.log").find("Not valid callsign."), std::string::npos);
  EXPECT_EQ(drive.Read("/fbb/korvun/NEWS.DT2"), IndexBytes(paper));
}

// The store spelled in any case is found, as the programs find it.
TEST_F(BatchTest, TheStoreIsFoundCaseBlind) {
  drive.Remove("/fbb");
  drive.Write("/FBB/KORVUN/NEWS.CFG", "NumOfNews=10\r\n");
  drive.Write("/FBB/KORVUN/CallSign.NOT", "");
  drive.Write("/FBB/KORVUN/NEWS.NEW",
              IncomingMessage("N0USR", "Upper", "261222", "Hello\r\n", "107_N0BBS"));
  RunResult r = Batch();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(drive.Exists("/FBB/KORVUN/NEWS.NEW"));
  EXPECT_EQ(drive.Read("/FBB/KORVUN/NEWS.DT1").size(), 102u);
  EXPECT_TRUE(drive.Exists("/work/quirax.log"));
}

// No store: one line naming the missing path, a failing status, and
// nothing made (no work directory, no log).
TEST_F(BatchTest, NoStoreIsToldAndNothingIsMade) {
  struct Case {
    std::string name;
    std::string drive;  // NEWS_DRIVE, relative to the scratch drive's parent
    std::string missing;
  };
  const std::string base = drive.root().substr(0, drive.root().rfind('/'));
  drive.Remove("/fbb");
  for (const Case& c : std::vector<Case>{
           {"a typo in NEWS_DRIVE", "/drvie", "/drvie"},
           {"a typo deeper in it", "/drvie/x/y", "/drvie"},
           {"a drive without the store", "/drive", "/drive/FBB"},
       }) {
    RunOptions options;
    options.input_is_null = true;
    options.env = {"NEWS_DRIVE=" + base + c.drive};
    RunResult r = RunProgram(kBatch, {}, drive, options);
    EXPECT_EQ(r.status, 3) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "quirax-batch: " + base + c.missing +
                         ": No such file or directory; no store, nothing done\n")
        << c.name;
    EXPECT_FALSE(drive.Exists("/work")) << c.name;
  }
  // The drive's store directory is a file: said so.
  drive.Write("/fbb/korvun", "");
  RunResult r = Batch();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "quirax-batch: " + drive.root() +
                       "/fbb/korvun: Not a directory; no store, nothing done\n");
}

// NEWS_DRIVE forgotten in the board's environment: the package's place is
// looked at, and the line says so.
TEST_F(BatchTest, AForgottenDriveIsNamed) {
  RunOptions options;
  options.input_is_null = true;
  options.env = {"NEWS_DRIVE="};
  RunResult r = RunProgram(kBatch, {}, drive, options);
  if (r.status == 0) GTEST_SKIP() << "this machine has a store in the package's place";
  EXPECT_EQ(r.status, 3);
  const std::string end = "; no store, nothing done (NEWS_DRIVE is unset: looked under ";
  EXPECT_NE(r.err.find(end), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("quirax-batch: /", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// A run as root on a store that belongs to the board's user leaves the log
// and the work directory it made the board's user's.
TEST_F(BatchTest, WhatItMakesIsTheStoresOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string store = drive.PathOf("/fbb/korvun");
  ASSERT_EQ(chown(store.c_str(), 4242, 4243), 0);
  ASSERT_EQ(chmod(store.c_str(), 02770), 0);
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "As root", "261222", "Hello\r\n", "108_N0BBS"));
  ASSERT_EQ(Batch().status, 0);
  for (const std::string name : {"/work", "/work/quirax.log"}) {
    struct stat st{};
    ASSERT_EQ(stat(drive.PathOf(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_uid, 4242u) << name;
    EXPECT_EQ(st.st_gid, 4243u) << name;
    EXPECT_EQ(st.st_mode & 07777, name == "/work" ? 02750u : 0660u) << name;
  }
  // An existing log keeps its own.
  ASSERT_EQ(chown(drive.PathOf("/work/quirax.log").c_str(), 4244, 4245), 0);
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "Again", "261222", "Hello\r\n", "109_N0BBS"));
  ASSERT_EQ(Batch().status, 0);
  struct stat st{};
  ASSERT_EQ(stat(drive.PathOf("/work/quirax.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4244u);
  EXPECT_NE(drive.Read("/work/quirax.log").find("Again"), std::string::npos);
}

TEST_F(BatchTest, AMissingConfigurationIsInTheLog) {
  drive.Remove("/fbb/korvun/NEWS.CFG");
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "Again", "261222", "Hello\r\n", "104_N0BBS"));
  EXPECT_EQ(Batch().status, 0);
  EXPECT_NE(drive.Read("/work/quirax.log").find("NEWS.CFGNot found."), std::string::npos);
  EXPECT_TRUE(drive.Exists("/fbb/korvun/news.new"));
}

TEST_F(BatchTest, AFailedRunIsLoggedWithItsStatus) {
  // A read-only text file: the filing stops with error 5, the messages stay
  // for a later run, and the sysop finds the status in the log.
  const std::vector<Article> paper = {{"N0OLD", "261220", "Old", "261220", "old\r\n"}};
  drive.Write("/fbb/korvun/NEWS.DT1", IndexBytes(paper));
  drive.Write("/fbb/korvun/NEWS.TX1", TextBytes(paper));
  chmod(drive.PathOf("/fbb/korvun/NEWS.TX1").c_str(), 0444);
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "Blocked", "261222", "Hello\r\n", "105_N0BBS"));
  EXPECT_EQ(Batch().status, 5);
  const std::string log = drive.Read("/work/quirax.log");
  EXPECT_NE(log.find("Runtime error 005 at "), std::string::npos) << Hex(log);
  EXPECT_NE(log.find("--- quirax ended with status 5\n"), std::string::npos) << Hex(log);
  EXPECT_TRUE(drive.Exists("/fbb/korvun/news.new"));
  EXPECT_EQ(drive.Read("/fbb/korvun/NEWS.DT1"), IndexBytes(paper));
}

// Less room on the store's file system than a few exports need: told on
// standard error and in the log, and the run goes on.
TEST_F(BatchTest, ANearlyFullDiskIsTold) {
  // A df that says 2048 KiB are free, first in PATH.
  drive.Write("/bin/df", "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted'\n"
                         "echo '/dev/x 100000 97952 2048 98% /'\n");
  chmod(drive.PathOf("/bin/df").c_str(), 0755);
  drive.Write("/fbb/korvun/news.new",
              IncomingMessage("N0USR", "Tight", "261222", "Hello\r\n", "110_N0BBS"));
  RunOptions options;
  options.input_is_null = true;
  options.env = {"TZ=GMT0", "PATH=" + drive.root() + "/bin:" + getenv("PATH")};
  RunResult r = RunProgram(kBatch, {}, drive, options);
  EXPECT_EQ(r.status, 0);
  const std::string told = "quirax-batch: " + drive.root() +
                           "/fbb/korvun: only 2048 KiB free on its file system (fewer than "
                           "10240): the board cuts news.new when the disk is full\n";
  EXPECT_EQ(r.err, told);
  EXPECT_NE(drive.Read("/work/quirax.log").find(told.substr(14)), std::string::npos);
  EXPECT_FALSE(drive.Exists("/fbb/korvun/news.new"));
}

TEST_F(BatchTest, AStoreHeldByAnotherRunIsLeftToTheNextScanWithinSeconds) {
  const std::string incoming =
      IncomingMessage("N0USR", "Waits", "261222", "Hello\r\n", "103_N0BBS");
  drive.Write("/fbb/korvun/news.new", incoming);
  for (int held : {LOCK_EX, LOCK_SH}) {
    int fd = open((drive.root() + "/fbb/korvun").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(fd, held | LOCK_NB), 0);
    auto start = std::chrono::steady_clock::now();
    RunResult r = Batch();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    EXPECT_EQ(r.status, 75) << r.out << r.err;
    EXPECT_LT(seconds, 8.0);
    EXPECT_NE(r.err.find("quirax-batch: " + drive.root() +
                         "/fbb/korvun: locked by another run for 3 s; nothing done, the "
                         "board's next scan tries again\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(drive.Read("/fbb/korvun/news.new"), incoming);
    EXPECT_FALSE(drive.Exists("/fbb/korvun/NEWS.DT1"));
  }
  // Free again: the next scan's run files it.
  EXPECT_EQ(Batch().status, 0);
  EXPECT_TRUE(drive.Exists("/fbb/korvun/NEWS.DT1"));
}

TEST(ForwardSys, LinesAreShorterThan80AndThePathIsLowerCase) {
  std::ifstream file(FORWARD_SYS_PATH, std::ios::binary);
  std::string line;
  bool connect = false;
  while (std::getline(file, line)) {
    EXPECT_LT(line.size(), 80u) << line;
    std::string bare = line.substr(line.find_first_not_of(' '));
    if (bare.rfind("C ", 0) == 0) {
      connect = true;
      for (char c : bare.substr(2)) EXPECT_FALSE(c >= 'A' && c <= 'Z') << line;
    }
  }
  EXPECT_TRUE(connect);
}

}  // namespace
