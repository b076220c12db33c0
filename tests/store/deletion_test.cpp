// Article deletion through the real server (`quirax K N`): exact bytes of
// both new newspaper files, no temporaries left, and the store unchanged or
// wholly replaced when a step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

using namespace std::string_literals;

// Prepares a newspaper of known articles on a drive, has the server delete one by number, and
// compares exit status, output and remaining files with bytes built from the articles that should
// stay. The fixture holds the drive and the banner that precedes each announcement. Plain cases
// run the program by name, while those that need a misbehaving host call enter QuiraxMain through
// KillWith, which lets them replace the call first. Sweep repeats one deletion with a different
// call failing each time and sorts the outcome into old, new or halfway.
const std::vector<std::string> kConfigFiles = {"CallSign.NOT", "NEWS.CFG"};
const std::vector<std::string> kNewspaperFiles = {"CallSign.NOT", "NEWS.CFG", "NEWS.DT1",
                                                  "NEWS.TX1"};

// The two dates are the same for every article here, so only author, title and body tell them
// apart.
Article Make(const std::string& author, const std::string& title, const std::string& body) {
  return {author, "261130", title, "261201", body};
}

const Article kA = Make("N0AAA", "First article", "Line one of A\r\nLine two of A\r\n");
const Article kB = Make("N0BB", "Second article", "Only line of B\r\n");
const Article kC = Make("N0CCCC", "Third article", "C\r\n\r\nC after an empty line\r\n");

// An argument that is no command makes the server print its banner and nothing more; Announced
// relies on that when it puts this text before the deletion message.
std::string ServerBanner(const Drive& drive) {
  RunOptions null_input;
  null_input.input_is_null = true;
  return RunProgram(kQuirax, {"NOTHING"}, drive, null_input).out;
}

class DeletionTest : public ::testing::Test {
 protected:
  // The drive must be configured before the banner is fetched, because fetching it is itself a run
  // of the server on that drive.
  void SetUp() override {
    drive_.Configure(10, false);
    banner_ = ServerBanner(drive_);
  }
  RunResult Kill(int n) {
    RunOptions options;
    options.input_is_null = true;
    return RunProgram(kQuirax, {"K", std::to_string(n)}, drive_, options);
  }
  std::string Announced(int n) {
    return banner_ + "\r\nOK deleting message " + std::to_string(n) + "\r\n";
  }
  Drive drive_;
  std::string banner_;
};

// Positions count from 1, as the K command does: n = 1 on {kA, kB, kC} keeps {kB, kC}. An empty
// text stands for the bytes built from the article list, so a case cannot use it to ask for an
// empty file.
struct DeleteCase {
  const char* name;
  std::vector<Article> articles;  // the old index
  std::string old_text;           // empty: TextBytes(articles)
  int n;
  std::vector<Article> kept;  // the new index
  std::string new_text;       // empty: TextBytes(kept)
};
// GoogleTest finds this by its signature and prints the case's name; without it a failure would
// dump the struct's raw bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class Deletion : public DeletionTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Deletion, NewFilesExactly) {
  const DeleteCase& c = GetParam();
  drive_.Write("NEWS.DT1", IndexBytes(c.articles));
  drive_.Write("NEWS.TX1", c.old_text.empty() ? TextBytes(c.articles) : c.old_text);
  RunResult r = Kill(c.n);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Announced(c.n));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(c.kept)));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(c.new_text.empty() ? TextBytes(c.kept) : c.new_text));
  EXPECT_EQ(drive_.StoreFiles(), kNewspaperFiles);
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

// The s suffix is needed for the NUL in the body: as a plain C string the text would end there and
// lose its last bytes. In the second line the first dash opens a mark and the second breaks it,
// and a breaking dash opens nothing, so the rest is ordinary text.
const Article kBroken =
    Make("N0BRK", "Broken marks",
         "a-b -[x -[@y -[@]z\r\n--[@] two dashes hide the mark\r\n-\r\n-[\r\n-[@\r\n-[@]\r\n"
         "bare\rCR and bare\nLF and a NUL \0 byte\r\n"s);
