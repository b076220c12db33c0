// The file and console layer where its edges are sharp: end-of-file and 26
// rules, lines, the append repair, numbers, words, records, names, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/host.h"
#include "platform/io.h"
#include "store/store.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

// Runs the layer in this process, in the work directory of a scratch drive.
class LayerTest : public ::testing::Test {
 protected:
  // Each test runs in the work directory of its own drive, with the real host calls and no pending
  // error. TakeIoError both returns and clears the pending error, so calling it here drops
  // whatever an earlier test left behind.
  void SetUp() override {
    // getcwd returns the buffer it was given, or null when it fails, so comparing the pointers is
    // the check for success.
    ASSERT_EQ(getcwd(saved_, sizeof saved_), saved_);
    ASSERT_EQ(chdir(drive_.work().c_str()), 0);
    setenv("NEWS_DRIVE", drive_.root().c_str(), 1);
    host = real_host;
    TakeIoError();
  }
  // GoogleTest runs TearDown after a failed ASSERT too, so a host call replaced by a test that
  // ended early does not reach the next one.
  void TearDown() override {
    host = real_host;
    TakeIoError();
    ASSERT_EQ(chdir(saved_), 0);
  }
  void Put(const std::string& name, const std::string& bytes) { drive_.Write("work/" + name, bytes); }
  std::string Get(const std::string& name) { return drive_.Read("work/" + name); }

  Drive drive_;
  char saved_[4096];
  // Shared by all tests of the fixture and its subclasses, so a test has to close what it opens or
  // the next one starts with an open file. Being static also lets lambdas without a capture use
  // them.
  static TextFile file_;
  static RecordFile records_;
};
TextFile LayerTest::file_;
RecordFile LayerTest::records_;

// ---------------------------------------------------------------------------
// End of file and the byte 26.

TEST_F(LayerTest, EmptyFileIsAtEndAndGives26ForEver) {
  Put("e.txt", "");
  TryOpenRead(file_, "e.txt");
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_TRUE(TryAtLineEnd(file_));
  // Reading at the end is no error: it gives 26 each time and leaves nothing pending, which the
  // last check of the test confirms for the whole sequence.
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_EQ(TryReadLine(file_, 255).view(), "");
  TrySkipLine(file_);
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
}

TEST_F(LayerTest, A26InsideTheFileStopsTestsButNotReadChar) {
  // The literal is split because C and D are hex digits and would otherwise be read as part of the
  // \x escape.
  Put("a.txt", std::string("AB\x1A" "CD"));
  TryOpenRead(file_, "a.txt");
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'A');
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'B');
  // The 26 is the next byte, so the test for the end says yes although two letters follow.
  // ReadChar still takes it as an ordinary byte, and after that the end test looks at C and says
  // no again. A 26 from ReadChar alone therefore does not tell a stored byte from the real end.
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'C');
  EXPECT_EQ(ReadChar(file_), 'D');
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_TRUE(TryAtEnd(file_));
  TryCloseText(file_);

  // A line loop ends at the 26, which stays unread.
  TryOpenRead(file_, "a.txt");
  EXPECT_EQ(TryReadLine(file_, 255).view(), "AB");
  TrySkipLine(file_);
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_EQ(ReadChar(file_), 'C');
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
}

// ---------------------------------------------------------------------------
// Lines.

struct LineCase {
  const char* name;
  std::string bytes;
  // The longest text one ReadLine may return; the SkipLine that follows drops the rest of the
  // line.
  int max;
  std::vector<std::string> lines;  // what ReadLine + SkipLine give until AtEnd
};

// LayerTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in that base a second time.
class LineTest : public LayerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, ReadLineThenSkipLine) {
  const LineCase& c = GetParam();
  Put("l.txt", c.bytes);
  TryOpenRead(file_, "l.txt");
  std::vector<std::string> got;
  // The first line is read before the end is tested, so an empty line at the start would count
  // too. The limit of 20 ends the loop when a broken SkipLine makes no progress, so the test fails
  // instead of hanging.
  do {
    got.emplace_back(TryReadLine(file_, c.max).view());
    TrySkipLine(file_);
  } while (!TryAtEnd(file_) && got.size() < 20);
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(got, c.lines);
}

