// The recovery at the start of every run: a change that a killed run left
// part way is finished or undone by the next run of either program, from
// whatever directory that run starts in, before the run does anything else;
// a journal the disk did not keep whole, or a store a sysop has mended by
// hand since, is looked at and nothing is done to it that it does not need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "host/host.h"
#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/fault_tools.h"
#include "tests/support/kill_points.h"

namespace {

using robust::Articles;
using robust::Job;

RunResult RunOn(const Drive& drive, ProgramEntry entry, const std::vector<std::string>& args,
                const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(entry, args, drive, options, prepare);
}

// The next run starts in another directory, where the killed run's new
// files are not: the text is made again from the old one, byte for byte as
// the killed run would have put it in place.
TEST(Recovery, FinishesAReplacementCutShortFromAnotherDirectory) {
  struct Case {
    const char* name;
    Job job;
    const char* killed_after;  // the rename of the new index
  } cases[] = {
      {"deletion", {"", true, {"K", "3"}, 10, Articles(1, 6, 4), {}, {}, 3}, "Dat.$$$"},
      {"promotion", {"", false, {}, 5, Articles(1, 2, 4), Articles(20, 6, 4), {}}, "temp$$$.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive clean;
    c.job.Build(clean);
    ASSERT_EQ(RunOn(clean, c.job.reader ? VestrilMain : QuiraxMain, c.job.args).status, 0);

    Drive drive;
    c.job.Build(drive);
    kill_points::after_rename = c.killed_after;
    RunResult killed = RunOn(drive, c.job.reader ? VestrilMain : QuiraxMain, c.job.args,
                             [] { host.rename = kill_points::RenameThenDie; });
    ASSERT_EQ(killed.status, 1000 + SIGKILL);
    ASSERT_TRUE(drive.Exists("NEWS.JNL"));
    const std::vector<std::string> left_behind = drive.WorkFiles();
    ASSERT_FALSE(left_behind.empty());
    // A reader, started elsewhere.
    const std::string elsewhere = drive.root() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    RunResult next = RunOn(drive, VestrilMain, {"L"}, [elsewhere] {
      if (chdir(elsewhere.c_str()) != 0) _exit(250);
    });
    EXPECT_EQ(next.status, 0) << Hex(next.out);
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_EQ(robust::Difference(robust::StoreSnapshot(drive), robust::StoreSnapshot(clean)),
              "no difference");
    // The killed run's files in its own directory are left as they are.
    EXPECT_EQ(drive.WorkFiles(), left_behind);
  }
}

// Every command of both programs that looks at the store recovers first,
// under the lock it takes for its work; the help and an unknown word, which
// never look at it, leave the note to the next run that does.
TEST(Recovery, EveryCommandOfBothProgramsRecoversFirst) {
  struct Case {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
    bool looks = true;  // the command takes the store lock
  } cases[] = {
      {"quirax ?", QuiraxMain, {"?"}, false}, {"quirax L", QuiraxMain, {"L"}},
      {"quirax K 1", QuiraxMain, {"K", "1"}}, {"quirax X", QuiraxMain, {"X"}, false},
      {"vestril", VestrilMain, {}, false},    {"vestril R 1", VestrilMain, {"R", "1"}},
      {"vestril K 1", VestrilMain, {"K", "1"}}, {"vestril L", VestrilMain, {"L"}},
  };
  const Job job{"", true, {"K", "2"}, 10, Articles(1, 3, 3), {}, {}, 2};
  Drive clean;
  job.Build(clean);
  ASSERT_EQ(RunOn(clean, VestrilMain, job.args).status, 0);
  const std::string index_after = clean.Read("NEWS.DT1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    job.Build(drive);
    kill_points::after_rename = "Dat.$$$";
    ASSERT_EQ(RunOn(drive, VestrilMain, job.args,
                    [] { host.rename = kill_points::RenameThenDie; })
                  .status,
              1000 + SIGKILL);
    RunResult r = RunOn(drive, c.entry, c.args);
    EXPECT_EQ(r.status, 0) << Hex(r.out);
    EXPECT_EQ(drive.Exists("NEWS.JNL"), !c.looks);
    if (!c.looks) {
      ASSERT_EQ(RunOn(drive, VestrilMain, {"L"}).status, 0);
    }
    // The text is whole again: what the command showed or deleted it found
    // in a sound store.
    EXPECT_TRUE(robust::CheckDrive(drive).sound()) << robust::CheckDrive(drive).report;
    if (c.args.size() != 2 || c.args[0] != "K") {
      EXPECT_EQ(drive.Read("NEWS.DT1"), index_after);
    }
  }
}

// A journal that the disk did not keep whole (its note written and lost
// to a power cut) describes no change that began: it goes, and the store
// stays as it is.
TEST(Recovery, ADamagedJournalGoesAndTheStoreStays) {
  for (const char* journal : {"", "NEWS.JNL 1 deletion\r\nsizes 10", "garbage\r\nsum 0\r\n"}) {
    SCOPED_TRACE(Hex(journal));
    Drive drive;
    Job{"", false, {}, 5, Articles(1, 2), Articles(10, 2), {}}.Build(drive);
    drive.Write("NEWS.JNL", journal);
    auto before = robust::StoreSnapshot(drive);
    before.erase("NEWS.JNL");
    EXPECT_EQ(RunOn(drive, VestrilMain, {"L"}).status, 0);
    EXPECT_EQ(robust::Difference(robust::StoreSnapshot(drive), before), "no difference");
  }
}

// A store that the sysop has mended by hand after a kill (as the checker's
// repair line says) is recognised: nothing more is cut or rebuilt.
TEST(Recovery, AStoreMendedByHandIsLeftAsItIs) {
  // A promotion killed after its appends: the promoted articles stand in
  // both stores; the sysop cuts the newspaper back.
  const Job job{"", false, {}, 4, Articles(1, 2, 3), Articles(20, 4, 3), {}};
  Drive drive;
  job.Build(drive);
  const std::string dt1 = drive.Read("NEWS.DT1"), tx1 = drive.Read("NEWS.TX1");
  int (*fsync_then_die)(int) = [](int fd) {
    int result = real_host.fsync(fd);
    char link[256];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    std::string path = n > 0 ? std::string(link, size_t(n)) : "";
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "NEWS.DT1") == 0) raise(SIGKILL);
    return result;
  };
  static int (*hook)(int) = nullptr;
  hook = fsync_then_die;
  ASSERT_EQ(RunOn(drive, QuiraxMain, {}, [] { host.fsync = hook; }).status, 1000 + SIGKILL);
  ASSERT_NE(drive.Read("NEWS.DT1"), dt1);
  drive.Write("NEWS.DT1", dt1);
  drive.Write("NEWS.TX1", tx1);
  auto mended = robust::StoreSnapshot(drive);
  mended.erase("NEWS.JNL");
  EXPECT_EQ(RunOn(drive, VestrilMain, {"L"}).status, 0);
  EXPECT_EQ(robust::Difference(robust::StoreSnapshot(drive), mended), "no difference");
  EXPECT_EQ(job.Lost(drive), "");
}