const Article kEmpty = Make("N0EMP", "Empty body", "");

std::string StaleText() {
  // Old separator lines that differ from their records: the new text
  // carries the records' versions, the bodies stay.
  return "-[@] N0AAA 261130 First article (old)\r\n" + kA.body +
         "-[@] N0BB 261130 Second  article\r\n" + kB.body + "-[@] N0CCCC 261130 Third\r\n" +
         kC.body;
}

// The lambda turns each name into part of a test name, so names must be unique and hold only
// letters, digits and underscores. In BodyWithoutFinalLineEnd the first body runs straight into
// the next separator; deleting article 2 must cut exactly there and add no line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Deletion,
    ::testing::Values(
        DeleteCase{"FirstOfThree", {kA, kB, kC}, "", 1, {kB, kC}, ""},
        DeleteCase{"MiddleOfThree", {kA, kB, kC}, "", 2, {kA, kC}, ""},
        DeleteCase{"LastOfThree", {kA, kB, kC}, "", 3, {kA, kB}, ""},
        DeleteCase{"BrokenMarksAreCopied", {kA, kBroken, kC}, "", 1, {kBroken, kC}, ""},
        DeleteCase{"BrokenMarksBeforeADroppedArticle", {kBroken, kA}, "", 2, {kBroken}, ""},
        DeleteCase{"SeparatorLinesRebuiltFromRecords", {kA, kB, kC}, StaleText(), 1, {kB, kC},
                   ""},
        DeleteCase{"StaleLineOfTheDroppedArticle", {kA, kB, kC}, StaleText(), 2, {kA, kC}, ""},
        // An empty body left last: the scan's end-of-file byte is copied.
        DeleteCase{"EmptyBodyLeftLast", {kA, kEmpty}, "", 1, {kEmpty},
                   SeparatorOf(kEmpty) + "\r\n\x1A"},
        DeleteCase{"EmptyBodyFirstStaysEmpty", {kEmpty, kA, kB}, "", 3, {kEmpty, kA}, ""},
        DeleteCase{"EmptyBodyBeforeAKeptOne", {kA, kEmpty, kB}, "", 1, {kEmpty, kB}, ""},
        DeleteCase{"EmptyBodyDropped", {kA, kEmpty, kB}, "", 2, {kA, kB}, ""},
        // A trailing 26 after a body does not come along.
        DeleteCase{"Trailing26Dropped", {kA, kB}, TextBytes({kA, kB}) + "\x1A", 1, {kB}, ""},
        DeleteCase{"Trailing26AfterTheDroppedArticle", {kA, kB}, TextBytes({kA, kB}) + "\x1A", 2,
                   {kA}, ""},
        // A body that an older store left without its final line end.
        DeleteCase{"BodyWithoutFinalLineEnd",
                   {kA, kB},
                   SeparatorOf(kA) + "\r\nno line end" + SeparatorOf(kB) + "\r\n" + kB.body,
                   2,
                   {kA},
                   SeparatorOf(kA) + "\r\nno line end"}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

TEST_F(DeletionTest, TheOnlyArticleTakesBothFilesAlong) {
  WriteNewspaper(drive_, {kA});
  RunResult r = Kill(1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Announced(1));
  EXPECT_EQ(drive_.StoreFiles(), kConfigFiles);
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

// The planted files are far longer than the text of the one article left, so a temporary opened
// without being emptied would leave a tail of x or y in the result.
TEST_F(DeletionTest, StaleTemporariesAreOverwritten) {
  WriteNewspaper(drive_, {kA, kB});
  drive_.Write("work/Dat.$$$", std::string(5000, 'x'));
  drive_.Write("work/temp.$$$", std::string(5000, 'y'));
  RunResult r = Kill(1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes({kB}));
  EXPECT_EQ(drive_.Read("NEWS.TX1"), TextBytes({kB}));
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

// The expected list is in byte order, where capitals sort before small letters. A second file
// under the usual capital name would show up here as an extra entry.
TEST_F(DeletionTest, FilesKeepTheirNamesInAnyCase) {
  drive_.Write("news.dt1", IndexBytes({kA, kB, kC}));
  drive_.Write("News.Tx1", TextBytes({kA, kB, kC}));
  RunResult r = Kill(2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(drive_.StoreFiles(),
            (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "News.Tx1", "news.dt1"}));
  EXPECT_EQ(drive_.Read("news.dt1"), IndexBytes({kA, kC}));
  EXPECT_EQ(drive_.Read("News.Tx1"), TextBytes({kA, kC}));
}

// Bodies of random bytes around the text buffer's 64 KiB blocks, marks
// broken in every way but never whole, each ending in CR LF as the store
// keeps them.
std::string RandomBody(std::mt19937& rng, size_t length) {
  // Has every byte of a mark plus CR and LF, with the dash twice so that marks start more often.
  // The draw uses sizeof less one to leave out the closing NUL.
  static const char kAlphabet[] = "ab-[@] \r\n-";
  std::string body;
  while (body.size() < length) {
    body += kAlphabet[rng() % (sizeof kAlphabet - 1)];
    // Only the byte just added can complete a mark, so looking at the last five is enough. Turning
    // the space into x breaks the mark, and the CR LF added at the end cannot complete one.
    if (body.size() >= 5 && body.compare(body.size() - 5, 5, "-[@] ") == 0) body.back() = 'x';
  }
  return body + "\r\n";
}

// The fixed seed gives the same bodies on every run. Each has 30000 to 79999 random bytes, or one
// more CR LF, so separators fall at varied places in the 64 KiB blocks.
TEST_F(DeletionTest, LargeBodiesAcrossBufferBlocks) {
  std::mt19937 rng(20261201);
  std::vector<Article> articles;
  for (int i = 0; i < 6; ++i)
    articles.push_back(Make("N0R" + std::to_string(i), "Random " + std::to_string(i),
                            RandomBody(rng, 30000 + rng() % 50000)));
  for (int n : {1, 3, 4}) {
    // Written anew in each round, since the round before deleted an article from it.
    WriteNewspaper(drive_, articles);
    RunResult r = Kill(n);
    ASSERT_EQ(r.status, 0);
    std::vector<Article> kept = articles;
    kept.erase(kept.begin() + (n - 1));
    ASSERT_EQ(drive_.Read("NEWS.DT1"), IndexBytes(kept)) << n;
    ASSERT_EQ(drive_.Read("NEWS.TX1"), TextBytes(kept)) << n;
  }
}

// ---------------------------------------------------------------------------
// Failures: the store is unchanged, or wholly replaced.

int KillEntry(int argc, char** argv) { return QuiraxMain(argc, argv); }

// Runs the entry function instead of the program by name, so that prepare can replace host calls
// for that run. The tests never put a replaced call back.
RunResult KillWith(const Drive& drive, int n, const std::function<void()>& prepare) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(KillEntry, {"K", std::to_string(n)}, drive, options, prepare);
}

TEST_F(DeletionTest, MissingTextStopsWith2BeforeAnyFileIsMade) {
  drive_.Write("NEWS.DT1", IndexBytes({kA, kB}));
  RunResult r = Kill(1);
  EXPECT_EQ(r.status, 2);
  // The last 12 bytes, the place of the error and the line's end, are left out of the comparison.
  // Output shorter than that makes the subtraction wrap, substr then returns all of it, and the
  // comparison fails without an exception.
  EXPECT_EQ(r.out.substr(0, r.out.size() - 12), Announced(1) + "Runtime error 002 at ");
  EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes({kA, kB}));
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

// Each file is made read-only in turn, because a refusal on either one must come before the other
// has been replaced.
TEST_F(DeletionTest, ReadOnlyFilesStopWith5AndChangeNothing) {
  for (const char* name : {"NEWS.TX1", "NEWS.DT1"}) {
    WriteNewspaper(drive_, {kA, kB});
    ASSERT_EQ(chmod(drive_.PathOf(name).c_str(), 0444), 0);
    RunResult r = Kill(1);
    EXPECT_EQ(r.status, 5) << name;
    EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << name;
    EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes({kA, kB})) << name;
    EXPECT_EQ(drive_.Read("NEWS.TX1"), TextBytes({kA, kB})) << name;
    EXPECT_TRUE(drive_.WorkFiles().empty()) << name;
    // Made writable again so that the next round can write the newspaper.
    ASSERT_EQ(chmod(drive_.PathOf(name).c_str(), 0644), 0);
  }
}

// The work directory seems to lie on another file system.
int OtherDeviceStat(const char* path, struct stat* st) {
  int result = real_host.stat(path, st);
  std::string p(path);
  // Only the path "./" gets another device number; the store keeps its real one, so the two
  // differ. A rename cannot move a file between file systems, so the server has to stop before it
  // replaces anything.
  if (result == 0 && p == "./") st->st_dev += 1;
  return result;
}

TEST_F(DeletionTest, TemporariesOnAnotherFileSystemStopWith17) {
  WriteNewspaper(drive_, {kA, kB});
  RunResult r = KillWith(drive_, 1, [] { host.stat = OtherDeviceStat; });
  EXPECT_EQ(r.status, 17);
  EXPECT_EQ(r.out.substr(0, r.out.size() - 12), Announced(1) + "Runtime error 017 at ");
  EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes({kA, kB}));
  EXPECT_EQ(drive_.Read("NEWS.TX1"), TextBytes({kA, kB}));
  EXPECT_TRUE(drive_.WorkFiles().empty());
}

