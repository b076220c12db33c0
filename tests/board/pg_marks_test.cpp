// What is new for each board user: the PG program's read marks, run as the
// board runs it, on a scratch store with the real reader and server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "store/read_marks.h"
#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

const char* const kPg = VESTRIL_PG_PATH;
const char* const kUserFlags = "3744";
const char* const kSysopFlags = "3752";
const std::string kPrompt = "Newspaper (L, R n, Q) >\n";

RunResult Pg(const Drive& drive, const std::string& call, const std::string& level,
             const std::vector<std::string>& words, const char* flags = kUserFlags) {
  std::vector<std::string> args = {call, level, flags, "1"};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options;
  options.input_is_null = true;
  return RunProgram(kPg, args, drive, options);
}

// The first call's answer after the reader's banner and the how-to lines.
std::string NewLine(const Drive& drive, const std::string& call) {
  std::string out = Pg(drive, call, "0", {}).out;
  const std::string how_to = "back to the board.\n";
  size_t at = out.find(how_to);
  if (at == std::string::npos) return "no help: " + out;
  return out.substr(at + how_to.size());
}

std::string Count(int n) {
  if (n == 0) return "No new articles for you.\n" + kPrompt;
  if (n == 1) return "1 new article for you: N reads it, LN lists it.\n" + kPrompt;
  return std::to_string(n) + " new articles for you: N reads the next, LN lists them.\n" + kPrompt;
}

// The rows of a table as the PG program shows them: their numbers and titles.
std::vector<std::string> Rows(const std::string& out) {
  std::vector<std::string> rows;
  size_t at = 0;
  while ((at = out.find("\n| ", at)) != std::string::npos) {
    size_t end = out.find('\n', at + 1);
    std::string row = out.substr(at + 3, end - at - 3);
    if (row.rfind("NUM.#", 0) != 0) {
      std::string number = row.substr(0, row.find(' '));
      std::string title = row.substr(row.find("| ") + 2, 46);
      title.erase(title.find_last_not_of(' ') + 1);
      rows.push_back(number + " " + title);
    }
    at = end;
  }
  return rows;
}

std::string Title(const std::string& out) {
  // The field line follows the labels.
  size_t labels = out.find("(DATE)");
  if (labels == std::string::npos) return "";
  size_t start = out.find('\n', labels) + 1;
  std::string title = out.substr(start, 46);
  return title.erase(title.find_last_not_of(' ') + 1);
}

std::vector<uint64_t> FileMarks(const Drive& drive, const std::string& name, bool& sound) {
  std::vector<uint64_t> marks;
  sound = ParseMarks(drive.Read("MARKS/" + name), marks) == MarksRead::kSound;
  return marks;
}

ArticleRecord RecordOf(const Article& a) {
  ArticleRecord r;
  const std::string bytes = RecordBytes(a);
  memcpy(&r, bytes.data(), sizeof r);
  return r;
}

const std::vector<Article> kThree = {
    {"N0AAA", "261220", "Alpha", "261220", "first\r\n"},
    {"N0BBB", "261221", "Bravo", "261221", "second\r\n"},
    {"N0CCC", "261222", "Charlie", "261222", "third\r\n"},
};

class PgMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    drive.Configure(3, false);
    WriteNewspaper(drive, kThree);
  }
  Drive drive;
};

TEST_F(PgMarks, EachUserSeesWhatIsNewToThem) {
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  // R n, a bare number and N mark what they show; N takes the first unread.
  RunResult r = Pg(drive, "N0USR-0", "1", {"R", "1\r"});
  EXPECT_EQ(Title(r.out), "Alpha");
  r = Pg(drive, "N0USR-3", "2", {"N\r"});  // the SSID is the same user
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Title(r.out), "Bravo");
  // N shows exactly what R 2 shows.
  EXPECT_EQ(Hex(r.out), Hex(Pg(drive, "N9XYZ-0", "1", {"R", "2\r"}).out));
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(1));
  EXPECT_EQ(NewLine(drive, "n0usr-7"), Count(1));
  EXPECT_EQ(Rows(Pg(drive, "N0USR-0", "1", {"LN\r"}).out), std::vector<std::string>{"3 Charlie"});
  // Another user has read nothing; N9XYZ read article 2 above.
  EXPECT_EQ(NewLine(drive, "N0OTH-0"), Count(3));
  EXPECT_EQ(Rows(Pg(drive, "N0OTH-0", "1", {"ln\r"}).out),
            (std::vector<std::string>{"1 Alpha", "2 Bravo", "3 Charlie"}));
  EXPECT_EQ(NewLine(drive, "N9XYZ"), Count(2));

  r = Pg(drive, "N0USR-0", "3", {"3\r"});
  EXPECT_EQ(Title(r.out), "Charlie");
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(0));
  r = Pg(drive, "N0USR-0", "4", {"N\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "No new articles left.\n" + kPrompt);
  r = Pg(drive, "N0USR-0", "4", {"LN\r"});
  EXPECT_EQ(r.out, "No new articles for you.\n" + kPrompt);
}

TEST_F(PgMarks, WhatFailsToShowIsNotMarked) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"R", "4\r"}, {"R", "0\r"}, {"R\r"}, {"R", "1", "2\r"}, {"L\r"}, {"HELP\r"}}) {
    Pg(drive, "N0USR-0", "1", words);
  }
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  EXPECT_FALSE(drive.Exists("MARKS/N0USR"));
}

