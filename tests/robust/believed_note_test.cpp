// A note is believed only as far as the store's files bear it out: a store
// restored from a backup beside a stale note, notes with lying sizes, with
// names outside the store or of another store file, with a valid sum all
// the same, and a torn last line. Nothing outside the store is touched, no
// article is removed that the noted change did not add, and a note the
// files contradict is set aside as NEWSJNL.BAD and told on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/fault_tools.h"

namespace {

using robust::Articles;
using robust::Job;

uint32_t Fnv(uint32_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}
std::string Hex8(uint32_t value) {
  char text[9];
  snprintf(text, sizeof text, "%08X", value);
  return text;
}

// A note as the programs write it, sums and fingerprints right, for the
// store files as they stand on the drive: whoever can write the store
// directory can make one.
struct Crafted {
  std::string kind = "intake";
  int64_t sizes[4] = {-1, -1, -1, -1};
  int64_t ends[2] = {-1, -1};
  std::vector<std::string> lines;  // the kind's own lines, after "ends"
};
std::string NoteBytes(const Drive& drive, const Crafted& c) {
  std::vector<std::string> lines = {"NEWS.JNL 1 " + c.kind};
  lines.push_back("sizes " + std::to_string(c.sizes[0]) + " " + std::to_string(c.sizes[1]) + " " +
                  std::to_string(c.sizes[2]) + " " + std::to_string(c.sizes[3]));
  lines.push_back("ends " + std::to_string(c.ends[0]) + " " + std::to_string(c.ends[1]));
  for (const std::string& line : c.lines) lines.push_back(line);
  uint32_t hash = 2166136261u;
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line + "\r\n";
    hash = Fnv(hash, line + "\r\n");
  }
  const std::string sum = "sum " + Hex8(hash);
  bytes += sum + "\r\n";
  hash = Fnv(hash, sum + "\r\n");
  const char* names[] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};
  std::string marks = "marks";
  for (int f = 0; f < 4; ++f) {
    if (c.sizes[f] < 0) {
      marks += " -";
      continue;
    }
    const int64_t point = f % 2 == 1 && c.ends[f / 2] >= 0 ? c.ends[f / 2] : c.sizes[f];
    const std::string file = drive.Read(names[f]);
    const int64_t from = point < 64 ? 0 : point - 64;
    const int64_t to = std::min<int64_t>(point, int64_t(file.size()));
    marks += " " + Hex8(Fnv(2166136261u, from < to ? file.substr(size_t(from), size_t(to - from))
                                                    : std::string()));
  }
  marks += " " + std::to_string(DayNumber(SystemDate()));
  bytes += marks + " " + Hex8(Fnv(hash, marks)) + "\r\n";
  return bytes;
}

RunResult List(const Drive& drive) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(VestrilMain, {"L"}, drive, options);
}