// A CR ends a line and takes an LF right after it along. In CrCrLf the first CR ends "abc", the
// second CR with its LF ends an empty line, and "x" remains. An LF alone is ordinary text, so
// LfOnlyIsOneLine gives a single line with three LFs in it. LongLineCut keeps 80 of 100 letters
// and SkipLine drops the other 20, so they do not come back as a line. The names become part of
// the test names, so they may hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"CrLf", "one\r\ntwo\r\n", 255, {"one", "two"}},
        LineCase{"CrCrLf", "abc\r\r\nx", 255, {"abc", "", "x"}},
        LineCase{"LoneCr", "a\rb\r", 255, {"a", "b"}},
        LineCase{"LfOnlyIsOneLine", "a\nb\nc\n", 255, {"a\nb\nc\n"}},
        LineCase{"LastLineWithoutEnd", "a\r\nlast", 255, {"a", "last"}},
        LineCase{"LongLineCut", std::string(100, 'x') + "\r\nnext\r\n", 80,
                 {std::string(80, 'x'), "next"}},
        LineCase{"StopsAt26", "a\r\nb\x1A" "c\r\n", 255, {"a", "b"}},
        LineCase{"CutAt255", std::string(300, 'y') + "\r\n", 255, {std::string(255, 'y')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The four checks stand before the LF, the CR, the 26 and the real end of the file in turn; only
// the LF is not a line end.
TEST_F(LayerTest, AtLineEndSeesCrAnd26ButNotLf) {
  Put("t.txt", std::string("\n\r\x1A", 3));
  TryOpenRead(file_, "t.txt");
  EXPECT_FALSE(TryAtLineEnd(file_));
  ReadChar(file_);
  EXPECT_TRUE(TryAtLineEnd(file_));
  ReadChar(file_);
  EXPECT_TRUE(TryAtLineEnd(file_));
  ReadChar(file_);
  EXPECT_TRUE(TryAtLineEnd(file_));
  TryCloseText(file_);
}

// A block boundary of the host buffer must not change what a line is.
TEST_F(LayerTest, LinesAcrossBufferBlocks) {
  // With one letter less than a block, the CR is byte kTextBlock and the LF is the first byte
  // after it. SkipLine has to look across that boundary, or the LF would turn up at the front of
  // the next line, before "z".
  std::string big(kTextBlock - 1, 'q');
  Put("b.txt", big + "\r\nz\r\n");
  TryOpenRead(file_, "b.txt");
  EXPECT_EQ(TryReadLine(file_, 255).size(), 255);
  TrySkipLine(file_);
  EXPECT_EQ(TryReadLine(file_, 255).view(), "z");
  TryCloseText(file_);
}

// ---------------------------------------------------------------------------
// Appending and its repair of a trailing 26.

struct AppendCase {
  const char* name;
  std::string before;
  std::string after;  // after appending "NEW"
};

class AppendTest : public LayerTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, RemovesTheFirst26OfTheLast128Bytes) {
  const AppendCase& c = GetParam();
  Put("x.txt", c.before);
  TryAppendText(file_, "x.txt");
  TryWriteText(file_, "NEW");
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("x.txt"), c.after);
}

// The index must be below the size: the byte is replaced, not added.
std::string With26At(size_t size, size_t at) {
  std::string bytes(size, 'a');
  bytes[at] = '\x1A';
  return bytes;
}

// Only the last 128 bytes are searched. In 300 bytes these begin at offset 172, so a 26 at 100
// stays and one at 250 cuts the file to 250 bytes, taking the 49 letters behind it along. A file
// shorter than 128 bytes is searched whole: "ab", 26, "cd" is cut to 2 bytes before "NEW" goes on.
INSTANTIATE_TEST_SUITE_P(
    Repair, AppendTest,
    ::testing::Values(AppendCase{"Trailing26", "text\x1A", "textNEW"},
                      AppendCase{"No26", "text", "textNEW"},
                      AppendCase{"Empty", "", "NEW"},
                      AppendCase{"Early26Stays", With26At(300, 100), With26At(300, 100) + "NEW"},
                      AppendCase{"Late26Cuts", With26At(300, 250),
                                 std::string(250, 'a') + "NEW"},
                      AppendCase{"TextAfter26IsCut", "ab\x1A" "cd", "abNEW"}),
    [](const auto& info) { return std::string(info.param.name); });

// Appending needs a file that is there; on failure the variable stays closed, so there is nothing
// to close afterwards.
TEST_F(LayerTest, AppendToMissingFileRaises2) {
  TryAppendText(file_, "missing.txt");
  EXPECT_EQ(TakeIoError(), 2);
  EXPECT_FALSE(TextOpen(file_));
}

TEST_F(LayerTest, WriteOffsetFollowsTheRepair) {
  Put("o.txt", "abc\x1A");
  TryAppendText(file_, "o.txt");
  // Four bytes were in the file, but the 26 is already cut off when the append returns, so writing
  // starts at 3. The two letters then move the offset to 5 before the file is closed.
  EXPECT_EQ(TextWriteOffset(file_), 3);
  TryWriteText(file_, "de");
  EXPECT_EQ(TextWriteOffset(file_), 5);
  TryCloseText(file_);
}

// ---------------------------------------------------------------------------
// Errors on closed files and of the wrong direction.