TEST_F(PgMarks, AnArticleIsKnownByWhatItIsNotByItsPlace) {
  Pg(drive, "N0USR-0", "1", {"2\r"});
  Pg(drive, "N0USR-0", "1", {"3\r"});
  // The sysop deletes article 1: Bravo and Charlie move up, still read.
  RunResult k = Pg(drive, "N0OPS-0", "1", {"K", "1\r"}, kSysopFlags);
  EXPECT_EQ(k.out, "\nOK deleting message 1\n" + kPrompt);
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(0));
  // A promotion from the waiting list fills the freed place at the end.
  const Article delta = {"N0DDD", "261223", "Delta", "261223", "fourth\r\n"};
  WriteWaitingList(drive, {delta});
  RunResult batch = RunProgram(kQuirax, {}, drive);
  ASSERT_EQ(batch.status, 0) << batch.out;
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(1));
  EXPECT_EQ(Rows(Pg(drive, "N0USR-0", "1", {"LN\r"}).out), std::vector<std::string>{"3 Delta"});
  RunResult r = Pg(drive, "N0USR-0", "1", {"N\r"});
  EXPECT_EQ(Title(r.out), "Delta");
  // What was deleted dropped out of the marks when they were next written.
  bool sound = false;
  std::vector<uint64_t> marks = FileMarks(drive, "N0USR", sound);
  EXPECT_TRUE(sound);
  EXPECT_EQ(marks, (std::vector<uint64_t>{MarkOf(RecordOf(kThree[1])), MarkOf(RecordOf(kThree[2])),
                                          MarkOf(RecordOf(delta))}));
}

TEST_F(PgMarks, TheFileStaysTheNewspapersSizeWhateverTheVisits) {
  std::vector<Article> paper = kThree;
  for (int visit = 0; visit < 40; ++visit) {
    // A new article every visit, the oldest one deleted.
    paper.push_back({"N0NEW", "261223", "Visit " + std::to_string(visit), "261223", "x\r\n"});
    paper.erase(paper.begin());
    WriteNewspaper(drive, paper);
    Pg(drive, "N0USR-0", "1", {"N\r"});
    Pg(drive, "N0USR-0", "1", {"N\r"});
    std::string bytes = drive.Read("MARKS/N0USR");
    EXPECT_LE(bytes.size(), kMarksHeaderSize + 8 * paper.size() + 8) << visit;
  }
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(0));
  struct stat st;
  ASSERT_EQ(stat(drive.PathOf("MARKS/N0USR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(drive.PathOf("MARKS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(drive.Exists("MARKS/N0USR.TMP"));
}

TEST_F(PgMarks, ADamagedOrMissingFileIsAllNewAndIsWrittenAgain) {
  Pg(drive, "N0USR-0", "1", {"1\r"});
  const std::string sound = drive.Read("MARKS/N0USR");
  const std::vector<std::string> damaged = {
      "",
      sound.substr(0, sound.size() - 1),           // torn
      sound.substr(0, 12),                         // torn in the header
      "N0USR read 1 2 3\n",                        // foreign
      std::string(kMaxMarksFileSize + 100, 'x'),   // huge
  };
  for (const std::string& bytes : damaged) {
    drive.Write("MARKS/N0USR", bytes);
    EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3)) << Hex(bytes.substr(0, 20));
  }
  std::string flipped = sound;
  flipped[14] ^= 1;
  drive.Write("MARKS/N0USR", flipped);
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  // A stale temporary of a killed session is no obstacle.
  drive.Write("MARKS/N0USR.TMP", "half");
  RunResult r = Pg(drive, "N0USR-0", "1", {"2\r"});
  EXPECT_EQ(Title(r.out), "Bravo");
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(2));
  EXPECT_FALSE(drive.Exists("MARKS/N0USR.TMP"));
  // A directory in the file's place: all new, and the visit goes on.
  drive.Remove("MARKS/N0USR");
  ASSERT_EQ(mkdir(drive.PathOf("MARKS/N0USR").c_str(), 0700), 0);
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  r = Pg(drive, "N0USR-0", "1", {"2\r"});
  EXPECT_EQ(Title(r.out), "Bravo");
  EXPECT_EQ(r.status, 1);
  rmdir(drive.PathOf("MARKS/N0USR").c_str());
}