// The set-aside: the store as it was, the note renamed, one line on
// standard error with its host path.
void ExpectSetAside(const Drive& drive, const std::vector<std::string>& store_before,
                    const RunResult& r, const std::string& note) {
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  std::vector<std::string> now = drive.Snapshot();
  std::vector<std::string> wanted;
  for (const std::string& file : store_before)
    if (file.rfind("NEWS.JNL=", 0) != 0) wanted.push_back(file);
  std::vector<std::string> got;
  for (const std::string& file : now)
    if (file.rfind("NEWSJNL.BAD=", 0) != 0) got.push_back(file);
  EXPECT_EQ(got, wanted);
  EXPECT_FALSE(drive.Exists("NEWS.JNL"));
  EXPECT_EQ(drive.Read("NEWSJNL.BAD"), note);
  EXPECT_NE(r.err.find(drive.store() + "/NEWS.JNL: a note of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("set aside as NEWSJNL.BAD, nothing changed\n"), std::string::npos) << r.err;
}

// An intake killed while filing, its note left.
int index_fd = -1;
int OpenWatchingTheIndex(const char* path, int flags, mode_t mode) {
  int fd = real_host.open(path, flags, mode);
  std::string p(path);
  if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY && p.size() > 9 &&
      p.compare(p.size() - 9, 9, "/NEWS.DT1") == 0)
    index_fd = fd;
  else if (fd == index_fd)
    index_fd = -1;  // closed since, its number taken by another file
  return fd;
}
ssize_t PwriteDying(int fd, const void* bytes, size_t count, off_t at) {
  if (fd == index_fd) raise(SIGKILL);
  return real_host.pwrite(fd, bytes, count, at);
}
ssize_t WriteDying(int fd, const void* bytes, size_t count) {
  if (fd == index_fd) raise(SIGKILL);
  return real_host.write(fd, bytes, count);
}
void KillTheIntakeWhileFiling(const Drive& drive) {
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunEntry(QuiraxMain, {}, drive, options, [] {
    index_fd = -1;
    host.open = OpenWatchingTheIndex;
    host.pwrite = PwriteDying;
    host.write = WriteDying;
  });
  ASSERT_EQ(r.status, 1000 + SIGKILL) << Hex(r.out);
  ASSERT_TRUE(drive.Exists("NEWS.JNL"));
}

// After a crash the sysop restores the store from a backup, the note still
// there: whatever the backup holds, the next run leaves it as restored.
TEST(BelievedNote, ARestoredStoreBesideAStaleIntakeNoteStaysAsRestored) {
  struct Case {
    const char* name;
    std::vector<Article> before;    // the newspaper the intake found
    std::vector<Article> restored;  // the backup's
    bool set_aside;                 // else the note fits (nothing to undo) and goes
  } cases[] = {
      {"into an empty store; a backup of five", {}, Articles(1, 5), true},
      {"a backup older than the store", Articles(1, 3), Articles(1, 2), true},
      {"a backup newer than the note, on an older day", Articles(1, 3), Articles(1, 6), true},
      {"a backup of the store as the intake found it", Articles(1, 3), Articles(1, 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job{"Restored", false, {}, 30, c.before, {}, Articles(50, 4)};
    Drive drive;
    job.Build(drive);
    KillTheIntakeWhileFiling(drive);
    drive.Remove("NEWS.DT1");
    drive.Remove("NEWS.TX1");
    WriteNewspaper(drive, c.restored);
    const std::string note = drive.Read("NEWS.JNL");
    const std::vector<std::string> before = drive.Snapshot();
    const std::string said = robust::CheckDrive(drive).report;
    EXPECT_NE(said.find(c.set_aside ? "that the store's files contradict" : "will undo it"),
              std::string::npos)
        << said;
    RunResult r = List(drive);
    if (c.set_aside) {
      ExpectSetAside(drive, before, r, note);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(drive.Exists("NEWS.JNL"));
      EXPECT_FALSE(drive.Exists("NEWSJNL.BAD"));
    }
    EXPECT_EQ(drive.Read("NEWS.DT1"), IndexBytes(c.restored));
    EXPECT_EQ(drive.Read("NEWS.TX1"), TextBytes(c.restored));
    // The board's next batch job takes NEWS.NEW in, the killed run's lock
    // taken over.
    ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
    EXPECT_FALSE(drive.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive.Exists("NEWS.LCK"));
    EXPECT_EQ(robust::Inventory(drive).size(), c.restored.size() + 4);
  }
}

// Notes whose sum is right but which lie: about sizes, or naming files
// outside the store or another file of it. The store and every file
// outside it stay; the note is set aside.
TEST(BelievedNote, ALyingNoteWithAValidSumChangesNothing) {
  const std::vector<Article> newspaper = Articles(1, 30);
  const int64_t index = int64_t(IndexBytes(newspaper).size());
  const int64_t text = int64_t(TextBytes(newspaper).size());
  struct Case {
    const char* name;
    Crafted note;
  } cases[] = {
      {"sizes -1 -1 -1 -1: every file made by the intake",
       {"intake", {-1, -1, -1, -1}, {-1, -1}, {"incoming 100000", "lock \\FBB\\KORVUN\\NEWS.LCK",
                                                "token run 1 1"}}},
      {"sizes inside the files", {"intake", {10, 20, -1, -1}, {20, -1},
                                  {"incoming 100000", "lock \\FBB\\KORVUN\\NEWS.LCK",
                                   "token run 1 1"}}},
      {"sizes past the files", {"intake", {index + 102, text + 50, -1, -1}, {text + 50, -1},
                                {"incoming 100", "lock \\FBB\\KORVUN\\NEWS.LCK", "token run 1 1"}}},
      {"a lock outside the drive", {"intake", {index, text, -1, -1}, {text, -1},
                                    {"incoming 100", "lock \\..\\victim_outside", "token run 1 1"}}},
      {"a lock at the drive's root", {"intake", {index, text, -1, -1}, {text, -1},
                                      {"incoming 100", "lock \\victim_root", "token run 1 1"}}},
      {"a lock that is another store file",
       {"intake", {index, text, -1, -1}, {text, -1},
        {"incoming 100", "lock \\FBB\\KORVUN\\NEWS.DT1", "token run 1 1"}}},
      {"a deletion of articles the index never held",
       {"deletion", {index + 2 * 102, text, -1, -1}, {-1, -1},
        {"after " + std::to_string(index) + " 100", "drop 40 41"}}},
      {"a promotion of more than the waiting list held",
       {"promotion", {index - 102, text - 10, 204, 300}, {text - 10, 300},
        {"after 0 0", "promote 9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.Configure(40, false);
    WriteNewspaper(drive, newspaper);
    if (c.note.kind == "promotion") WriteWaitingList(drive, Articles(90, 2));
    // Whatever the note names outside the store.
    drive.Write("/victim_root", "root's file\r\n");
    const std::string outside = drive.root() + "/../victim_outside";
    FILE* f = fopen(outside.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("outside\r\n", f);
    fclose(f);
    // A lock by that name, holding the note's token, as the run's own.
    drive.Write("NEWS.LCK", "run 1 1\r\n");
    const std::string note = NoteBytes(drive, c.note);
    drive.Write("NEWS.JNL", note);
    const std::vector<std::string> before = drive.Snapshot();
    RunResult r = List(drive);
    ExpectSetAside(drive, before, r, note);
    EXPECT_EQ(drive.Read("/victim_root"), "root's file\r\n");
    EXPECT_EQ(ReadHostPath(outside), "outside\r\n");
    unlink(outside.c_str());
  }
}

// A torn last line is not there: an intake killed while it wrote "filed"
// is undone, and its NEWS.NEW is taken in again, never erased unread.
TEST(BelievedNote, ATornFiledLineReadsAsNotDone) {
  Job job{"Torn", false, {}, 30, Articles(1, 3), {}, Articles(50, 4)};
  Drive drive;
  job.Build(drive);
  const std::string before = drive.Read("NEWS.DT1");
  KillTheIntakeWhileFiling(drive);
  // The note as it stood had the line been cut while written.
  drive.Write("NEWS.JNL", drive.Read("NEWS.JNL") + "fil");
  RunResult r = List(drive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(drive.Read("NEWS.DT1"), before);
  EXPECT_TRUE(drive.Exists("NEWS.NEW"));
  ASSERT_EQ(robust::Spawn(kQuirax, {}, drive).status, 0);
  EXPECT_EQ(job.Lost(drive), "");
  EXPECT_EQ(robust::Inventory(drive).size(), 7u);
}

}  // namespace
