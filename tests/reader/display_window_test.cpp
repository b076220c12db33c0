// Long articles shown from long runs read into one room (the search, and the
// copy into a pipe) or from windows of a mapping of the newspaper's text
// (the copy into a file): the same bytes as when the text is read into the
// buffer, whether the host maps the windows or cannot, with the pauses and
// the search running across the runs' and the windows' edges; a text cut by
// another program while it is shown from a window ends the run with a line
// for the sysop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "reader/reader.h"
#include "tests/reader/page_walk.h"
#include "tests/reader/reader_fixture.h"

namespace {

using reader_test::Shown;

// Bodies of a few MiB in front of and around the windows' 2 MiB.
std::vector<Article> LongNewspaper() {
  std::mt19937 rng(20261222);
  return {
      {"N0ONE", "261219", "Short first", "261219", "one\r\n"},
      {"AB1CDE", "261220", "Over three MiB", "261220", page_walk::BoardBody(rng, 3300000) + "\r\n"},
      {"N0THR", "261221", "Over two MiB", "261221", page_walk::BoardBody(rng, 2700000) + "\r\n"},
      {"N0FOU", "261222", "Short last", "261222", "four\r\n"},
  };
}

void* NoMapping(void*, size_t, int, int, int, off_t) {
  errno = ENODEV;
  return MAP_FAILED;
}
off_t NoSeek(int, off_t, int) {
  errno = EINVAL;
  return -1;
}
// Tells standard error of every window mapped, so that the test sees them.
void* TellingMapping(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  void* window = real_host.mmap(at, length, protection, flags, fd, offset);
  if (window != MAP_FAILED) {
    ssize_t ignored = write(2, "window\n", 7);
    (void)ignored;
  }
  return window;
}
// Another program cuts the text as soon as a window of it is mapped.
void* CuttingMapping(void* at, size_t length, int protection, int flags, int fd, off_t offset) {
  void* window = real_host.mmap(at, length, protection, flags, fd, offset);
  // The reader opened it for reading only: cut through its name.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (window != MAP_FAILED && truncate(name.c_str(), 0) != 0) _exit(251);
  return window;
}

// Where standard output goes: the harness's pipe, or a file.
enum class Output { kPipe, kFile };
std::string output_file;

// `vestril R n` with nobody to answer the pauses; into a file, the output
// is read back from it.
RunResult ShowUnanswered(const Drive& drive, size_t n, void (*prepare)(),
                         Output output = Output::kPipe) {
  RunOptions quiet;
  quiet.input_is_null = true;
  output_file = output == Output::kFile ? drive.root() + "/shown" : std::string();
  RunResult r = RunEntry(VestrilMain, {"R", std::to_string(n)}, drive, quiet, [prepare] {
    if (!output_file.empty()) {
      const int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) != 1) _exit(250);
      close(fd);
    }
    prepare();
  });
  if (!output_file.empty()) r.out = ReadHostPath(output_file);
  return r;
}

// Standard error tells each window mapped (TellingMapping): how many.
size_t WindowsTold(const RunResult& r) {
  size_t windows = 0;
  for (size_t at = r.err.find("window\n"); at != std::string::npos; at = r.err.find("window\n", at + 1))
    ++windows;
  return windows;
}

struct WindowCase {
  const char* name;
  void (*prepare)();
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class LongArticleWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LongArticleWindows, ShowTheBytesOfTheWalk) {
  const std::vector<Article> articles = LongNewspaper();
  Drive drive;
  WriteNewspaper(drive, articles);
  for (size_t n = 2; n <= 4; ++n) {
    for (Output output : {Output::kPipe, Output::kFile}) {
      SCOPED_TRACE("article " + std::to_string(n) + (output == Output::kFile ? " into a file" : ""));
      RunResult r = ShowUnanswered(drive, n, GetParam().prepare, output);
      ASSERT_EQ(r.status, 0) << r.err;
      const Article& a = articles[n - 1];
      const std::string want =
          kVestrilBanner + Shown(a, page_walk::ShownText(a.body, n < 4, 0));
      if (r.out != want) {
        size_t at = 0;
        while (at < r.out.size() && at < want.size() && r.out[at] == want[at]) ++at;
        FAIL() << "differs at byte " << at << " of " << want.size();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Host, LongArticleWindows,
    ::testing::Values(WindowCase{"Mapped", [] { host.mmap = TellingMapping; }},
                      WindowCase{"MappingRefused", [] { host.mmap = NoMapping; }},
                      WindowCase{"PositionNotMovable", [] { host.lseek = NoSeek; }}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The search reads in long runs, and so does a copy into a pipe; a copy
// into a file goes through windows of 2 MiB (article 2 holds three MiB: the
// first run read into the room, the last under a MiB read as usual).
TEST(LongArticleWindows, OnlyACopyIntoAFileGoesThroughWindows) {
  Drive drive;
  WriteNewspaper(drive, LongNewspaper());
  struct {
    size_t n;
    Output output;
    bool windows;
  } cases[] = {{4, Output::kPipe, false}, {2, Output::kPipe, false}, {2, Output::kFile, true}};
  for (const auto& c : cases) {
    RunResult r = ShowUnanswered(drive, c.n, [] { host.mmap = TellingMapping; }, c.output);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WindowsTold(r) > 0, c.windows) << c.n << r.err;
  }
}

TEST(LongArticleWindows, TextCutWhileShownEndsTheRunForTheSysop) {
  Drive drive;
  WriteNewspaper(drive, LongNewspaper());
  RunResult r = ShowUnanswered(drive, 2, [] { host.mmap = CuttingMapping; }, Output::kFile);
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.err.find("NEWS.TX1: the file was cut by another program, or the disk failed, "
                       "while it was read (runtime error 100)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