TEST_F(PgMarks, NoLinkIsFollowed) {
  const std::string target = drive.root() + "/target";
  drive.Write("/target", "keep");
  ASSERT_EQ(mkdir(drive.PathOf("MARKS").c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), drive.PathOf("MARKS/N0USR").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), drive.PathOf("MARKS/N0USR.TMP").c_str()), 0);
  Pg(drive, "N0USR-0", "1", {"1\r"});
  EXPECT_EQ(ReadHostPath(target), "keep");
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(2));
  // A link in the directory's place: no marks, the visit goes on.
  drive.Remove("MARKS/N0USR");
  rmdir(drive.PathOf("MARKS").c_str());
  const std::string elsewhere = drive.root() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), drive.PathOf("MARKS").c_str()), 0);
  RunResult r = Pg(drive, "N0USR-0", "1", {"1\r"});
  EXPECT_EQ(Title(r.out), "Alpha");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("MARKS"), std::string::npos) << r.err;
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  EXPECT_FALSE(drive.Exists("/elsewhere/N0USR"));
}

TEST_F(PgMarks, TheSysopTurnsThemOffOrClearsOneUsersMarks) {
  Pg(drive, "N0USR-0", "1", {"1\r"});
  Pg(drive, "N0OTH-0", "1", {"2\r"});
  RunOptions options;
  options.input_is_null = true;
  RunResult f = RunProgram(kPg, {"--forget", "n0usr-5"}, drive, options);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out, "Read marks of N0USR cleared.\n");
  EXPECT_EQ(NewLine(drive, "N0USR-0"), Count(3));
  EXPECT_EQ(NewLine(drive, "N0OTH-0"), Count(2));
  f = RunProgram(kPg, {"--forget", "N0USR"}, drive, options);
  EXPECT_EQ(f.out, "N0USR had no read marks.\n");
  f = RunProgram(kPg, {"--forget", "../NEWS.DT1"}, drive, options);
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_TRUE(drive.Exists("NEWS.DT1"));

  // Off: no line on what is new, N and LN are words the newspaper does not
  // know, and nothing is marked.
  drive.Write("NEWS.CFG", "NumOfNews=3\r\nreadmarks = x\r\nREADMARKS=off\r\n");
  std::string first = Pg(drive, "N0NEW-0", "0", {}).out;
  EXPECT_EQ(first.substr(first.size() - 40 - kPrompt.size()),
            "Q or an empty line = back to the board.\n" + kPrompt);
  RunResult n = Pg(drive, "N0NEW-0", "1", {"N\r"});
  EXPECT_EQ(n.out.substr(n.out.size() - 40 - kPrompt.size()),
            "Q or an empty line = back to the board.\n" + kPrompt);
  Pg(drive, "N0NEW-0", "1", {"1\r"});
  EXPECT_FALSE(drive.Exists("MARKS/N0NEW"));
  drive.Write("NEWS.CFG", "NumOfNews=3\r\n;ReadMarks=OFF\r\nReadMarks=ON\r\n");
  EXPECT_EQ(NewLine(drive, "N0NEW-0"), Count(3));
}

TEST_F(PgMarks, ACallSignThatIsNoFileNameKeepsNoMarks) {
  for (const char* call : {"../X", "N0/US", "", "-1", "N0USR12345X-1", "N0 USR"}) {
    std::string first = Pg(drive, call, "0", {}).out;
    EXPECT_EQ(first.substr(first.size() - 40 - kPrompt.size()),
              "Q or an empty line = back to the board.\n" + kPrompt)
        << call;
    Pg(drive, call, "1", {"1\r"});
  }
  EXPECT_FALSE(drive.Exists("MARKS")) << testing::PrintToString(drive.StoreFiles());
}

#ifdef NEWSCHECK_PATH
RunResult Newscheck(const Drive& drive) {
  RunOptions options;
  options.input_is_null = true;
  return RunProgram(NEWSCHECK_PATH, {}, drive, options);
}