TEST_F(LayerTest, WrongDirectionAndClosedFiles) {
  // Never opened. The error has to be taken after each call below, because a pending one would
  // keep the next operation from doing anything and hide its own number.
  static TextFile closed;
  EXPECT_EQ(ReadChar(closed), 26);
  EXPECT_EQ(TakeIoError(), 104);
  // A closed text file counts as at its end, so a loop that reads until the end stops even though
  // the error is still pending.
  EXPECT_TRUE(TryAtEnd(closed));
  EXPECT_EQ(TakeIoError(), 104);
  WriteChar(closed, 'x');
  EXPECT_EQ(TakeIoError(), 105);
  TryCloseText(closed);
  EXPECT_EQ(TakeIoError(), 103);
  static RecordFile none;
  EXPECT_EQ(TryRecordCount(none), 0);
  EXPECT_EQ(TakeIoError(), 103);
  // Unlike a closed text file, a closed record file is not at its end. A loop on this test alone
  // would not stop, so its caller has to look at the error as well.
  EXPECT_FALSE(TryRecordsAtEnd(none));
  EXPECT_EQ(TakeIoError(), 103);
}

TEST_F(LayerTest, PendingErrorMakesTextOperationsDoNothing) {
  Put("p.txt", "abc");
  TryOpenRead(file_, "p.txt");
  // While this error is pending, ReadChar gives 26 and takes nothing from the file. Once the error
  // is cleared, the first byte 'a' is still there to be read.
  RaiseIoError(kInvalidNumericFormat);
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_EQ(TakeIoError(), 106);
  EXPECT_EQ(ReadChar(file_), 'a');
  TryCloseText(file_);
}

// ---------------------------------------------------------------------------
// Record files.

TEST_F(LayerTest, RecordCountPositionAndEnd) {
  // 250 bytes hold two whole records of 102, which is 204 bytes, and a rest of 46. The count
  // leaves the rest out, but the end test does not: after two reads the file is not at its end,
  // and a third read raises 100. A loop over such a file should go by the count.
  Put("r.dat", std::string(250, 'r'));
  TryOpenRecords(records_, "r.dat", 102);
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryRecordCount(records_), 2);
  char place[102];
  TryReadRecord(records_, place);
  TryReadRecord(records_, place);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryRecordPosition(records_), 2);
  EXPECT_FALSE(TryRecordsAtEnd(records_));  // 46 bytes remain
  TryReadRecord(records_, place);
  EXPECT_EQ(TakeIoError(), 100);
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
}

TEST_F(LayerTest, WritingAtTheCountAddsARecord) {
  Put("w.dat", std::string(204, 'w'));
  TryOpenRecords(records_, "w.dat", 102);
  // Records are numbered from 0, so the count is the position just behind the last one. Seeking
  // there is allowed, and the write makes record 2 of what were records 0 and 1.
  TrySeekRecord(records_, TryRecordCount(records_));
  char record[102];
  std::memset(record, 'n', sizeof record);
  TryWriteRecord(records_, record);
  EXPECT_EQ(TryRecordCount(records_), 3);
  EXPECT_TRUE(TryRecordsAtEnd(records_));
  // Reading back what was just written sees it.
  TrySeekRecord(records_, 2);
  char back[102];
  TryReadRecord(records_, back);
  EXPECT_EQ(std::memcmp(back, record, 102), 0);
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("w.dat"), std::string(204, 'w') + std::string(102, 'n'));
}

TEST_F(LayerTest, ManyRecordsRoundTripThroughTheWindow) {
  // 2000 records of 102 bytes make 204000 bytes. Neighbouring records carry different letters and
  // both the first and last byte are compared, so a read that is off by even one byte shows up.
  TryCreateRecords(records_, "m.dat", 102);
  char record[102];
  for (int i = 0; i < 2000; ++i) {
    std::memset(record, 'a' + i % 26, sizeof record);
    TryWriteRecord(records_, record);
  }
  TrySeekRecord(records_, 0);
  // Mismatches are counted and checked once, so a fault gives one failure instead of thousands.
  int bad = 0;
  for (int i = 0; i < 2000; ++i) {
    TryReadRecord(records_, record);
    if (record[0] != char('a' + i % 26) || record[101] != char('a' + i % 26)) ++bad;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(TryRecordsAtEnd(records_));
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("m.dat").size(), 2000u * 102);
}

// ---------------------------------------------------------------------------
// The read-only attribute, from the mode bits, also for root.

