// Files by name: the read-only attribute, directories, the drive, case-blind
// components, erase and rename.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "store/store.h"
#include "tests/runtime/layer_fixture.h"

namespace {

using layer_test::LayerTest;

// ---------------------------------------------------------------------------
// The read-only attribute, from the mode bits, also for root.

TEST_F(LayerTest, ReadOnlyFileRefusesWritingButNotReading) {
  // One whole record of 102 bytes, so the file's length fits the record size that TryOpenRecords
  // is given.
  Put("ro.dat", std::string(102, 'x'));
  ASSERT_EQ(chmod((drive_.work() + "/ro.dat").c_str(), 0444), 0);
  TryOpenRecords(records_, "ro.dat", 102);
  EXPECT_EQ(TakeIoError(), 5);
  TryAppendText(file_, "ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  TryCreateText(file_, "ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  TryEraseFile("ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  TryOpenRead(file_, "ro.dat");
  // Zero here also shows that taking an error clears it: the 5 from the refused erase does not
  // linger into this open.
  EXPECT_EQ(TakeIoError(), 0);
  TryCloseText(file_);
  EXPECT_TRUE(FileExists("ro.dat"));  // readable counts as present
  // TryCreateText had to refuse before truncating, or the old bytes would be gone.
  EXPECT_EQ(Get("ro.dat"), std::string(102, 'x'));
}

TEST_F(LayerTest, DirectoriesAreRefusedAndNeverExist) {
  ASSERT_EQ(mkdir((drive_.work() + "/adir").c_str(), 0755), 0);
  TryOpenRead(file_, "adir");
  EXPECT_EQ(TakeIoError(), 5);
  TryCreateText(file_, "adir");
  EXPECT_EQ(TakeIoError(), 5);
  TryEraseFile("adir");
  EXPECT_EQ(TakeIoError(), 5);
  // The name is there on the host, yet only a file counts as present.
  EXPECT_FALSE(FileExists("adir"));
  EXPECT_FALSE(FileExists(""));
}

// ---------------------------------------------------------------------------
// Names: the drive, case-blind components, erase and rename.

TEST_F(LayerTest, StoreNamesAreMatchedCaseBlind) {
  // With the upper-case tree gone, the path can be found only by matching each directory without
  // regard to case.
  drive_.Remove("/FBB");
  drive_.Write("/fbb/korvun/callsign.not", "N0BAD\r\n");
  TryOpenRead(file_, "\\FBB\\KORVUN\\CallSign.NOT");
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryReadLine(file_, 255).view(), "N0BAD");
  TryCloseText(file_);
  // A new file without a match gets the name as spelled.
  TryCreateText(file_, "\\FBB\\KORVUN\\NEWS.TX1");
  TryCloseText(file_);
  // The directories keep their existing lower-case spelling; only the new last component takes the
  // caller's.
  EXPECT_TRUE(drive_.Exists("/fbb/korvun/NEWS.TX1"));
  EXPECT_EQ(TakeIoError(), 0);
}

TEST_F(LayerTest, ExactSpellingWinsThenByteOrder) {
  // Three separate files that differ only in case, so the host file system must tell case apart.
  Put("news.dt1", "lower");
  Put("NEWS.dt1", "mixed");
  Put("News.Dt1", "title");
  EXPECT_EQ(HostPathFor("NEWS.dt1"), "NEWS.dt1");
  // Byte order: "NEWS.dt1" < "News.Dt1" < "news.dt1".
  EXPECT_EQ(HostPathFor("NeWs.DT1"), "NEWS.dt1");
}

TEST_F(LayerTest, DriveRootComesFromNewsDrive) {
  EXPECT_EQ(HostPathFor("\\FBB\\KORVUN\\X"), drive_.root() + "/FBB/KORVUN/X");
  // An empty value adds no prefix, so a leading backslash then means the host's own root. The
  // variable is read at each call, not remembered.
  setenv("NEWS_DRIVE", "", 1);
  EXPECT_EQ(HostPathFor("\\etc\\x"), "/etc/x");
  // The environment belongs to the whole process, so the drive's root is put back for whatever
  // runs next.
  setenv("NEWS_DRIVE", drive_.root().c_str(), 1);
}

struct NameErrorCase {
  const char* name;
  std::function<void()> run;
  // 2 when only the last component is missing, 3 when its directory is.
  uint16_t error;
};

TEST_F(LayerTest, EraseAndRenameErrors) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  // The lambdas capture nothing, which compiles only while file_ is not an ordinary per-object
  // member.
  const NameErrorCase cases[] = {
      {"erase missing", [] { TryEraseFile("none.txt"); }, 2},
      {"erase in missing dir", [] { TryEraseFile("nodir\\x.txt"); }, 3},
      {"open in missing dir", [] { TryOpenRead(file_, "nodir\\x.txt"); }, 3},
      {"create in missing dir", [] { TryCreateText(file_, "nodir\\x.txt"); }, 3},
      {"open missing", [] { TryOpenRead(file_, "none.txt"); }, 2},
      {"replace from missing", [] { TryReplaceFile("none.txt", "c.txt"); }, 2},
      {"replace into missing dir", [] { TryReplaceFile("a.txt", "nodir\\c.txt"); }, 3},
  };
  for (const NameErrorCase& c : cases) {
    c.run();
    // Taken after every case, so that one case's error cannot pass for the next one's.
    EXPECT_EQ(TakeIoError(), c.error) << c.name;
  }
  // The failed move into nodir must leave its source in place.
  EXPECT_EQ(Get("a.txt"), "a");
  EXPECT_EQ(Get("b.txt"), "b");
}

TEST_F(LayerTest, RenameMovesIntoAnotherDirectoryOfTheDrive) {
  Put("t.$$$", "moved");
  // The plain source name is looked up in the work directory, the one with a leading backslash
  // from the drive's root.
  TryReplaceFile("t.$$$", "\\FBB\\KORVUN\\NEWS.TX1");
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(drive_.Read("NEWS.TX1"), "moved");
  EXPECT_FALSE(drive_.Exists("work/t.$$$"));
}

}  // namespace
