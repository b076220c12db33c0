// Text files where their edges are sharp: end-of-file and the byte 26,
// lines, the append repair, closed files and the wrong direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/layer_fixture.h"
#include "tests/support/expected.h"

namespace {

using layer_test::LayerTest;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// End of file and the byte 26.

TEST_F(LayerTest, EmptyFileIsAtEndAndGives26ForEver) {
  Put("e.txt", "");
  TryOpenRead(file_, "e.txt");
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_TRUE(TryAtLineEnd(file_));
  // At the end each reading gives 26 again and raises nothing, as the last check of this test
  // confirms.
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_EQ(TryReadLine(file_, 255).view(), "");
  TrySkipLine(file_);
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
}

// TryAtEnd looks at the next byte without taking it and counts a 26 as the end. ReadChar takes the
// 26 like any other byte, after which the file is no longer at its end and C follows.
TEST_F(LayerTest, A26InsideTheFileStopsTestsButNotReadChar) {
  // The literal is split because C and D are hexadecimal digits and would otherwise join the
  // escape.
  Put("a.txt", std::string("AB\x1A" "CD"));
  TryOpenRead(file_, "a.txt");
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'A');
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'B');
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_FALSE(TryAtEnd(file_));
  EXPECT_EQ(ReadChar(file_), 'C');
  EXPECT_EQ(ReadChar(file_), 'D');
  // This 26 is not in the file; it stands for the real end, so the test after it stays true.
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
  // The most characters one TryReadLine may return; TrySkipLine then drops the rest of the line.
  int max;
  std::vector<std::string> lines;  // what ReadLine + SkipLine give until AtEnd
};

class LineTest : public LayerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, ReadLineThenSkipLine) {
  const LineCase& c = GetParam();
  Put("l.txt", c.bytes);
  TryOpenRead(file_, "l.txt");
  std::vector<std::string> got;
  // The body runs before the first test for the end, so an empty file would give one empty line.
  // The limit of 20 stops the loop should the reading place fail to move on.
  do {
    got.emplace_back(TryReadLine(file_, c.max).view());
    TrySkipLine(file_);
  } while (!TryAtEnd(file_) && got.size() < 20);
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(got, c.lines);
}

// CR ends a line and an LF directly behind it goes with it, while an LF alone is an ordinary
// character. So "abc\r\r\nx" gives "abc", an empty line and "x", but "a\nb\nc\n" is one line. Of
// the 100 x's 80 are kept, and the skip drops the other 20 with the line end, so "next" is read
// whole.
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