TEST_F(LayerTest, ReadOnlyFileRefusesWritingButNotReading) {
  // Four ways of changing the file are tried in turn and each must leave it whole, which the last
  // line checks. A create that truncated first and refused later would fail there.
  Put("ro.dat", std::string(102, 'x'));
  ASSERT_EQ(chmod((drive_.work() + "/ro.dat").c_str(), 0444), 0);
  TryOpenRecords(records_, "ro.dat", 102);
  EXPECT_EQ(TakeIoError(), 5);
  TryAppendText(file_, "ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  TryCreateText(file_, "ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  // The host itself decides on an unlink by the rights of the directory, not of the file, so this
  // refusal has to come from the layer.
  TryEraseFile("ro.dat");
  EXPECT_EQ(TakeIoError(), 5);
  TryOpenRead(file_, "ro.dat");
  EXPECT_EQ(TakeIoError(), 0);
  TryCloseText(file_);
  EXPECT_TRUE(FileExists("ro.dat"));  // readable counts as present
  EXPECT_EQ(Get("ro.dat"), std::string(102, 'x'));
}

TEST_F(LayerTest, DirectoriesAreRefusedAndNeverExist) {
  ASSERT_EQ(mkdir((drive_.work() + "/adir").c_str(), 0755), 0);
  // The host lets a directory be opened for reading, so the layer has to find out what it opened
  // and raise 5 itself.
  TryOpenRead(file_, "adir");
  EXPECT_EQ(TakeIoError(), 5);
  TryCreateText(file_, "adir");
  EXPECT_EQ(TakeIoError(), 5);
  TryEraseFile("adir");
  EXPECT_EQ(TakeIoError(), 5);
  EXPECT_FALSE(FileExists("adir"));
  EXPECT_FALSE(FileExists(""));
}

// ---------------------------------------------------------------------------
// Names: the drive, case-blind components, erase and rename.

TEST_F(LayerTest, StoreNamesAreMatchedCaseBlind) {
  // The upper-case tree has to go first: an exact spelling wins over a case-blind match, so with
  // /FBB in place the lower-case file would not be found.
  drive_.Remove("/FBB");
  drive_.Write("/fbb/korvun/callsign.not", "N0BAD\r\n");
  TryOpenRead(file_, "\\FBB\\KORVUN\\CallSign.NOT");
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryReadLine(file_, 255).view(), "N0BAD");
  TryCloseText(file_);
  // A new file without a match gets the name as spelled.
  TryCreateText(file_, "\\FBB\\KORVUN\\NEWS.TX1");
  TryCloseText(file_);
  // The directories that exist are matched and kept in lower case; only the last component, which
  // has no match, is spelled as asked.
  EXPECT_TRUE(drive_.Exists("/fbb/korvun/NEWS.TX1"));
  EXPECT_EQ(TakeIoError(), 0);
}

// With several files that differ only in case, the choice must not depend on the order in which
// the host lists the directory. Capitals sort before small letters, which decides between the
// three. A name without a leading backslash stays relative and gets no drive root.
TEST_F(LayerTest, ExactSpellingWinsThenByteOrder) {
  Put("news.dt1", "lower");
  Put("NEWS.dt1", "mixed");
  Put("News.Dt1", "title");
  EXPECT_EQ(HostPathFor("NEWS.dt1"), "NEWS.dt1");
  // Byte order: "NEWS.dt1" < "News.Dt1" < "news.dt1".
  EXPECT_EQ(HostPathFor("NeWs.DT1"), "NEWS.dt1");
}

TEST_F(LayerTest, DriveRootComesFromNewsDrive) {
  EXPECT_EQ(HostPathFor("\\FBB\\KORVUN\\X"), drive_.root() + "/FBB/KORVUN/X");
  setenv("NEWS_DRIVE", "", 1);
  EXPECT_EQ(HostPathFor("\\etc\\x"), "/etc/x");
  setenv("NEWS_DRIVE", drive_.root().c_str(), 1);
}

// Each run makes one call and leaves its error pending for the loop to take.
struct NameErrorCase {
  const char* name;
  std::function<void()> run;
  uint16_t error;
};

// A missing file gives 2 and a missing directory on the way to it gives 3, whichever operation
// meets it. The replace that fails on its target directory must leave its source in place, so
// a.txt is read again at the end.
TEST_F(LayerTest, EraseAndRenameErrors) {
  Put("a.txt", "a");
  Put("b.txt", "b");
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
    EXPECT_EQ(TakeIoError(), c.error) << c.name;
  }
  EXPECT_EQ(Get("a.txt"), "a");
  EXPECT_EQ(Get("b.txt"), "b");
}

TEST_F(LayerTest, RenameMovesIntoAnotherDirectoryOfTheDrive) {
  Put("t.$$$", "moved");
  TryReplaceFile("t.$$$", "\\FBB\\KORVUN\\NEWS.TX1");
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(drive_.Read("NEWS.TX1"), "moved");
  EXPECT_FALSE(drive_.Exists("work/t.$$$"));
}

// ---------------------------------------------------------------------------
// Host errors, each mapped to its number through the seam.

struct HostErrorCase {
  const char* name;
  HostCall call;
  int error;
  // What TakeIoError must return once the host call has failed with the error above.
  uint16_t number;
};

class HostErrorTest : public LayerTest, public ::testing::WithParamInterface<HostErrorCase> {};