TEST_F(PgMarks, NewscheckKnowsTheMarksAndTellsTheDamagedOnes) {
  EXPECT_EQ(Newscheck(drive).out.find("Read marks"), std::string::npos);
  Pg(drive, "N0USR-0", "1", {"1\r"});
  Pg(drive, "N0OTH-0", "1", {"2\r"});
  RunResult r = Newscheck(drive);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Read marks of the board's users (MARKS): 2 sound, 0 damaged\n"),
            std::string::npos)
      << r.out;
  drive.Write("MARKS/N0OTH", "torn");
  drive.Write("MARKS/N0USR.TMP", "half");
  drive.Write("MARKS/notes.txt", "the sysop's");
  r = Newscheck(drive);
  // Marks are no part of the newspaper: the store stays sound.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(MARKS): 1 sound, 1 damaged\n"
                       "  damaged, read as all new until the user's next read: N0OTH\n"
                       "  left by a stopped session, removed at its user's next read: N0USR.TMP\n"
                       "  not a marks file: notes.txt\n"),
            std::string::npos)
      << r.out;
}
#endif

// Many sessions at once, sessions killed at any moment, the batch job and
// the reader's own kill beside them: every marks file reads sound or is
// gone, and the store is sound.
TEST(PgMarksTogether, KillsAndRunsAtOnceLeaveMarksAndStoreSound) {
  Drive drive;
  drive.Configure(6, false);
  std::vector<Article> paper;
  for (int i = 0; i < 6; ++i) {
    paper.push_back({"N0A" + std::to_string(i), "261220", "Article " + std::to_string(i), "261220",
                     std::string(2000, 'a' + char(i)) + "\r\n"});
  }
  WriteNewspaper(drive, paper);
  std::vector<Article> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back({"N0W" + std::to_string(i), "261221", "Waiting " + std::to_string(i),
                       "261221", "w\r\n"});
  }
  WriteWaitingList(drive, waiting);
  setenv("NEWS_DRIVE", drive.root().c_str(), 1);

  // A run that `dies_after` microseconds ends there by SIGALRM (a timer
  // outlives exec, and the programs leave the signal as it is): at another
  // step of its work in each round.
  auto start = [&](const std::string& exe, const std::vector<std::string>& args,
                   long dies_after = 0) {
    pid_t pid = fork();
    if (pid == 0) {
      struct itimerval timer = {{0, 0}, {dies_after / 1000000, dies_after % 1000000}};
      if (dies_after > 0) setitimer(ITIMER_REAL, &timer, nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(drive.work().c_str()) != 0) _exit(251);
      ExecProgram(exe, args);
    }
    return pid;
  };
  const char* users[] = {"N0USR-0", "N0USR-1", "N0OTH-0", "N0ABC-2", "N0USR-9"};
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    std::string incoming;
    for (int m = 0; m < 3; ++m) {
      incoming += IncomingMessage("N0I" + std::to_string(m), "Round " + std::to_string(round) +
                                  " " + std::to_string(m), "261222", "in\r\n",
                                  std::to_string(round * 10 + m) + "_N0BBS");
    }
    drive.Write("NEWS.NEW", incoming);
    std::vector<pid_t> runs;
    for (int u = 0; u < 5; ++u) {
      const char* words[] = {"N\r", "LN\r", "3\r", "N\r", "1\r"};
      // Two sessions of each round die part way, a little later each round.
      long dies_after = (u + round) % 5 < 2 ? 2000 + 4000L * round + 1000L * u : 0;
      runs.push_back(
          start(kPg, {users[u], "1", kUserFlags, "1", words[(u + round) % 5]}, dies_after));
    }
    runs.push_back(start(kQuirax, {}, round % 4 == 1 ? 5000 + 5000L * round : 0));
    if (round % 3 == 0) runs.push_back(start(kVestril, {"K", "1"}));
    runs.push_back(start(kPg, {"N0USR-4", "1", kUserFlags, "1", "N\r"}));
    for (pid_t pid : runs) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFSIGNALED(status)) ++killed;
    }
  }
  // How many runs the timers stopped part way, for the log.
  RecordProperty("killed", killed);
  // One more batch job mends what a killed one left.
  RunResult batch = RunProgram(kQuirax, {}, drive);
  EXPECT_EQ(batch.status, 0) << batch.out;
  for (const char* name : {"N0USR", "N0OTH", "N0ABC"}) {
    if (!drive.Exists(std::string("MARKS/") + name)) continue;
    bool sound = false;
    std::vector<uint64_t> marks = FileMarks(drive, name, sound);
    EXPECT_TRUE(sound) << name;
    EXPECT_LE(marks.size(), 6u) << name;
  }
#ifdef NEWSCHECK_PATH
  RunResult check = Newscheck(drive);
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("damaged: "), std::string::npos) << check.out;
#endif
  // Every user's visit still works.
  for (const char* user : users) {
    RunResult r = Pg(drive, user, "1", {"N\r"});
    EXPECT_EQ(r.status, 1) << user << r.out << r.err;
  }
}

}  // namespace