// An intake whose note says every article is on disk and NEWS.NEW is to be
// kept as NEWS.BAD (part of it was not taken in) has it set aside, not
// erased, by the next run.
int UnlinkOfTheIncomingDies(const char* path) {
  std::string p(path);
  if (p.size() >= 8 && p.compare(p.size() - 8, 8, "NEWS.NEW") == 0) raise(SIGKILL);
  return real_host.unlink(path);
}

TEST(Recovery, AnIntakeThatSetsNewsNewAsideIsFinishedSo) {
  Drive drive;
  drive.Configure(5, false);
  const std::string incoming = IncomingMessage("N0USR", "T", "261222", "b\r\n");
  drive.Write("NEWS.NEW", incoming);
  ASSERT_EQ(RunOn(drive, QuiraxMain, {}, [] { host.unlink = UnlinkOfTheIncomingDies; }).status,
            1000 + SIGKILL);
  // Filed, the note took its filed name; the same note with the line
  // "set-aside" instead.
  ASSERT_FALSE(drive.Exists("NEWS.JNL"));
  std::string note = drive.Read("NEWSJNL.FLD");
  drive.Remove("NEWSJNL.FLD");
  drive.Write("NEWS.JNL", note + "set-aside\r\n");
  EXPECT_EQ(RunOn(drive, VestrilMain, {"L"}).status, 0);
  EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  EXPECT_EQ(drive.Read("NEWS.BAD"), incoming);
  EXPECT_FALSE(drive.Exists("NEWS.JNL"));
  EXPECT_FALSE(drive.Exists("NEWS.LCK"));
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);
}