// The files are made before the fault goes in, so the first call of the chosen kind belongs to the
// operation under test. Errors are not looked at on the way: the first one stays pending through
// the later calls and is read once at the end.
TEST_P(HostErrorTest, MapsToTheDosNumber) {
  const HostErrorCase& c = GetParam();
  Put("in.txt", "some text\r\n");
  Put("other.txt", "x");
  FaultPlan plan;
  plan.call = c.call;
  plan.nth = 1;
  plan.error = c.error;
  InstallFault(plan);
  switch (c.call) {
    case HostCall::kOpen:
      TryOpenRead(file_, "in.txt");
      break;
    case HostCall::kRead:
      TryOpenRead(file_, "in.txt");
      ReadChar(file_);
      break;
    case HostCall::kWrite:
      TryCreateText(file_, "out.txt");
      TryWriteText(file_, "abc");
      TryCloseText(file_);
      break;
    case HostCall::kPwrite:
      TryCreateRecords(records_, "out.dat", 102);
      // The temporary string lives until the end of the full expression, so its bytes are valid
      // throughout the write.
      TryWriteRecord(records_, std::string(102, 'z').data());
      TryCloseRecords(records_);
      break;
    case HostCall::kRename:
      TryReplaceFile("other.txt", "moved.txt");
      break;
    case HostCall::kUnlink:
      TryEraseFile("other.txt");
      break;
    default:
      FAIL() << "no case";
  }
  // The real calls come back before the clean-up, so closing does not run into the fault again.
  host = real_host;
  EXPECT_EQ(TakeIoError(), c.number) << c.name;
  // Some cases leave the shared file open and others never opened it, where a close would raise
  // 103. The error raised by the clean-up itself, if there is one, is dropped below.
  if (TextOpen(file_)) TryCloseText(file_);
  if (RecordsOpen(records_)) TryCloseRecords(records_);
  TakeIoError();
}

