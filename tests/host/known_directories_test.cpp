// The directories a run has found stay known for the rest of the run, so that
// the store's directory is walked once; names in them still resolve as a
// fresh walk would resolve them, whatever the run or anyone else did to the
// files and directories meanwhile. And a file is opened once: the checks of
// the read-only attribute look at the open file, with the same answers.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/runtime/layer_fixture.h"

namespace {

using layer_test::LayerTest;

class KnownDirectories : public LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    drive_.Write("NEWS.DT1", std::string(102, 'r'));
    // The store's directory becomes known.
    ASSERT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT1"), 102);
  }
  std::string Store() const { return drive_.store(); }
};

TEST_F(KnownDirectories, FindAFileThatAppearsUnderAnotherCase) {
  ASSERT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.NEW"), -1);
  drive_.Write("news.new", "abc");  // the board writes it meanwhile
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.NEW"), 3);
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.NEW"), "news.new");
}

TEST_F(KnownDirectories, FindWhatTheRunCreatesAndRenames) {
  CreateText(file_, "\\FBB\\KORVUN\\Temp.Txt");
  WriteText(file_, "text");
  CloseText(file_);
  EXPECT_EQ(FileSize("\\fbb\\korvun\\TEMP.TXT"), 4);
  ReplaceFile("\\FBB\\KORVUN\\TEMP.TXT", "\\FBB\\KORVUN\\news.tx1");
  EXPECT_EQ(EntrySpelling("\\FBB\\KORVUN\\NEWS.TX1"), "news.tx1");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX1"), 4);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\Temp.Txt"), -1);
}

TEST_F(KnownDirectories, FollowADirectoryRenamedToAnotherCase) {
  std::filesystem::rename(Store(), drive_.root() + "/FBB/korvun");
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT1"), 102);
  EXPECT_EQ(HostPathFor("\\FBB\\KORVUN\\NEWS.DT1"), drive_.root() + "/FBB/korvun/NEWS.DT1");
  // A file created there lands in the renamed directory.
  CreateText(file_, "\\FBB\\KORVUN\\NEWS.CFG");
  CloseText(file_);
  EXPECT_TRUE(std::filesystem::exists(drive_.root() + "/FBB/korvun/NEWS.CFG"));
  EXPECT_FALSE(std::filesystem::exists(Store()));
}

TEST_F(KnownDirectories, GiveError3OnceTheDirectoryIsGoneAndFindItAgainWhenItIsBack) {
  std::filesystem::remove_all(Store());
  TryOpenRead(file_, "\\FBB\\KORVUN\\NEWS.DT1");
  EXPECT_EQ(TakeIoError(), kPathNotFound);
  EXPECT_FALSE(EntryExists("\\FBB\\KORVUN\\NEWS.DT1"));
  TryCreateText(file_, "\\FBB\\KORVUN\\NEWS.DT1");
  EXPECT_EQ(TakeIoError(), kPathNotFound);

  std::filesystem::create_directories(drive_.root() + "/FBB/Korvun");
  drive_.Write("work/x", "");
  std::filesystem::rename(drive_.work() + "/x", drive_.root() + "/FBB/Korvun/NEWS.DT1");
  EXPECT_TRUE(EntryExists("\\FBB\\KORVUN\\NEWS.DT1"));
  EXPECT_EQ(HostPathFor("\\FBB\\KORVUN\\NEWS.DT1"), drive_.root() + "/FBB/Korvun/NEWS.DT1");
}

// The directories of the name are looked at once; later names in them cost
// the look-up of their own last part only.
int directory_stats = 0;
std::string watched;
int CountingStat(const char* path, struct stat* st) {
  std::string p(path);
  if (p == watched + "/FBB" || p == watched + "/FBB/KORVUN") ++directory_stats;
  return real_host.stat(path, st);
}

TEST_F(KnownDirectories, AreNotWalkedAgainForEveryName) {
  watched = drive_.root();
  directory_stats = 0;
  host.stat = CountingStat;
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.DT1"), 102);
  EXPECT_EQ(FileSize("\\FBB\\KORVUN\\NEWS.TX1"), -1);
  OpenRead(file_, "\\FBB\\KORVUN\\NEWS.DT1");
  CloseText(file_);
  EXPECT_EQ(directory_stats, 0);
  // The store directory itself, named whole (the lock's name), is one look.
  EXPECT_TRUE(EntryExists("\\FBB\\KORVUN"));
  EXPECT_EQ(directory_stats, 1);
}