// A killed intake of the version before this one: its note says "filed" in
// a line, its lock is a file of its own holding the run's token, and the
// lock's temporary may still stand. The next run finishes it all the same.
TEST(Recovery, AFiledIntakeOfTheVersionBeforeIsFinished) {
  Drive drive;
  drive.Configure(5, false);
  drive.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261222", "b\r\n"));
  ASSERT_EQ(RunOn(drive, QuiraxMain, {}, [] { host.unlink = UnlinkOfTheIncomingDies; }).status,
            1000 + SIGKILL);
  const std::string note = drive.Read("NEWSJNL.FLD");
  const size_t token_at = note.find("\r\ntoken ") + 8;
  const std::string token = note.substr(token_at, note.find("\r\n", token_at) - token_at);
  drive.Remove("NEWSJNL.FLD");
  drive.Write("NEWS.JNL", note + "filed\r\n");
  drive.Remove("NEWS.LCK");
  drive.Write("NEWS.LCK", token + "\r\n");
  drive.Write("NEWSLOCK.$$$", token + "\r\n");
  EXPECT_EQ(RunOn(drive, VestrilMain, {"L"}).status, 0);
  for (const char* gone : {"NEWS.NEW", "NEWS.JNL", "NEWSJNL.FLD", "NEWS.LCK", "NEWSLOCK.$$$"})
    EXPECT_FALSE(drive.Exists(gone)) << gone;
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), kRecordSize);
}

// No run that ends normally leaves a note behind, nor the intake's lock
// temporary: whether it changed the store, found nothing to do, was held
// off by the board, refused a malformed file, or stopped for a missing
// deny list.
TEST(Recovery, NoRunThatEndsNormallyLeavesANote) {
  struct Case {
    const char* name;
    ProgramEntry entry;
    std::vector<std::string> args;
    std::function<void(const Drive&)> set_up;
  } cases[] = {
      {"an intake", QuiraxMain, {}, [](const Drive& d) {
         d.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261222", "b\r\n"));
       }},
      {"an intake held off by the board", QuiraxMain, {}, [](const Drive& d) {
         d.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261222", "b\r\n"));
         d.Write("NEWS.LCK", "");
       }},
      {"a malformed NEWS.NEW", QuiraxMain, {}, [](const Drive& d) {
         d.Write("NEWS.NEW", "no message here\r\n");
       }},
      {"no deny list", QuiraxMain, {}, [](const Drive& d) {
         d.Remove("CallSign.NOT");
         d.Write("NEWS.NEW", IncomingMessage("N0USR", "T", "261222", "b\r\n"));
       }},
      {"a promotion", QuiraxMain, {}, [](const Drive& d) {
         WriteWaitingList(d, Articles(50, 3));
       }},
      {"the server's kill", QuiraxMain, {"K", "1"}, [](const Drive&) {}},
      {"the reader's kill of the only article", VestrilMain, {"K", "1"},
       [](const Drive& d) { WriteNewspaper(d, Articles(60, 1)); }},
      {"a kill of no article", VestrilMain, {"K", "9"}, [](const Drive&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    drive.Configure(5, true);
    WriteNewspaper(drive, Articles(1, 2));
    c.set_up(drive);
    const bool board_lock = drive.Exists("NEWS.LCK");
    RunResult r = RunOn(drive, c.entry, c.args);
    EXPECT_EQ(r.status, 0) << Hex(r.out);
    EXPECT_FALSE(drive.Exists("NEWS.JNL"));
    EXPECT_FALSE(drive.Exists("NEWSLOCK.$$$"));
    EXPECT_EQ(drive.Exists("NEWS.LCK"), board_lock);
  }
}

}  // namespace