// The same host error can get different numbers: EIO is 161 from a read and 160 from a write.
// ENOSPC, EDQUOT and EFBIG all mean there is no room and share 101, for text and record writes
// alike. E2BIG stands for errors without a number of their own, which end up as 162.
INSTANTIATE_TEST_SUITE_P(
    Errors, HostErrorTest,
    ::testing::Values(HostErrorCase{"OpenEnoent", HostCall::kOpen, ENOENT, 2},
                      HostErrorCase{"OpenEnotdir", HostCall::kOpen, ENOTDIR, 3},
                      HostErrorCase{"OpenEmfile", HostCall::kOpen, EMFILE, 4},
                      HostErrorCase{"OpenEnfile", HostCall::kOpen, ENFILE, 4},
                      HostErrorCase{"OpenEacces", HostCall::kOpen, EACCES, 5},
                      HostErrorCase{"OpenEnxio", HostCall::kOpen, ENXIO, 152},
                      HostErrorCase{"OpenEnodev", HostCall::kOpen, ENODEV, 152},
                      HostErrorCase{"OpenEnomedium", HostCall::kOpen, ENOMEDIUM, 152},
                      HostErrorCase{"OpenOther", HostCall::kOpen, E2BIG, 162},
                      HostErrorCase{"ReadEio", HostCall::kRead, EIO, 161},
                      HostErrorCase{"WriteEio", HostCall::kWrite, EIO, 160},
                      HostErrorCase{"WriteEnospc", HostCall::kWrite, ENOSPC, 101},
                      HostErrorCase{"WriteEdquot", HostCall::kWrite, EDQUOT, 101},
                      HostErrorCase{"WriteEfbig", HostCall::kWrite, EFBIG, 101},
                      HostErrorCase{"WriteErofs", HostCall::kWrite, EROFS, 150},
                      HostErrorCase{"RecordEnospc", HostCall::kPwrite, ENOSPC, 101},
                      HostErrorCase{"RenameExdev", HostCall::kRename, EXDEV, 17},
                      HostErrorCase{"RenameErofs", HostCall::kRename, EROFS, 150},
                      HostErrorCase{"UnlinkEacces", HostCall::kUnlink, EACCES, 5},
                      HostErrorCase{"UnlinkEperm", HostCall::kUnlink, EPERM, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The host reports a short write as a success with a smaller count, so the layer has to compare
// the count with what it asked for. Otherwise the end of the text would be lost without an error.
TEST_F(LayerTest, ShortWriteIsADiskWriteError) {
  FaultPlan plan;
  plan.call = HostCall::kWrite;
  plan.short_write = true;
  plan.from_then_on = true;
  plan.error = ENOSPC;
  InstallFault(plan);
  TryCreateText(file_, "short.txt");
  TryWriteText(file_, "abcdef");
  TryCloseText(file_);
  host = real_host;
  EXPECT_EQ(TakeIoError(), 101);
}

// ---------------------------------------------------------------------------
// Numbers and ShortStrings.

struct NumberCase {
  std::string text;
  int32_t value;
  // Counts from 1 and names the character that stopped the conversion; 0 means the text was a
  // number. On failure the value is 0.
  uint16_t position;
};

// Leading blanks are skipped, but trailing ones and tabs are not. Text that ends too early is
// reported one past its end, as with "$" at 2. Too large a number stops at the digit that leaves
// 32 bits: the tenth of "99999999999". "2147483648" still fits in 32 bits but not in a signed
// value, so it is refused only after its last digit, at 11. Hex digits give the bit pattern, so
// "$FFFFFFFF" is -1.
TEST(Conversions, ToNumberTable) {
  const NumberCase cases[] = {
      {"42", 42, 0},          {" 42", 42, 0},         {"42 ", 0, 3},
      {"", 0, 1},             {"+7", 7, 0},           {"-7", -7, 0},
      {"$1F", 31, 0},         {"$1f", 31, 0},         {"$", 0, 2},
      {"12a", 0, 3},          {"2147483647", 2147483647, 0},
      {"2147483648", 0, 11},  {"-2147483648", INT32_MIN, 0},
      {"70000", 70000, 0},    {"300", 300, 0},        {"$FFFFFFFF", -1, 0},
      {"$100000000", 0, 10},  {"-$10", -16, 0},       {"+", 0, 2},
      {"-", 0, 2},            {"\t5", 0, 1},          {"99999999999", 0, 10},
      {"-0", 0, 0},           {"   ", 0, 4},          {"1 2", 0, 2},
  };
  for (const NumberCase& c : cases) {
    Conversion got = ToNumberAt(c.text);
    EXPECT_EQ(got.value, c.value) << "'" << c.text << "'";
    EXPECT_EQ(got.error_position, c.position) << "'" << c.text << "'";
  }
  // The conversion works in 32 bits and the caller cuts the result down: 70000 - 65536 is 4464,
  // and 300 - 256 is 44.
  EXPECT_EQ(int16_t(ToNumber("70000")), 4464);
  EXPECT_EQ(uint8_t(ToNumber("300")), 44);
}

TEST(Conversions, ToTextAndWriteNumberForms) {
  EXPECT_EQ(ToText(0).view(), "0");
  EXPECT_EQ(ToText(-5).view(), "-5");
  EXPECT_EQ(ToText(123).view(), "123");
  // The smallest value has no positive counterpart in 32 bits, so a conversion that just negates
  // the number would get this one wrong.
  EXPECT_EQ(ToText(INT32_MIN).view(), "-2147483648");
}

// Positions count from 1. A start of 0 is taken as 1 with the count unchanged, a count past the
// end is clipped, and a negative one gives nothing. FindText returns the first match, so "CD" is
// found at 3 and not at 5, and 0 means not found.
TEST(Strings, CopyTextFindTextUpper) {
  EXPECT_EQ(CopyText("ABCDEF", 0, 2).view(), "AB");
  EXPECT_EQ(CopyText("ABCDEF", 5, 10).view(), "EF");
  EXPECT_EQ(CopyText("ABCDEF", 6, 1).view(), "F");
  EXPECT_EQ(CopyText("ABCDEF", 7, 1).view(), "");
  EXPECT_EQ(CopyText("ABCDEF", 2, -1).view(), "");
  EXPECT_EQ(FindText("CD", "ABCDCD"), 3);
  EXPECT_EQ(FindText("", "ABC"), 0);
  EXPECT_EQ(FindText("A", ""), 0);
  EXPECT_EQ(FindText("ABCD", "ABC"), 0);
  EXPECT_EQ(UpperCase("abc9").view(), "ABC9");
  EXPECT_EQ(UpperCase("\x82").view(), "\x82");  // code page 437 e-acute stays
  EXPECT_EQ(UpperCase("").view(), "");
}

TEST(Strings, ShortStringsAreCutAndJoinedAt255) {
  ShortString<6> author("abcdefgh");
  EXPECT_EQ(author.view(), "abcdef");
  String a(std::string(200, 'a'));
  // 200 and 100 letters would make 300; the join keeps the first 255, so 55 of the second part
  // remain.
  String joined = a + std::string(100, 'b');
  EXPECT_EQ(joined.size(), 255);
  EXPECT_EQ(joined.view(), std::string(200, 'a') + std::string(55, 'b'));
  // Equality includes the length.
  EXPECT_FALSE(ShortString<6>("AB") == ShortString<6>("AB "));
  // A damaged length byte (read from a file) never reaches past the room.
  ShortString<6> damaged("ABCDEF");
  damaged.length = 200;
  EXPECT_EQ(damaged.view(), "ABCDEF");
  damaged.Append("XYZ");
  EXPECT_EQ(damaged.view(), "ABCDEF");
  // Appending in place is bound to the room of 6, but the sum is a longer string and has space for
  // one more character.
  EXPECT_EQ((damaged + "!").view(), "ABCDEF!");
}

TEST(Store, TodayStampIsSixDigitsAndRecordsCarryZeroFiller) {
  ShortString<6> stamp = TodayStamp();
  ASSERT_EQ(stamp.size(), 6);
  for (char c : stamp.view()) EXPECT_TRUE(c >= '0' && c <= '9');
  ArticleRecord record;
  record.author = "N0CALL";
  record.title = "abc";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  // Byte 14 is the length of the title, and "abc" fills the next three. Byte 18 is therefore the
  // first unused one and must be 0, so that a record written to a file carries no leftover memory.
  EXPECT_EQ(bytes[14], 3);
  EXPECT_EQ(bytes[14 + 4], 0);
  EXPECT_EQ(SeparatorLine(record).view(), "-[@] N0CALL  abc");
}

// TodayStamp through a faked clock: year 1996 and 2024 both give YYMMDD.
TEST(Store, TodayStampFromTheSystemDate) {
  struct Day {
    int year, month, day;
    const char* stamp;
  };
  // The host calls are plain function pointers, so the lambdas cannot capture anything; the faked
  // time and date have to be static for them to reach.
  static time_t fake_now = 1000;
  for (const Day& d : {Day{1996, 1, 5, "960105"}, Day{2024, 3, 5, "240305"},
                       Day{2000, 12, 31, "001231"}}) {
    static struct tm fake;
    fake = {};
    // Another second each time: the calendar is worked out once a second.
    ++fake_now;
    host.time = [](time_t* out) {
      if (out != nullptr) *out = fake_now;
      return fake_now;
    };
    // struct tm counts years from 1900 and months from 0: March 2024 is year 124 and month 2. The
    // stamp keeps two digits of the year, so 2000, which is 100 here, has to come out as 00.
    fake.tm_year = d.year - 1900;
    fake.tm_mon = d.month - 1;
    fake.tm_mday = d.day;
    host.localtime_r = [](const time_t*, struct tm* out) {
      *out = fake;
      return out;
    };
    EXPECT_EQ(TodayStamp().view(), d.stamp);
    // No fixture puts the host back for this test, so each round does it itself.
    host = real_host;
  }
}

// ---------------------------------------------------------------------------
// Whole programs: words, numbers from standard input, the fatal stop, the
// pause and the interrupt, each run in a child through a small entry.

int WordsEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayNumber(ArgCount());
  // Goes one past the last word on purpose: asking for a word that is not there gives an empty
  // one, shown as [].
  for (int k = 1; k <= ArgCount() + 1; ++k) Say("[" + Arg(k) + "]");
  StopProgram(0);
}

// The arguments are joined and cut again at blanks and tabs, whatever the shell made of them. One
// argument "  kill   3 " becomes two words, and quotes do not hold words together, so "a b" in
// quotes becomes two that each keep one quote mark.
TEST(Programs, CommandLineIsCutIntoDosWords) {
  Drive drive;
  RunResult r = RunEntry(WordsEntry, {"  kill   3 "}, drive);
  EXPECT_EQ(r.out, "2[kill][3][]");
  r = RunEntry(WordsEntry, {"k\t2", "\"a b\""}, drive);
  EXPECT_EQ(r.out, "4[k][2][\"a][b\"][]");
  EXPECT_EQ(r.status, 0);
}

int NumberEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  int16_t n = int16_t(TryReadNumber());
  // Drops the rest of the first line, so the second number is looked for on the next one: "3 rest
  // of line" and then 9 gives 3|9.
  TrySkipLine(StandardInput());
  FatalIoCheck();
  SayNumber(n);
  Say("|");
  SayNumber(int16_t(TryReadNumber()));
  StopProgram(0);
}

TEST(Programs, ReadNumberFromStandardInput) {
  struct Case {
    std::string input;
    std::string out;
    int status;
  };
  // On standard input an LF alone ends a line, unlike in a text file. Empty lines before a number
  // are skipped, and the end of input or a 26 gives 0 without an error. 65537 comes out as 1
  // because the entry cuts the number to 16 bits.
  const Case cases[] = {
      {"  12  \r\n", "12|0", 0},
      {"\r\n\n5\n7\n", "5|7", 0},
      {"", "0|0", 0},
      {"65537\n", "1|0", 0},
      {"-1\n", "-1|0", 0},
      {"3 rest of line\n9\n", "3|9", 0},
      {"$10\n", "16|0", 0},
      {"\x1A" "5\n", "0|0", 0},
  };
  Drive drive;
  for (const Case& c : cases) {
    RunOptions options;
    options.input = c.input;
    RunResult r = RunEntry(NumberEntry, {}, drive, options);
    EXPECT_EQ(r.out, c.out) << Hex(c.input);
    EXPECT_EQ(r.status, c.status) << Hex(c.input);
  }
}

TEST(Programs, TextThatIsNoNumberStopsWith106) {
  Drive drive;
  RunOptions options;
  options.input = "12x\n";
  RunResult r = RunEntry(NumberEntry, {}, drive, options);
  EXPECT_EQ(r.status, 106);
  EXPECT_TRUE(r.out.rfind("Runtime error 106 at ", 0) == 0) << r.out;
  ASSERT_EQ(r.out.size(), std::string("Runtime error 106 at XXXX:XXXX.\r\n").size());
  EXPECT_EQ(r.out.substr(r.out.size() - 3), ".\r\n");
  // The fixed text before the location is 21 characters long, so its digits are at 21 to 24 and 26
  // to 29, with the colon at 25 between them. They must be hex digits in capitals.
  for (int i : {21, 22, 23, 24, 26, 27, 28, 29})
    EXPECT_TRUE(isxdigit(static_cast<unsigned char>(r.out[size_t(i)])) &&
                !islower(static_cast<unsigned char>(r.out[size_t(i)])))
        << r.out;
}

int FatalEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayLine("before");
  static TextFile missing;
  TryOpenRead(missing, "no-such-file");
  // Ends the run with the number of the pending error as its status, so "never" must not appear in
  // the output.
  FatalIoCheck();
  SayLine("never");
  StopProgram(0);
}

