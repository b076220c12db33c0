// While a run holds the store's exclusive lock, the look-ups of the store's
// own files that miss their exact spelling are answered from one listing of
// the store: they find what a fresh listing would find, the run's own
// creates, renames and erases included; every other name, and every name
// once the lock is let go, is looked up on the host as before.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/runtime/layer_fixture.h"

namespace {

using layer_test::LayerTest;

const char* const kOwn[] = {"\\FBB\\KORVUN\\NEWS.DT1", "\\FBB\\KORVUN\\NEWS.TX1",
                            "\\FBB\\KORVUN\\NEWS.DT2", "\\FBB\\KORVUN\\NEWS.TX2",
                            "\\FBB\\KORVUN\\NEWS.JNL"};

int listings = 0;
DIR* CountingOpendir(const char* path) {
  ++listings;
  return real_host.opendir(path);
}

class HeldListing : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    drive_.Write("NEWS.DT1", std::string(102, 'r'));
    TrustListingFor(kOwn, 5);
    listings = 0;
    host.opendir = CountingOpendir;
  }
  void TearDown() override {
    UnlockDirectory();
    LayerTest::TearDown();
  }
  void Lock(LockKind kind) {
    LockDirectory("\\FBB\\KORVUN", kind);
    ASSERT_TRUE(HoldsStoreLock());
  }
};

TEST_F(HeldListing, ListsTheStoreOnceForTheOwnFilesThatAreMissing) {
  Lock(LockKind::kExclusive);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), -1);
    EXPECT_FALSE(EntryExists("\\FBB\\KORVUN\\NEWS.TX2"));
    TryOpenRecords(records_, "\\FBB\\KORVUN\\NEWS.DT2", 102);
    EXPECT_EQ(TakeIoError(), kFileNotFound);
  }
  EXPECT_EQ(listings, 1);
}

TEST_F(HeldListing, FindsACaseTwinThatStoodBeforeTheLock) {
  drive_.Write("news.dt2", std::string(204, 'w'));
  Lock(LockKind::kExclusive);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), 204);
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.DT2"), "news.dt2");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), -1);
}

TEST_F(HeldListing, FollowsWhatTheRunCreatesRenamesAndErases) {
  Lock(LockKind::kExclusive);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), -1);  // the listing is read
  CreateText(file_, "\\FBB\\KORVUN\\news.tx2");
  WriteText(file_, "text");
  CloseText(file_);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), 4);
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.TX2"), "news.tx2");
  EXPECT_TRUE(EntryExists("\\FBB\\KORVUN\\news.tx2"));

  ReplaceFile("\\FBB\\KORVUN\\NEWS.TX2", "\\FBB\\KORVUN\\News.Dt2");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), -1);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), 4);
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.DT2"), "News.Dt2");

  EraseFile("\\FBB\\KORVUN\\NEWS.DT2");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), -1);
  EXPECT_FALSE(EntryExists("\\FBB\\KORVUN\\News.Dt2"));
  TryOpenRead(file_, "\\FBB\\KORVUN\\NEWS.DT2");
  EXPECT_EQ(TakeIoError(), kFileNotFound);
  EXPECT_EQ(listings, 1);
}

// The board writes news.new, and the sysop his files, whatever lock the run
// holds: those names are looked up on the host every time.
TEST_F(HeldListing, NeverAnswersForNamesOthersWrite) {
  Lock(LockKind::kExclusive);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), -1);  // the listing is read
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.NEW"), -1);
  drive_.Write("news.new", "abc");
  drive_.Write("news.lck", "");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.NEW"), 3);
  EXPECT_TRUE(EntryExists("\\FBB\\KORVUN\\NEWS.LCK"));
}

// Under a shared lock, and once the lock is traded or let go, another run
// may have changed the store's files: they are listed afresh.
TEST_F(HeldListing, IsNotKeptBeyondTheExclusiveLock) {
  Lock(LockKind::kShared);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), -1);
  drive_.Write("news.dt2", std::string(102, 'a'));
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT2"), 102);

  ChangeLock(LockKind::kExclusive);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), -1);  // the listing is read
  std::filesystem::rename(drive_.store() + "/news.dt2", drive_.store() + "/NEWS.dt2");
  ChangeLock(LockKind::kShared);
  ChangeLock(LockKind::kExclusive);
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.DT2"), "NEWS.dt2");

  UnlockDirectory();
  drive_.Write("news.tx2", "t");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX2"), 1);
}

}  // namespace
