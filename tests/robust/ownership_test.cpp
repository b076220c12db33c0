// Store files keep their owner, group and mode whoever runs the change: a
// root run on a store that belongs to the board's user leaves every file
// the board's user's, a replaced file with the old one's mode and a new one
// with a mode made from the directory's. A run that could not keep them
// (neither root nor the owner) says so on standard error before it changes
// anything, and the change goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

// The board's user and group of these tests: no such account is needed.
constexpr uid_t kBoardUser = 4242;
constexpr gid_t kBoardGroup = 4243;

struct Owned {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owned OwnedOf(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {uid_t(-1), gid_t(-1), 0};
  return {st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

void Own(const std::string& path, mode_t mode, uid_t uid = kBoardUser, gid_t gid = kBoardGroup) {
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

Article Numbered(int n, const std::string& stamp = "261220") {
  return {"N0U" + std::to_string(n), "261220", "Title " + std::to_string(n), stamp,
          "Body " + std::to_string(n) + "\r\n"};
}

std::vector<Article> Numbered(int from, int count, const std::string& stamp = "261220") {
  std::vector<Article> articles;
  for (int i = 0; i < count; ++i) articles.push_back(Numbered(from + i, stamp));
  return articles;
}

class OwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files another owner";
    // The directory's mode gives new files theirs: rw for owner and group.
    Own(drive.store(), 02770);
  }
  // Every entry of the store, after the settings were written, goes to the
  // board's user with the mode given (the settings keep theirs).
  void OwnStore(const std::map<std::string, mode_t>& modes) {
    for (const auto& [name, mode] : modes) Own(drive.PathOf(name), mode);
  }
  // Each store file the run left: the board's user's, with the mode asked.
  void ExpectOwned(const std::map<std::string, mode_t>& modes) {
    for (const auto& [name, mode] : modes) {
      ASSERT_TRUE(drive.Exists(name)) << name;
      Owned owned = OwnedOf(drive.PathOf(name));
      EXPECT_EQ(owned.uid, kBoardUser) << name;
      EXPECT_EQ(owned.gid, kBoardGroup) << name;
      EXPECT_EQ(owned.mode, mode) << name << " mode " << std::oct << owned.mode;
    }
  }
  RunResult Run(const std::string& exe, const std::vector<std::string>& args) {
    RunOptions options;
    options.input_is_null = true;
    return RunProgram(exe, args, drive, options);
  }
  Drive drive;
};

TEST_F(OwnershipTest, ReaderDeletionKeepsTheReplacedFilesOwnerAndMode) {
  drive.Configure(5, false);
  WriteNewspaper(drive, Numbered(1, 3));
  OwnStore({{"NEWS.DT1", 0604}, {"NEWS.TX1", 0660}});
  RunResult r = Run(kVestril, {"K", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), 2 * 102u);
  ExpectOwned({{"NEWS.DT1", 0604}, {"NEWS.TX1", 0660}});
  EXPECT_EQ(r.err, "");
}

TEST_F(OwnershipTest, ServerDeletionAndPromotionKeepThem) {
  drive.Configure(3, false);
  WriteNewspaper(drive, Numbered(1, 3));
  WriteWaitingList(drive, Numbered(10, 3));
  OwnStore({{"NEWS.DT1", 0640}, {"NEWS.TX1", 0640}, {"NEWS.DT2", 0664}, {"NEWS.TX2", 0600}});
  RunResult r = Run(kQuirax, {"K", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drive.Read("NEWS.DT2").size(), 2 * 102u);  // one moved up
  ExpectOwned({{"NEWS.DT1", 0640}, {"NEWS.TX1", 0640}, {"NEWS.DT2", 0664}, {"NEWS.TX2", 0600}});
}

TEST_F(OwnershipTest, PromotionIntoAnEmptyNewspaperMakesItTheDirectorysOwn) {
  drive.Configure(2, false);
  WriteWaitingList(drive, Numbered(10, 3));
  OwnStore({{"NEWS.DT2", 0644}, {"NEWS.TX2", 0644}});
  RunResult r = Run(kQuirax, {});
  ASSERT_EQ(r.status, 0) << r.err;
  // New files: the directory's owner and group, its read and write bits.
  ExpectOwned({{"NEWS.DT1", 0660}, {"NEWS.TX1", 0660}, {"NEWS.DT2", 0644}, {"NEWS.TX2", 0644}});
}

TEST_F(OwnershipTest, IntakeMakesNewStoresTheDirectorysOwn) {
  drive.Configure(1, false);
  drive.Write("NEWS.NEW", IncomingMessage("N0AAA", "First", "261220", "One\r\n", "1_N0BBS") +
                              IncomingMessage("N0BBB", "Second", "261220", "Two\r\n", "2_N0BBS"));
  Own(drive.PathOf("NEWS.NEW"), 0644);
  RunResult r = Run(kQuirax, {});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectOwned({{"NEWS.DT1", 0660}, {"NEWS.TX1", 0660}, {"NEWS.DT2", 0660}, {"NEWS.TX2", 0660}});
  EXPECT_FALSE(drive.Exists("NEWS.NEW"));
  EXPECT_EQ(drive.StoreFiles().size(), 6u);  // the four, NEWS.CFG, CallSign.NOT
}

TEST_F(OwnershipTest, IntakeAppendingKeepsTheStoresOwn) {
  drive.Configure(5, false);
  WriteNewspaper(drive, Numbered(1, 1));
  OwnStore({{"NEWS.DT1", 0600}, {"NEWS.TX1", 0640}});
  drive.Write("NEWS.NEW", IncomingMessage("N0AAA", "First", "261220", "One\r\n"));
  RunResult r = Run(kQuirax, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), 2 * 102u);
  ExpectOwned({{"NEWS.DT1", 0600}, {"NEWS.TX1", 0640}});
}

TEST_F(OwnershipTest, RetirementKeepsThem) {
  drive.Write("NEWS.CFG", "NumOfNews=5\r\nMaxAge=30\r\n");
  drive.Write("CallSign.NOT", "");
  std::vector<Article> articles = Numbered(1, 2, "200101");  // long expired
  articles.push_back(Numbered(3));
  WriteNewspaper(drive, articles);
  OwnStore({{"NEWS.DT1", 0664}, {"NEWS.TX1", 0640}});
  RunResult r = Run(kQuirax, {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), 102u);
  ExpectOwned({{"NEWS.DT1", 0664}, {"NEWS.TX1", 0640}});
}

TEST_F(OwnershipTest, SetAsideIncomingFileStaysTheBoards) {
  drive.Configure(5, false);
  drive.Write("NEWS.NEW", "not a message\r\n");
  Own(drive.PathOf("NEWS.NEW"), 0640);
  RunResult r = Run(kQuirax, {});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectOwned({{"NEWS.BAD", 0640}});
}

// A sysop who is neither root nor the store's owner: told, before the
// change, which owner the files it writes cannot keep and how to run it.
TEST_F(OwnershipTest, ARunThatCannotKeepTheOwnerSaysSoFirst) {
  drive.Configure(5, false);
  WriteNewspaper(drive, Numbered(1, 3));
  OwnStore({{"NEWS.DT1", 0666}, {"NEWS.TX1", 0666}});
  Own(drive.store(), 0777);
  // The sysop's own account must reach the drive and the programs.
  Own(drive.root() + "/..", 0755, 0, 0);
  Own(drive.work(), 0777, 0, 0);
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram("/usr/bin/setpriv",
                           {"--reuid=4250", "--regid=4250", "--clear-groups", kVestril, "K", "2"},
                           drive, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "vestril: " + drive.store() +
                       ": owned by 4242:4243, which this run (user 4250) cannot give the files "
                       "it writes; run it as 4242 (runuser -u 4242) or as root\n");
  // The change went on: the new files are the sysop's, with the old modes.
  EXPECT_EQ(drive.Read("NEWS.DT1").size(), 2 * 102u);
  EXPECT_EQ(OwnedOf(drive.PathOf("NEWS.DT1")).uid, 4250u);
  EXPECT_EQ(OwnedOf(drive.PathOf("NEWS.DT1")).mode, 0666u);
}

}  // namespace