struct SweepKind {
  const char* label;
  HostCall call;
  int error;
  bool short_write;
};

// Write is listed twice because it can go wrong in two ways: failing with an error, or succeeding
// with fewer bytes than asked for, which sets no error.
const SweepKind kSweepKinds[] = {
    {"write", HostCall::kWrite, ENOSPC, false},  {"short write", HostCall::kWrite, 0, true},
    {"pwrite", HostCall::kPwrite, ENOSPC, false}, {"fsync", HostCall::kFsync, EIO, false},
    {"rename", HostCall::kRename, EIO, false},    {"unlink", HostCall::kUnlink, EIO, false},
    {"close", HostCall::kClose, EIO, false},      {"read", HostCall::kRead, EIO, false},
};

// Fails the n-th call of each kind in turn, n = 1, 2, ... until the
// deletion runs clean. After a failure the newspaper is the old one, the
// new one, or (only when the second replacement failed) the new index
// beside the old text; never the old index with the new text.
void Sweep(const Drive& drive, const std::vector<Article>& articles, int n,
           bool only) {
  std::vector<Article> kept = articles;
  kept.erase(kept.begin() + (n - 1));
  const std::string old_index = IndexBytes(articles), old_text = TextBytes(articles);
  const std::string new_index = IndexBytes(kept), new_text = TextBytes(kept);
  // The fault fires in the run, not in this test, so it reports through a file and not a variable.
  const std::string marker = drive.PathOf("/fired");
  for (const SweepKind& kind : kSweepKinds) {
    // The usual way out is the break below, once the nth call is never reached; the bound keeps
    // the loop finite.
    for (int nth = 1; nth < 100; ++nth) {
      drive.Write("NEWS.DT1", old_index);
      drive.Write("NEWS.TX1", old_text);
      drive.Remove("work/Dat.$$$");
      drive.Remove("work/temp.$$$");
      // A marker left from the round before would make this round's fault look as if it had fired.
      drive.Remove("/fired");
      const FaultPlan plan{.call = kind.call, .nth = nth, .error = kind.error,
                           .short_write = kind.short_write, .marker = marker};
      RunResult r = KillWith(drive, n, [plan] { InstallFault(plan); });
      bool fired = drive.Exists("/fired");
      bool has_index = drive.Exists("NEWS.DT1"), has_text = drive.Exists("NEWS.TX1");
      std::string index = drive.Read("NEWS.DT1"), text = drive.Read("NEWS.TX1");
      std::string where = std::string(kind.label) + " #" + std::to_string(nth);
      // Existence is checked beside the contents, so that a missing file is not judged by what
      // Read gives for it.
      bool old_state = has_index && has_text && index == old_index && text == old_text;
      bool new_state = only ? (!has_index && !has_text)
                            : (has_index && has_text && index == new_index && text == new_text);
      // The index goes first, the text second. With article 2 of three deleted, halfway means an
      // index of A and C beside the text of A, B and C; with the only article deleted, the index
      // is gone and the text remains.
      bool between = only ? (!has_index && has_text && text == old_text)
                          : (has_index && has_text && index == new_index && text == old_text);
      if (r.status == 0) {
        // Either the fault did no harm, or a probe that failed made a file
        // look missing and the run ended before the deletion.
        if (r.out.find("OK deleting message") == std::string::npos) {
          EXPECT_TRUE(old_state) << where;
        } else {
          EXPECT_TRUE(new_state) << where << ": " << Hex(r.out);
        }
        EXPECT_TRUE(drive.WorkFiles().empty()) << where;
        // The run made fewer than nth calls of this kind, so each of them has had its turn at
        // failing.
        if (!fired) break;
        continue;
      }
      // A run that stops with an error although no fault fired has failed for some reason of its
      // own.
      EXPECT_TRUE(fired) << where;
      EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << where;
      EXPECT_TRUE(old_state || new_state || between) << where << ": " << Hex(index);
      // Halfway is accepted only from a failed rename, or a failed unlink when both files are to
      // go. A failing write, fsync, close or read that leaves this state fails the test.
      if (between) {
        EXPECT_EQ(int(kind.call), int(only ? HostCall::kUnlink : HostCall::kRename)) << where;
      }
    }
  }
}