TEST(Programs, FatalStopWritesOutThenTheLineAndTheNumber) {
  Drive drive;
  RunResult first = RunEntry(FatalEntry, {}, drive);
  EXPECT_EQ(first.status, 2);
  // "before" with its line end is 8 characters and "Runtime error " is 14, which makes 22. The
  // pending output has to come out ahead of the error line.
  ASSERT_EQ(first.out.substr(0, 22), "before\r\nRuntime error ");
  EXPECT_EQ(first.out.substr(22, 6), "002 at");
  // The same place always gives the same location.
  RunResult second = RunEntry(FatalEntry, {}, drive);
  EXPECT_EQ(second.out, first.out);
}

int PauseEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  Say("A");
  TryPauseScreen();
  FatalIoCheck();
  Say("B");
  StopProgram(0);
}

TEST(Programs, PauseTakesOneByteOrGoesOnAtTheEndOfInput) {
  Drive drive;
  RunOptions typed;
  typed.input = "xy";
  // The prompt appears only when there is input to wait for; at the end of input, as in the two
  // runs below, the pause leaves no trace in the output.
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, typed).out, "APress any key to continue . . .\r\nB");
  RunOptions null_input;
  null_input.input_is_null = true;
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, null_input).out, "AB");
  RunOptions closed;  // an empty pipe that is closed at once
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, closed).out, "AB");
}