// An open that the host refuses: a directory or a read-only file still
// gives 5 before the open's own reason, and any other file the reason.
int refused_with = 0;
int RefusingOpen(const char* path, int flags, mode_t mode) {
  if (std::string(path).find("/FBB/KORVUN/") != std::string::npos) {
    errno = refused_with;
    return -1;
  }
  return real_host.open(path, flags, mode);
}

struct RefusedOpen {
  const char* name;
  int host_error;
  mode_t mode;  // of NEWS.DT1
  uint16_t expected;
};
void PrintTo(const RefusedOpen& row, std::ostream* os) { *os << row.name; }

class RefusedOpens : public KnownDirectories,
                     public ::testing::WithParamInterface<RefusedOpen> {};

TEST_P(RefusedOpens, AnswerAsTheChecksBeforeTheOpenDid) {
  const RefusedOpen& row = GetParam();
  ASSERT_EQ(chmod((Store() + "/NEWS.DT1").c_str(), row.mode), 0);
  refused_with = row.host_error;
  host.open = RefusingOpen;
  TryOpenRecords(records_, "\\FBB\\KORVUN\\NEWS.DT1", 102);
  EXPECT_EQ(TakeIoError(), row.expected);
  EXPECT_FALSE(RecordsOpen(records_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOpens,
    ::testing::Values(
        RefusedOpen{"ReadOnlyFileOnAReadOnlyFileSystem", EROFS, 0444, kAccessDenied},
        RefusedOpen{"WritableFileOnAReadOnlyFileSystem", EROFS, 0644, kWriteProtected},
        RefusedOpen{"TooManyOpenFiles", EMFILE, 0644, kTooManyOpenFiles},
        RefusedOpen{"DeviceGone", ENXIO, 0644, kDriveNotReady}),
    [](const ::testing::TestParamInfo<RefusedOpen>& info) { return info.param.name; });

TEST_F(KnownDirectories, ReadOnlyFileOpensForReadingOnly) {
  ASSERT_EQ(chmod((Store() + "/NEWS.DT1").c_str(), 0444), 0);
  TryOpenRecords(records_, "\\FBB\\KORVUN\\NEWS.DT1", 102);
  EXPECT_EQ(TakeIoError(), kAccessDenied);
  EXPECT_FALSE(RecordsOpen(records_));
  TryOpenRead(file_, "\\FBB\\KORVUN\\NEWS.DT1");
  EXPECT_EQ(TakeIoError(), 0);
  CloseText(file_);
}

TEST_F(KnownDirectories, ADirectoryIsNoFileToOpen) {
  std::filesystem::create_directories(Store() + "/NEWS.DT2");
  for (bool write : {false, true}) {
    if (write)
      TryOpenRecords(records_, "\\FBB\\KORVUN\\NEWS.DT2", 102);
    else
      TryOpenRead(file_, "\\FBB\\KORVUN\\NEWS.DT2");
    EXPECT_EQ(TakeIoError(), kAccessDenied) << (write ? "records" : "text");
  }
}

}  // namespace

// Two names of one directory looked up at once (the journal's two names)
// answer as the look-up of each: any spelling, any kind of entry.
TEST_F(KnownDirectories, TellWhetherEitherOfTwoNamesStands) {
  const char* first = "\\FBB\\KORVUN\\NEWS.JNL";
  const char* second = "\\FBB\\KORVUN\\NEWSJNL.FLD";
  struct Case {
    const char* entry;  // planted in the store, or nullptr
    bool link;          // as a dangling symbolic link
    bool found;
  } cases[] = {
      {nullptr, false, false},      {"NEWS.JNL", false, true},    {"NEWSJNL.FLD", false, true},
      {"newsjnl.fld", false, true}, {"News.Jnl", false, true},    {"NEWSJNL.FLD", true, true},
      {"NEWSJNL.FL", false, false}, {"NEWSJNL.FLDX", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry == nullptr ? "none" : c.entry);
    const std::string path = Store() + "/" + (c.entry == nullptr ? "" : c.entry);
    if (c.entry != nullptr && c.link) {
      ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
    } else if (c.entry != nullptr) {
      drive_.Write(c.entry, "x");
    }
    EXPECT_EQ(EitherEntryExists(first, second), c.found);
    EXPECT_EQ(EitherEntryExists(second, first), c.found);
    EXPECT_EQ(EitherEntryExists(first, second), EntryExists(first) || EntryExists(second));
    if (c.entry != nullptr) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
  }
}
