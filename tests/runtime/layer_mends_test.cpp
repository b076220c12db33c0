// The layer's rules where a mutation run or a review found them unguarded:
// the window in which an append looks for a trailing 26, the lines of a
// text read with LF line ends, and the read-only attribute for a run that
// is not root.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/io.h"
#include "store/store.h"
#include "tests/support/expected.h"
#include "tests/runtime/layer_fixture.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

// The layer's fixture, under the name of these tests.
class LayerMendsTest : public layer_test::LayerTest {};

// ---------------------------------------------------------------------------
// An append removes the first 26 among the text's last 128 bytes, with all
// that follows it; a 26 further back stays.

struct WindowCase {
  const char* name;
  size_t size;               // bytes of 'a'
  std::vector<size_t> eofs;  // where 26s stand among them
  size_t kept;               // bytes kept in front of the appended "NEW"
};

class AppendWindow : public LayerMendsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AppendWindow, CutsAtTheFirst26OfTheLast128Bytes) {
  const WindowCase& c = GetParam();
  std::string before(c.size, 'a');
  for (size_t at : c.eofs) before[at] = '\x1A';
  Put("x.txt", before);
  TryAppendText(file_, "x.txt");
  TryWriteText(file_, "NEW");
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Hex(Get("x.txt")), Hex(before.substr(0, c.kept) + "NEW"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendWindow,
    ::testing::Values(
        WindowCase{"A26HundredBytesFromTheEndCuts", 300, {200}, 200},
        WindowCase{"A26AtTheWindowsFirstByteCuts", 300, {172}, 172},
        WindowCase{"A26JustBeforeTheWindowStays", 300, {171}, 300},
        WindowCase{"TheFirst26OfTheWindowCuts", 300, {180, 290}, 180},
        WindowCase{"A26BeforeTheWindowTakesNoPart", 300, {100, 250}, 250},
        WindowCase{"InAShortTextTheFirst26Cuts", 40, {5, 30}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A text read with LF line ends: a lone LF ends a line as a CR does.

struct LfLineCase {
  const char* name;
  std::string bytes;
  int max;
  std::vector<std::string> lines;  // what ReadLine + SkipLine give until AtEnd
};

class LfLines : public LayerMendsTest, public ::testing::WithParamInterface<LfLineCase> {};

TEST_P(LfLines, EndAtALoneLfToo) {
  const LfLineCase& c = GetParam();
  Put("l.txt", c.bytes);
  TryOpenRead(file_, "l.txt", LineEnds::kCROrLF);
  std::vector<std::string> got;
  do {
    got.emplace_back(TryReadLine(file_, c.max).view());
    TrySkipLine(file_);
  } while (!TryAtEnd(file_) && got.size() < 20);
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(got, c.lines);

  // Opened again the plain way, the same file keeps the CR rule.
  TryOpenRead(file_, "l.txt");
  std::string first(TryReadLine(file_, c.max).view());
  TryCloseText(file_);
  const size_t cr = c.bytes.find_first_of(std::string("\r\x1A", 2));
  EXPECT_EQ(first, c.bytes.substr(0, std::min(cr, size_t(c.max))));
}

const std::string kNearBlock(kTextBlock - 1, 'q');

INSTANTIATE_TEST_SUITE_P(
    Cases, LfLines,
    ::testing::Values(
        LfLineCase{"LfOnly", "a\nb\nc\n", 255, {"a", "b", "c"}},
        LfLineCase{"Mixed", "a\r\nb\nc\rd", 255, {"a", "b", "c", "d"}},
        LfLineCase{"EmptyLines", "\n\nx\n", 255, {"", "", "x"}},
        LfLineCase{"CrLfIsOneLineEnd", "a\r\n\r\nb", 255, {"a", "", "b"}},
        LfLineCase{"LfCrIsTwo", "a\n\rb", 255, {"a", "", "b"}},
        LfLineCase{"LongLineCutAtTheMaximum", std::string(100, 'x') + "\nnext\n", 80,
                   {std::string(80, 'x'), "next"}},
        LfLineCase{"StopsAt26", "a\nb\x1A" "c\n", 255, {"a", "b"}},
        LfLineCase{"AcrossTheBlockEdge", kNearBlock + "\nz\n", 255, {std::string(255, 'q'), "z"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerMendsTest, AtLineEndSeesALoneLfOnlyWithLfLineEnds) {
  Put("t.txt", "a\nb");
  TryOpenRead(file_, "t.txt", LineEnds::kCROrLF);
  ReadChar(file_);
  EXPECT_TRUE(TryAtLineEnd(file_));
  TryCloseText(file_);
  TryOpenRead(file_, "t.txt");
  ReadChar(file_);
  EXPECT_FALSE(TryAtLineEnd(file_));
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
}

// Opening a file object that is still open would end its earlier use in
// silence (a loop over the same object nested in another); the test build
// stops the run there, with the sysop's line naming the file.
TEST_F(LayerMendsTest, OpeningAnOpenFileObjectAgainIsAFault) {
  Put("t.txt", "a\r\n");
  EXPECT_DEATH(
      {
        TryOpenRead(file_, "t.txt");
        TryOpenRead(file_, "t.txt");
      },
      "t.txt: opened again while still open");
  static RecordFile records;
  EXPECT_DEATH(
      {
        TryOpenRecords(records, "t.txt", 1);
        TryOpenRecords(records, "t.txt", 1);
      },
      "t.txt: opened again while still open");
}

// ---------------------------------------------------------------------------
// For a run that is not root, a file that its permission bits forbid it to
// write is read-only: checked, erased or opened for writing, it gives 5,
// also where the kernel would let the directory entry go.

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;

struct AttributeCase {
  const char* name;
  uid_t owner;
  gid_t group;
  mode_t mode;
  bool read_only;
};

class ReadOnlyForAUser : public LayerMendsTest,
                         public ::testing::WithParamInterface<AttributeCase> {};

// Runs `body` in a child as the unprivileged user; gives its exit status.
int AsUser(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0) _exit(250);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST_P(ReadOnlyForAUser, GivesError5ForEveryChange) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const AttributeCase& c = GetParam();
  const std::string work = drive_.work();
  ASSERT_EQ(chmod(work.substr(0, work.rfind('/')).c_str(), 0755), 0);
  ASSERT_EQ(chmod(work.c_str(), 0777), 0);
  Put("f.dat", std::string(102, 'x'));
  const std::string path = work + "/f.dat";
  ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  const int expected = c.read_only ? 5 : 0;

  // Each step reports through the exit status: 0 when it gave what the
  // attribute asks, the step's number otherwise.
  const int status = AsUser([expected] {
    TakeIoError();
    if (!FileExists("f.dat")) return 1;  // readable counts as present
    TryCheckNotReadOnly("f.dat");
    if (TakeIoError() != expected) return 2;
    TryOpenRecords(records_, "f.dat", 102);
    if (TakeIoError() != expected) return 3;
    if (RecordsOpen(records_)) TryCloseRecords(records_);
    TryEraseFile("f.dat");
    if (TakeIoError() != expected) return 4;
    if (FileExists("f.dat") != (expected != 0)) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0) << "step " << status << " failed";
  EXPECT_EQ(drive_.Exists("work/f.dat"), c.read_only);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyForAUser,
    ::testing::Values(
        AttributeCase{"AnotherUsersFile", 0, 0, 0644, true},
        AttributeCase{"OwnFile", kUser, kGroup, 0644, false},
        AttributeCase{"OwnFileWithoutTheOwnersBit", kUser, kGroup, 0466, true},
        AttributeCase{"GroupWritableForAMember", 0, kGroup, 0664, false},
        AttributeCase{"GroupWritableForAnother", 0, 0, 0664, true},
        AttributeCase{"WritableByOthers", 0, 0, 0646, false},
        AttributeCase{"OthersBitForAMemberOfTheGroup", 0, kGroup, 0646, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
