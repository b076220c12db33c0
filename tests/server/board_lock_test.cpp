// The board's lock file: taken in one exclusive step under the board's own
// spelling, honoured at every moment, stale after an hour and not sooner,
// released only while it is the run's own, and removed by the next run
// when a killed intake left it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

const std::string kNoWaiting = "\r\nCheck file NEWS.DT2 : Not found.\r\n";
const std::string kLocked = "\r\nCheck file NEWS.NEW : Locked.\r\n";

std::string Message(const std::string& author, const std::string& title) {
  return IncomingMessage(author, title, "261222", "A line of " + title + "\r\n");
}
const std::string kFirst = Message("N0USR", "First");
const std::string kSecond = Message("G4XYZ", "Second");
const std::string kBoards = Message("DL1BRD", "Written while the server looked");

RunResult Batch(const Drive& drive, const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(QuiraxMain, {}, drive, options, prepare);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// A board that takes its lock at the n-th call the server makes through the
// seam, as the board does (O_CREAT|O_EXCL, empty, mode 0600), and, when it
// has it, appends a message to the incoming file (creating it when it is
// missing) and keeps the lock.

struct Board {
  std::string incoming;  // host path of the board's export file
  std::string lock;      // host path of its lock
  int take_at = 0;
  int calls = 0;
  std::string marker;  // created when the board took its lock; "-tried" when it tried
} board;

void Touch(const std::string& path) {
  real_host.close(real_host.open(path.c_str(), O_WRONLY | O_CREAT, 0644));
}

void BoardMoment() {
  if (++board.calls != board.take_at) return;
  Touch(board.marker + "-tried");
  int lock = real_host.open(board.lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
  if (lock < 0) return;  // the server holds it: no export this time
  real_host.close(lock);
  int fd = real_host.open(board.incoming.c_str(), O_RDWR, 0);
  if (fd < 0) fd = real_host.open(board.incoming.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  real_host.lseek(fd, 0, SEEK_END);
  if (real_host.write(fd, kBoards.data(), kBoards.size()) != ssize_t(kBoards.size())) _exit(240);
  real_host.close(fd);
  Touch(board.marker);
}

int BoardOpen(const char* p, int f, mode_t m) { BoardMoment(); return real_host.open(p, f, m); }
int BoardClose(int fd) { BoardMoment(); return real_host.close(fd); }
ssize_t BoardRead(int fd, void* b, size_t n) { BoardMoment(); return real_host.read(fd, b, n); }
ssize_t BoardWrite(int fd, const void* b, size_t n) {
  BoardMoment();
  return real_host.write(fd, b, n);
}
ssize_t BoardPread(int fd, void* b, size_t n, off_t at) {
  BoardMoment();
  return real_host.pread(fd, b, n, at);
}
ssize_t BoardPwrite(int fd, const void* b, size_t n, off_t at) {
  BoardMoment();
  return real_host.pwrite(fd, b, n, at);
}
int BoardFstat(int fd, struct stat* st) { BoardMoment(); return real_host.fstat(fd, st); }
int BoardStat(const char* p, struct stat* st) { BoardMoment(); return real_host.stat(p, st); }
int BoardFtruncate(int fd, off_t n) { BoardMoment(); return real_host.ftruncate(fd, n); }
int BoardFsync(int fd) { BoardMoment(); return real_host.fsync(fd); }
int BoardRename(const char* a, const char* b) { BoardMoment(); return real_host.rename(a, b); }
int BoardUnlink(const char* p) { BoardMoment(); return real_host.unlink(p); }
int BoardLink(const char* a, const char* b) { BoardMoment(); return real_host.link(a, b); }
DIR* BoardOpendir(const char* p) { BoardMoment(); return real_host.opendir(p); }
int BoardFlock(int fd, int op) { BoardMoment(); return real_host.flock(fd, op); }

void InstallBoard(const Board& wanted) {
  board = wanted;
  board.calls = 0;
  host.open = BoardOpen;
  host.close = BoardClose;
  host.read = BoardRead;
  host.write = BoardWrite;
  host.pread = BoardPread;
  host.pwrite = BoardPwrite;
  host.fstat = BoardFstat;
  host.stat = BoardStat;
  host.ftruncate = BoardFtruncate;
  host.fsync = BoardFsync;
  host.rename = BoardRename;
  host.unlink = BoardUnlink;
  host.link = BoardLink;
  host.opendir = BoardOpendir;
  host.flock = BoardFlock;
}

struct Spelling {
  const char* name;
  const char* directories;  // the store's directories as the host spells them
  const char* incoming;     // NEWS.NEW as the board writes it
  const char* lock;         // and its lock
};
void PrintTo(const Spelling& s, std::ostream* os) { *os << s.name; }

class BoardAtEveryMoment : public ::testing::TestWithParam<Spelling> {};

// Whatever moment the board takes its lock at, the two never both go on:
// the board's message is never taken in, half taken in or erased while it
// holds its lock, the board's lock is never removed, and every message of
// the server's intake stands exactly once, filed or still waiting in the
// incoming file.
TEST_P(BoardAtEveryMoment, NeverBothGoOn) {
  const Spelling& s = GetParam();
  int took = 0, held_off = 0;
  for (int k = 1; k < 5000; ++k) {
    Drive drive;
    drive.Configure(10, true);
    // The store as the host spells it: its directories and its incoming file.
    std::string root = drive.root();
    std::string dirs = s.directories;
    std::string store = root + "/" + dirs;
    if (dirs != "FBB/KORVUN") {
      ASSERT_EQ(rename((root + "/FBB/KORVUN").c_str(), (root + "/FBB/" + dirs.substr(4)).c_str()), 0);
      ASSERT_EQ(rename((root + "/FBB").c_str(), (root + "/" + dirs.substr(0, 3)).c_str()), 0);
    }
    std::string incoming = store + "/" + s.incoming;
    {
      FILE* f = fopen(incoming.c_str(), "wb");
      std::string both = kFirst + kSecond;
      fwrite(both.data(), 1, both.size(), f);
      fclose(f);
    }
    Board plan{incoming, store + "/" + s.lock, k, 0, root + "/../board-took"};
    RunResult r = Batch(drive, [plan] { InstallBoard(plan); });
    std::string context = std::string(s.name) + ", the board at call " + std::to_string(k);
    ASSERT_EQ(r.status, 0) << context << "\n" << Hex(r.out);
    bool board_took = PathExists(plan.marker);
    // Past the run's last call the board never comes.
    if (!PathExists(plan.marker + "-tried")) break;
    std::string index = ReadHostPath(store + "/NEWS.DT1");
    std::string left = ReadHostPath(incoming);
    if (board_took) {
      ++took;
      EXPECT_TRUE(PathExists(plan.lock)) << context << ": the board's lock was removed";
      EXPECT_EQ(ReadHostPath(plan.lock), "") << context;
      // The board's message waits, whole, in the incoming file; the server's
      // two are in it still or filed, each once.
      EXPECT_NE(left.find(kBoards), std::string::npos) << context;
      if (index.empty()) {
        EXPECT_EQ(left, kFirst + kSecond + kBoards) << context;
      } else {
        EXPECT_EQ(index.size(), 2 * kRecordSize) << context;
        EXPECT_EQ(left, kBoards) << context;
      }
      EXPECT_EQ(index.find("DL1BRD"), std::string::npos) << context;
    } else {
      ++held_off;
      EXPECT_EQ(index.size(), 2 * kRecordSize) << context << "\n" << Hex(r.out);
      EXPECT_FALSE(PathExists(incoming)) << context;
      EXPECT_FALSE(PathExists(plan.lock)) << context;
    }
    EXPECT_FALSE(PathExists(store + "/NEWS.JNL")) << context;
    // Once the board lets go, the next batch job takes in what waits.
    unlink(plan.lock.c_str());
    ASSERT_EQ(Batch(drive).status, 0) << context;
    EXPECT_EQ(ReadHostPath(store + "/NEWS.DT1").size(), (board_took ? 3 : 2) * kRecordSize) << context;
    if (HasFailure()) break;
  }
  EXPECT_GT(took, 0);
  EXPECT_GT(held_off, 0) << "the board never met the server's lock";
  std::printf("%s: the board came at %d moments: it took its lock at %d, met the server's at %d\n",
              s.name, took + held_off, took, held_off);
  if (const char* path = getenv("ROBUST_FIGURES"); path != nullptr && *path != 0)
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "boardlock|%s|%d|%d|%d\n", s.name, took + held_off, took, held_off);
      fclose(f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, BoardAtEveryMoment,
    ::testing::Values(Spelling{"UpperCase", "FBB/KORVUN", "NEWS.NEW", "NEWS.LCK"},
                      Spelling{"LowerCase", "fbb/korvun", "news.new", "news.lck"}),
    [](const ::testing::TestParamInfo<Spelling>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The lock's name and age.

// The lock the run takes is named as the board names it: the NEWS.NEW
// entry's name with the extension LCK in the same case.
std::string seen_lock;
std::string watched_store;
int LinkRecordingTheName(const char* from, const char* to) {
  seen_lock = to;
  int fd = real_host.open((watched_store + "/lock-name").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string name = seen_lock.substr(seen_lock.find_last_of('/') + 1);
  if (real_host.write(fd, name.data(), name.size()) < 0) _exit(241);
  real_host.close(fd);
  return real_host.link(from, to);
}

TEST(BoardLock, IsTakenUnderTheSpellingOfTheIncomingFile) {
  struct Case {
    const char* incoming;
    const char* lock;
  } cases[] = {{"NEWS.NEW", "NEWS.LCK"}, {"news.new", "news.lck"}, {"News.New", "News.Lck"},
               {"NEWS.new", "NEWS.lck"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incoming);
    Drive drive;
    drive.Configure(10, false);
    drive.Write(c.incoming, kFirst);
    watched_store = drive.store();
    RunResult r = Batch(drive, [] { host.link = LinkRecordingTheName; });
    EXPECT_EQ(r.status, 0) << Hex(r.out);
    EXPECT_EQ(drive.Read("lock-name"), c.lock);
    EXPECT_FALSE(drive.Exists(c.lock));
    EXPECT_FALSE(drive.Exists(c.incoming));
    EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);
  }
}

// A lock in another case than the board's is a lock all the same.
TEST(BoardLock, ALockInAnyCaseHoldsTheIntakeOff) {
  Drive drive;
  drive.Configure(10, true);
  drive.Write("news.new", kFirst);
  drive.Write("NEWS.LCK", "");
  RunResult r = Batch(drive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + kNoWaiting + kLocked));
  EXPECT_TRUE(drive.Exists("news.new"));
  EXPECT_TRUE(drive.Exists("NEWS.LCK"));
}

// An hour since the lock's last change (its ctime, as the board judges)
// is still fresh; one second more is stale and the lock goes. The clock is
// the seam's, fixed for the run at that age of the lock.
time_t fixed_now = 0;
time_t FixedTime(time_t* t) {
  if (t != nullptr) *t = fixed_now;
  return fixed_now;
}

TEST(BoardLock, IsStaleOnlyAfterAnHour) {
  for (int age : {3599, 3600, 3601, 7200}) {
    SCOPED_TRACE(age);
    Drive drive;
    drive.Configure(10, true);
    drive.Write("NEWS.NEW", kFirst);
    drive.Write("news.lck", "");
    struct stat st;
    ASSERT_EQ(stat(drive.PathOf("news.lck").c_str(), &st), 0);
    fixed_now = st.st_ctime + age;
    RunResult r = Batch(drive, [] { host.time = FixedTime; });
    EXPECT_EQ(r.status, 0);
    bool stale = age > 3600;
    EXPECT_EQ(drive.Exists("news.lck"), !stale);
    EXPECT_EQ(drive.Exists("NEWS.NEW"), !stale);
    EXPECT_EQ(r.out.find("Locked.") != std::string::npos, !stale) << Hex(r.out);
    EXPECT_EQ(drive.Exists("NEWS.DT1"), stale);
  }
}

// ---------------------------------------------------------------------------
// Releasing the lock.

// Someone removes the run's lock while it works (the sysop, or a board that
// took it for stale): the run ends as usual, and a lock that the board has
// taken since stays.
std::string lock_path;
bool board_relocks = false;
int UnlinkTakingTheLockAway(const char* path) {
  std::string p(path);
  if (p.size() >= 8 && p.compare(p.size() - 8, 8, "NEWS.NEW") == 0) {
    real_host.unlink(lock_path.c_str());
    if (board_relocks) real_host.close(real_host.open(lock_path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600));
  }
  return real_host.unlink(path);
}

TEST(BoardLock, ALockGoneBeforeTheEndIsNoError) {
  for (bool relocks : {false, true}) {
    SCOPED_TRACE(relocks ? "the board took its own" : "gone");
    Drive drive;
    drive.Configure(10, false);
    drive.Write("NEWS.NEW", kFirst);
    lock_path = drive.PathOf("NEWS.LCK");
    board_relocks = relocks;
    RunResult r = Batch(drive, [] { host.unlink = UnlinkTakingTheLockAway; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << Hex(r.out);
    EXPECT_EQ(drive.Exists("NEWS.LCK"), relocks);
    EXPECT_FALSE(drive.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
  }
}

// Where the file system gives no file a second name, the lock is created
// exclusively and its token written into it.
int NoLinks(const char*, const char*) {
  errno = EPERM;
  return -1;
}

TEST(BoardLock, WithoutHardLinksTheLockIsCreatedExclusively) {
  Drive drive;
  drive.Configure(10, false);
  drive.Write("NEWS.NEW", kFirst);
  lock_path = drive.PathOf("NEWS.LCK");
  RunResult r = Batch(drive, [] { host.link = NoLinks; });
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_FALSE(drive.Exists("NEWS.LCK"));
  EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);

  drive.Write("NEWS.NEW", kSecond);
  drive.Write("NEWS.LCK", "");
  r = Batch(drive, [] { host.link = NoLinks; });
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(drive.Exists("NEWS.NEW"));
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);
}

// ---------------------------------------------------------------------------
// A killed intake's lock.

int KillAfterTheLink(const char* from, const char* to) {
  int result = real_host.link(from, to);
  raise(SIGKILL);
  return result;
}

// The journal names the run's own lock: the next run of either program
// removes it at once, and the next batch job takes NEWS.NEW in. A lock
// that is not the run's (the board's, empty) stays.
TEST(BoardLock, AKilledIntakesLockGoesWithTheNextRun) {
  for (bool boards : {false, true}) {
    SCOPED_TRACE(boards ? "the board's lock in its place" : "the run's own lock");
    Drive drive;
    drive.Configure(10, false);
    drive.Write("NEWS.NEW", kFirst);
    RunResult r = Batch(drive, [] { host.link = KillAfterTheLink; });
    ASSERT_EQ(r.status, 1000 + SIGKILL);
    ASSERT_TRUE(drive.Exists("NEWS.LCK"));
    ASSERT_TRUE(drive.Exists("NEWS.JNL"));
    if (boards) drive.Write("NEWS.LCK", "");
    RunOptions options;
    options.input_is_null = true;
    RunResult look = RunProgram(kVestril, {"L"}, drive, options);
    EXPECT_EQ(look.status, 0);
    EXPECT_EQ(drive.Exists("NEWS.LCK"), boards);
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_FALSE(drive.Exists("NEWSLOCK.$$$"));
    EXPECT_TRUE(drive.Exists("NEWS.NEW"));
    if (boards) drive.Remove("NEWS.LCK");
    EXPECT_EQ(Batch(drive).status, 0);
    EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);
    EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  }
}

// A lock whose token names a run of these programs that is gone (its note
// lost, or set aside) is taken over by the next batch job at once, however
// young; one whose maker lives, and the board's empty one, hold it off.
TEST(BoardLock, ALockWhoseMakerIsGoneIsTakenOverAtOnce) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  struct Case {
    const char* name;
    std::string lock;
    bool taken_over;
  } cases[] = {
      {"a killed run's token", "run " + std::to_string(gone) + " 1767500000\r\n", true},
      {"a living run's token", "run " + std::to_string(getpid()) + " 1767500000\r\n", false},
      {"the board's lock", "", false},
      {"a token of no run", "run x 1767500000\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.Configure(10, true);
    drive.Write("NEWS.NEW", kFirst);
    drive.Write("NEWS.LCK", c.lock);
    RunResult r = Batch(drive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Locked.") == std::string::npos, c.taken_over) << Hex(r.out);
    EXPECT_EQ(drive.Exists("NEWS.LCK"), !c.taken_over);
    EXPECT_EQ(drive.Exists("NEWS.NEW"), !c.taken_over);
  }
}

}  // namespace