TEST(Programs, ClearScreenWritesNothingWhenOutputIsNotATerminal) {
  Drive drive;
  RunResult r = RunEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        ClearScreen();
        Say("x");
        StopProgram(0);
      },
      {}, drive);
  EXPECT_EQ(r.out, "x");
}

// The interrupt takes effect at the next console operation, never inside a
// file operation, and standard output is written out.
int InterruptEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  Say("first");
  // The signal is delivered before raise returns, yet the file below is still written in full. The
  // run ends at Say("second"), and "first" must not be lost with it.
  raise(SIGTERM);
  static TextFile out;
  TryCreateText(out, "after-signal.txt");
  TryWriteText(out, "complete");
  TryCloseText(out);
  FatalIoCheck();
  Say("second");
  StopProgram(0);
}

TEST(Programs, InterruptEndsWith255AtTheNextConsoleOperation) {
  Drive drive;
  RunResult r = RunEntry(InterruptEntry, {}, drive);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "first");
  EXPECT_EQ(drive.Read("work/after-signal.txt"), "complete");
}

TEST(Programs, InterruptWhileWaitingForInputEnds255) {
  Drive drive;
  RunOptions waiting;
  // Keeps standard input open without sending anything, so the read really waits instead of seeing
  // the end of input. The time limit ends the run if the interrupt does not.
  waiting.hold_input_open = true;
  waiting.timeout_seconds = 10;
  RunResult r = RunEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        SayLine("prompt");
        if (fork() == 0) {  // a second process interrupts the wait
          // Gives the parent time to reach the read, so that the signal meets it while it is
          // waiting.
          usleep(200 * 1000);
          kill(getppid(), SIGINT);
          // _exit skips the exit handlers, so the second process cannot write out a copy of output
          // it inherited from the parent.
          _exit(0);
        }
        TryReadNumber();
        SayLine("never");
        StopProgram(0);
      },
      {}, drive, waiting);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "prompt\r\n");
}

TEST(Programs, BrokenPipeOnStandardOutputIs160) {
  Drive drive;
  RunResult r = RunEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        Say("text");
        StopProgram(0);
      },
      {}, drive, {}, [] {
        // Only standard output fails; writes to other files go through. The replacement is made in
        // the child that runs the entry, so the test's own host needs no resetting.
        host.write = [](int fd, const void* buf, size_t n) -> ssize_t {
          if (fd == 1) {
            errno = EPIPE;
            return -1;
          }
          return real_host.write(fd, buf, n);
        };
      });
  // The program asked to stop with 0, but output that could not be written turns that into 160.
  EXPECT_EQ(r.status, 160);
}

}  // namespace