TEST_F(DeletionTest, EveryFailedStepLeavesOldOrNewNewspaper) {
  Sweep(drive_, {kA, kB, kC}, 2, false);
}

TEST_F(DeletionTest, EveryFailedStepOfTheLastArticleLeavesOldOrNone) {
  Sweep(drive_, {kA}, 1, true);
}

// A kill between the two replacements: the new index stands beside the old
// text, which still holds every listed article's separator line.
std::string kill_after;
// The real rename is done first, so the kill finds it complete on disk. SIGKILL cannot be caught,
// so the server gets no chance to tidy up or finish the second replacement.
int RenameThenDie(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  if (result == 0 && std::string(from).find(kill_after) != std::string::npos) raise(SIGKILL);
  return result;
}

TEST_F(DeletionTest, KillBetweenTheRenamesLosesNoListedText) {
  WriteNewspaper(drive_, {kA, kB, kC});
  // The index's temporary, which is renamed first. It must be set before the run starts, as the
  // replaced call reads it there.
  kill_after = "Dat.$$$";
  RunResult r = KillWith(drive_, 2, [] { host.rename = RenameThenDie; });
  // The harness reports death by a signal as 1000 plus its number, which keeps it apart from
  // ordinary exit statuses.
  EXPECT_EQ(r.status, 1000 + SIGKILL);
  EXPECT_EQ(drive_.Read("NEWS.DT1"), IndexBytes({kA, kC}));
  std::string text = drive_.Read("NEWS.TX1");
  EXPECT_EQ(text, TextBytes({kA, kB, kC}));
  for (const Article& a : {kA, kC})
    EXPECT_NE(text.find(SeparatorOf(a) + "\r\n" + a.body), std::string::npos) << a.title;
}

}  // namespace
