// Deletion where a review found it apart from the rules: over a text file
// that is empty while its index holds records, and for a run that is not
// root over store files that it may not write.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reader/reader.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

const Article kOne = {"N0AAA ", "261201", "One", "261201", "one\r\n"};
const Article kTwo = {"N0BBB ", "261202", "Two", "261202", "two\r\n"};
const Article kThree = {"N0CCC ", "261203", "Three", "261203", "three\r\n"};
const Article kWaits = {"G4WAI ", "261204", "Waits", "261204", "waits\r\n"};

RunOptions NullInput() {
  RunOptions options;
  options.input_is_null = true;
  return options;
}

// ---------------------------------------------------------------------------
// An empty text beside an index with records: each kept article gets its
// separator line, CR LF and the 26 that the scan reads at the end of the
// file; the index loses the record and keeps the others as they were.

struct EmptyTextCase {
  const char* name;
  std::vector<Article> index;
  int n;
  std::vector<Article> kept;  // their bodies: the 26 of the scan
};

class DeletionOverAnEmptyText : public ::testing::Test,
                                public ::testing::WithParamInterface<EmptyTextCase> {
 protected:
  Drive drive_;
};

TEST_P(DeletionOverAnEmptyText, GivesEachKeptArticleThe26OfTheScan) {
  const EmptyTextCase& c = GetParam();
  drive_.Configure(10, false);
  drive_.Write("NEWS.DT1", IndexBytes(c.index));
  drive_.Write("NEWS.TX1", "");
  RunResult r = RunProgram(kVestril, {"K", std::to_string(c.n)}, drive_, NullInput());
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  if (c.kept.empty()) {
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  } else {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(c.kept)));
    std::vector<Article> with_26 = c.kept;
    for (Article& a : with_26) a.body = "\x1A";
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(with_26)));
  }
  EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeletionOverAnEmptyText,
    ::testing::Values(EmptyTextCase{"FirstOfThree", {kOne, kTwo, kThree}, 1, {kTwo, kThree}},
                      EmptyTextCase{"MiddleOfThree", {kOne, kTwo, kThree}, 2, {kOne, kThree}},
                      EmptyTextCase{"LastOfThree", {kOne, kTwo, kThree}, 3, {kOne, kTwo}},
                      EmptyTextCase{"TheOnlyOne", {kOne}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A run that is not root, over store files owned by another user with mode
// 644 in a directory it may write: a file it may not write is read-only, so
// KILL stops with error 5 and changes nothing, although the rename that
// replaces a file would be let through by the directory.

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

struct ForeignCase {
  const char* name;
  bool reader;                        // vestril, else quirax
  std::vector<std::string> foreign;   // store files the run does not own
};

class KillOverForeignFiles : public ::testing::Test,
                             public ::testing::WithParamInterface<ForeignCase> {
 protected:
  Drive drive_;
};

TEST_P(KillOverForeignFiles, StopsWithError5AndChangesNothing) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const ForeignCase& c = GetParam();
  drive_.Configure(10, false);
  WriteNewspaper(drive_, {kOne, kTwo});
  WriteWaitingList(drive_, {kWaits});
  const std::string root = drive_.root();
  const std::string base = root.substr(0, root.rfind('/'));
  for (const std::string& dir : {base, root, root + "/FBB"}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chmod(drive_.store().c_str(), 0777), 0);
  ASSERT_EQ(chmod(drive_.work().c_str(), 0777), 0);
  for (const std::string& name : drive_.StoreFiles()) {
    const std::string path = drive_.PathOf(name);
    bool foreign = false;
    for (const std::string& f : c.foreign) foreign = foreign || f == name;
    ASSERT_EQ(chown(path.c_str(), foreign ? 0 : kUser, foreign ? 0 : kGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
  const std::vector<std::string> before = drive_.Snapshot();
  RunResult r = RunEntry(c.reader ? VestrilMain : QuiraxMain, {"K", "1"}, drive_, NullInput(), [] {
    if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0) _exit(250);
  });
  EXPECT_EQ(r.status, 5) << Hex(r.out);
  EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
  EXPECT_EQ(drive_.Snapshot(), before);
  EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
}

const std::vector<std::string> kEveryStoreFile = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2",
                                                  "NEWS.TX2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, KillOverForeignFiles,
    ::testing::Values(ForeignCase{"ReaderEveryStoreFile", true, kEveryStoreFile},
                      ForeignCase{"ReaderTheText", true, {"NEWS.TX1"}},
                      ForeignCase{"ReaderTheIndex", true, {"NEWS.DT1"}},
                      ForeignCase{"ServerEveryStoreFile", false, kEveryStoreFile},
                      ForeignCase{"ServerTheText", false, {"NEWS.TX1"}},
                      ForeignCase{"ServerTheIndex", false, {"NEWS.DT1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