TEST_F(LayerTest, AtLineEndSeesCrAnd26ButNotLf) {
  Put("t.txt", std::string("\n\r\x1A", 3));
  TryOpenRead(file_, "t.txt");
  // The three bytes are LF, CR and 26, and each ReadChar below moves one further. The last test
  // stands at the real end, which counts as a line end too.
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
  // With one byte less than a block, the CR is the last byte of the first block and the LF the
  // first of the second. A skip that did not look across the boundary would leave the LF at the
  // head of the next line.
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

// The position must be below the size, since it indexes the string directly.
std::string With26At(size_t size, size_t at) {
  std::string bytes(size, 'a');
  bytes[at] = '\x1A';
  return bytes;
}

// In 300 bytes the last 128 begin at 172. A 26 at 100 lies before them and stays; one at 250 lies
// within, and the file is cut there to 250 bytes. The cut takes what follows the 26 as well: "cd"
// goes along with it.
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

TEST_F(LayerTest, AppendToMissingFileRaises2) {
  TryAppendText(file_, "missing.txt");
  // Appending does not create a missing file; it raises 2 and leaves the variable closed.
  EXPECT_EQ(TakeIoError(), 2);
  EXPECT_FALSE(TextOpen(file_));
}

TEST_F(LayerTest, WriteOffsetFollowsTheRepair) {
  Put("o.txt", "abc\x1A");
  TryAppendText(file_, "o.txt");
  // The file has 4 bytes, but the 26 is cut at opening, so writing starts at 3. The two characters
  // of "de" then move it to 5, before the file is closed.
  EXPECT_EQ(TextWriteOffset(file_), 3);
  TryWriteText(file_, "de");
  EXPECT_EQ(TextWriteOffset(file_), 5);
  TryCloseText(file_);
}

// ---------------------------------------------------------------------------
// Errors on closed files and of the wrong direction.

TEST_F(LayerTest, WrongDirectionAndClosedFiles) {
  static TextFile closed;
  EXPECT_EQ(ReadChar(closed), 26);
  // TakeIoError hands the error over and clears it. Each step here needs that, because an error
  // still pending would make the next operation do nothing.
  EXPECT_EQ(TakeIoError(), 104);
  // A closed text file reports its end, so a loop that reads until the end stops. A closed record
  // file below answers false instead, so such a loop over records has to look at the error.
  EXPECT_TRUE(TryAtEnd(closed));
  EXPECT_EQ(TakeIoError(), 104);
  WriteChar(closed, 'x');
  EXPECT_EQ(TakeIoError(), 105);
  TryCloseText(closed);
  EXPECT_EQ(TakeIoError(), 103);
  static RecordFile none;
  EXPECT_EQ(TryRecordCount(none), 0);
  EXPECT_EQ(TakeIoError(), 103);
  EXPECT_FALSE(TryRecordsAtEnd(none));
  EXPECT_EQ(TakeIoError(), 103);
}

TEST_F(LayerTest, PendingErrorMakesTextOperationsDoNothing) {
  Put("p.txt", "abc");
  TryOpenRead(file_, "p.txt");
  // Raised by hand on a sound file, to show that any pending error holds operations back, not just
  // one of this file's own.
  RaiseIoError(kInvalidNumericFormat);
  EXPECT_EQ(ReadChar(file_), 26);
  EXPECT_TRUE(TryAtEnd(file_));
  EXPECT_EQ(TakeIoError(), 106);
  // The blocked ReadChar gave 26 without moving the reading place, so "a" is still next once the
  // error is taken.
  EXPECT_EQ(ReadChar(file_), 'a');
  TryCloseText(file_);
}

// ---------------------------------------------------------------------------
// A rewind, and a second reading on the same open.

int reads_made = 0;
ssize_t CountingRead(int fd, void* bytes, size_t count) {
  ++reads_made;
  return real_host.read(fd, bytes, count);
}

// Every line of the file from the reading place on, joined by "|".
std::string LinesOf(TextFile& file) {
  std::string lines;
  // An error left pending also ends this loop, because TryAtEnd then answers true.
  while (!TryAtEnd(file)) {
    lines += std::string(TryReadLine(file, 255).view()) + "|";
    TrySkipLine(file);
  }
  return lines;
}

TEST_F(LayerTest, ARewindOfAFileHeldWholeReadsNothingAgain) {
  Put("n.txt", "one\r\ntwo\r\nthree\r\n");
  reads_made = 0;
  host.read = CountingRead;
  OpenRead(file_, "n.txt");
  EXPECT_EQ(LinesOf(file_), "one|two|three|");
  const int first = reads_made;
  RewindText(file_);
  EXPECT_EQ(LinesOf(file_), "one|two|three|");
  // The count has not risen, so the second pass came wholly from the bytes already held.
  EXPECT_EQ(reads_made, first);
  // The reading goes on in another file on the same open, from the start.
  static TextFile second;
  // file_ stands at its end here, yet second reads from the first line, so the takeover goes back
  // to the start by itself. The open file passes to second, which is why only second is closed.
  TakeOverText(second, file_);
  EXPECT_FALSE(TextOpen(file_));
  EXPECT_EQ(LinesOf(second), "one|two|three|");
  EXPECT_EQ(reads_made, first);
  CloseText(second);
  EXPECT_EQ(TakeIoError(), 0);
}

TEST_F(LayerTest, ARewindOfALongerFileReadsItAgainFromItsStart) {
  std::string text;
  // The text fills at least three blocks, too much to be held at once, and the numbered lines make
  // a repeated or missing block show in the comparison.
  for (int i = 0; text.size() < 3 * kTextBlock; ++i) text += "line " + std::to_string(i) + "\r\n";
  Put("long.txt", text);
  OpenRead(file_, "long.txt");
  const std::string all = LinesOf(file_);
  RewindText(file_);
  EXPECT_EQ(LinesOf(file_), all);
  // Here the takeover follows a rewind with nothing read in between; in the test above it found
  // the file at its end.
  RewindText(file_);
  static TextFile second;
  TakeOverText(second, file_);
  EXPECT_EQ(LinesOf(second), all);
  CloseText(second);
  EXPECT_EQ(TakeIoError(), 0);
}

// An append opened first and begun later ends as one opened and begun at
// once; a file that does not open so for writing leaves nothing open and
// nothing raised.
TEST_F(LayerTest, AnAppendBegunLaterWritesAsAnAppendAtOnce) {
  for (bool later : {false, true}) {
    Put("t.txt", std::string("old text\r\n\x1A"));
    if (later) {
      ASSERT_TRUE(TryOpenRegularForAppend(file_, "t.txt"));
      // 8 characters, CR LF and the 26 make 11 bytes. The size is the one before the repair, which
      // waits for BeginAppend; afterwards the write offset is 10.
      EXPECT_EQ(SizeAtOpen(file_), 11);
      EXPECT_EQ(Get("t.txt"), std::string("old text\r\n\x1A"));  // nothing cut yet
      BeginAppend(file_);
    } else {
      AppendText(file_, "t.txt");
    }
    EXPECT_EQ(TextWriteOffset(file_), 10);
    WriteText(file_, "new\r\n");
    CloseText(file_);
    EXPECT_EQ(Get("t.txt"), "old text\r\nnew\r\n") << later;
  }
  Put("r.txt", "read only");
  ASSERT_EQ(chmod((drive_.work() + "/r.txt").c_str(), 0444), 0);
  // Both refusals are told by the return value alone. AppendText's Try form raises 2 for a missing
  // file, but here the last check finds no error pending.
  EXPECT_FALSE(TryOpenRegularForAppend(file_, "r.txt"));
  EXPECT_FALSE(TryOpenRegularForAppend(file_, "missing.txt"));
  EXPECT_FALSE(TextOpen(file_));
  EXPECT_EQ(TakeIoError(), 0);
}

}  // namespace
