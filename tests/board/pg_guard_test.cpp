// What the PG program owes the board: the text shown as written (the
// board's $ codes escaped), a board never held up by the store's lock, and
// the sysop told when the reader ends badly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

const char* const kPg = VESTRIL_PG_PATH;
const char* const kUserFlags = "3744";
const char* const kSysopFlags = "3752";
const std::string kPrompt = "Newspaper (L, R n, Q) >\n";
const std::string kBusy = "The newspaper is busy, please try again in a minute.\n";
const std::string kNotAvailable = "The newspaper is not available now.\n";

RunResult Pg(const Drive& drive, const std::string& level, const std::vector<std::string>& words,
             const char* flags = kUserFlags, const std::string& pg = kPg) {
  std::vector<std::string> args = {"N0USR-0", level, flags, "1"};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options;
  options.input_is_null = true;
  return RunProgram(pg, args, drive, options);
}

// Every run of $ in the text is doubled.
std::string Doubled(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '$') out += '$';
  }
  return out;
}

TEST(PgDollars, EveryDollarGoesToTheBoardAsTwo) {
  Drive drive;
  const std::vector<Article> paper = {
      {"N0USR", "261222", "Costs $5, $I and $$", "261222",
       "$I $% $1\r\n$123_K1AB\r\n$\r\nends in $"},
  };
  WriteNewspaper(drive, paper);
  RunResult r = Pg(drive, "1", {"R", "1\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(Doubled("\n$I $% $1\n$123_K1AB\n$\nends in $\n")), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(Doubled("Costs $5, $I and $$ ")), std::string::npos) << r.out;
  r = Pg(drive, "1", {"L\r"});
  EXPECT_NE(r.out.find(Doubled("| Costs $5, $I and $$ ")), std::string::npos) << r.out;
}

TEST(PgBytes, NoByteEndsWhatTheBoardSends) {
  // The board stops sending a PG program's output at a NUL byte (and at
  // the byte 26, which ends the reader's text anyway): dropped, so the rest
  // reaches the user.
  Drive drive;
  WriteNewspaper(drive, {{"N0USR", "261222", "Bytes", "261222",
                          std::string("a\0bc\r\n\0\0rest\r\n", 15)}});
  RunResult r = Pg(drive, "1", {"R", "1\r"});
  EXPECT_NE(r.out.find("====\nabc\nrest\n\n----"), std::string::npos) << Hex(r.out);
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
}

// The store lock held by the test itself, as a backup or a long server run
// holds it.
class HeldLock {
 public:
  HeldLock(const Drive& drive, int operation) {
    fd_ = open(drive.store().c_str(), O_RDONLY | O_DIRECTORY);
    held_ = fd_ >= 0 && flock(fd_, operation | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

const std::vector<Article> kTwo = {
    {"N0AAA", "261220", "Alpha", "261220", "first\r\n"},
    {"N0BBB", "261221", "Bravo", "261221", "second\r\n"},
};

TEST(PgLock, AHeldLockAnswersBusyWithinTheBoundAndBackToTheBoard) {
  struct Case {
    int held;
    const char* level;
    std::vector<std::string> words;
    const char* flags;
  } cases[] = {
      {LOCK_EX, "1", {"L\r"}, kUserFlags},
      {LOCK_EX, "1", {"R", "1\r"}, kUserFlags},
      {LOCK_EX, "1", {"N\r"}, kUserFlags},
      {LOCK_EX, "0", {}, kUserFlags},
      {LOCK_EX, "1", {"K", "1\r"}, kSysopFlags},
      // A kill needs the store to itself; a reader holds it.
      {LOCK_SH, "1", {"K", "1\r"}, kSysopFlags},
      {LOCK_SH, "0", {"K", "1\r"}, kSysopFlags},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words) + " at level " + c.level);
    Drive drive;
    WriteNewspaper(drive, kTwo);
    const std::vector<std::string> before = drive.Snapshot();
    HeldLock lock(drive, c.held);
    ASSERT_TRUE(lock.held());
    auto start = std::chrono::steady_clock::now();
    RunResult r = Pg(drive, c.level, c.words, c.flags);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0);
    // The first call has shown the help before a kill typed with it waits.
    std::string shown = r.out.substr(r.out.size() >= kBusy.size() ? r.out.size() - kBusy.size() : 0);
    EXPECT_EQ(shown, kBusy) << r.out;
    if (std::string(c.level) != "0" || c.words.empty()) {
      EXPECT_EQ(r.out, kBusy);
    }
    // A few seconds at most (three, and what a slow start-up adds).
    EXPECT_LT(seconds, 8.0);
    EXPECT_NE(r.err.find(drive.store()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("locked by another run"), std::string::npos) << r.err;
    EXPECT_EQ(drive.Snapshot(), before);
  }
}

TEST(PgLock, ReadersShareAndLeavingNeedsNoLock) {
  Drive drive;
  WriteNewspaper(drive, kTwo);
  {
    HeldLock lock(drive, LOCK_SH);
    ASSERT_TRUE(lock.held());
    RunResult r = Pg(drive, "1", {"R", "2\r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("second\n"), std::string::npos);
    // The mark is written under a lock of its own.
    r = Pg(drive, "0", {});
    EXPECT_NE(r.out.find("1 new article for you"), std::string::npos) << r.out;
  }
  HeldLock lock(drive, LOCK_EX);
  ASSERT_TRUE(lock.held());
  RunResult r = Pg(drive, "1", {"Q\r"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = Pg(drive, "1", {"K", "1\r"});  // not a sysop: nothing to wait for
  EXPECT_EQ(r.out, "Only the sysop may kill articles.\n" + kPrompt);
}

TEST(PgLock, AChangeAStoppedRunLeftIsMendedFirst) {
  Drive drive;
  WriteNewspaper(drive, kTwo);
  // A journal no run can read: the reader's start removes it.
  drive.Write("NEWS.JNL", "torn");
  {
    HeldLock lock(drive, LOCK_SH);
    RunResult r = Pg(drive, "1", {"R", "1\r"});
    EXPECT_EQ(r.out, kBusy);
    EXPECT_TRUE(drive.Exists("NEWS.JNL"));
  }
  RunResult r = Pg(drive, "1", {"R", "1\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("first\n"), std::string::npos) << r.out;
  EXPECT_FALSE(drive.Exists("NEWS.JNL"));
}

// The PG program beside a reader of the test's making (it looks for the
// reader beside itself first).
class FakeReader {
 public:
  FakeReader(const Drive& drive, const std::string& script) {
    dir_ = drive.root() + "/fake";
    mkdir(dir_.c_str(), 0755);
    pg_ = dir_ + "/vestril-pg";
    std::string copy = "cp '" + std::string(kPg) + "' '" + pg_ + "'";
    ok_ = system(copy.c_str()) == 0;
    std::string reader = dir_ + "/vestril";
    FILE* f = fopen(reader.c_str(), "w");
    ok_ = ok_ && f != nullptr;
    if (f != nullptr) {
      fprintf(f, "#!/bin/sh\n%s\n", script.c_str());
      fclose(f);
      chmod(reader.c_str(), 0755);
    }
  }
  const std::string& pg() const { return pg_; }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  std::string pg_;
  bool ok_ = false;
};

TEST(PgReaderEnd, ASignalOrAnUnexpectedStatusIsToldToTheSysop) {
  struct Case {
    std::string script;
    std::string told;
  } cases[] = {
      {"printf 'half an ans'; kill -KILL $$", "ended by signal 9 (Killed)"},
      {"kill -SEGV $$", "ended by signal 11 (Segmentation fault)"},
      {"printf 'Runtime error 100 at 0001:0002.\\r\\n'; exit 100", "ended with status 100"},
      {"exit 3", "ended with status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Drive drive;
    WriteNewspaper(drive, kTwo);
    FakeReader fake(drive, "[ $# -eq 0 ] && exit 0\n" + c.script);
    ASSERT_TRUE(fake.ok());
    RunResult r = Pg(drive, "1", {"R", "1\r"}, kUserFlags, fake.pg());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - kNotAvailable.size()), kNotAvailable) << r.out;
    EXPECT_NE(r.err.find("vestril-pg: " + drive.root() + "/fake/vestril: " + c.told + "\n"),
              std::string::npos)
        << r.err;
    // Nothing was read in whole: no mark.
    EXPECT_FALSE(drive.Exists("MARKS/N0USR"));
  }
}

}  // namespace
