// Long articles shown from windows of a mapping of the newspaper's text:
// the same bytes as when the text is read into the buffer, whether the
// host maps the windows or cannot, with the pauses and the search running
// across the windows' edges; a text cut by another program while it is
// shown ends the run with a line for the sysop.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/host.h"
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

// `vestril R n` with nobody to answer the pauses.
RunResult ShowUnanswered(const Drive& drive, size_t n, void (*prepare)()) {
  RunOptions quiet;
  quiet.input_is_null = true;
  return RunEntry(VestrilMain, {"R", std::to_string(n)}, drive, quiet, prepare);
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
    SCOPED_TRACE("article " + std::to_string(n));
    RunResult r = ShowUnanswered(drive, n, GetParam().prepare);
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

INSTANTIATE_TEST_SUITE_P(
    Host, LongArticleWindows,
    ::testing::Values(WindowCase{"Mapped", [] { host.mmap = TellingMapping; }},
                      WindowCase{"MappingRefused", [] { host.mmap = NoMapping; }},
                      WindowCase{"PositionNotMovable", [] { host.lseek = NoSeek; }}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(LongArticleWindows, PassTheSearchThroughSeveralWindows) {
  Drive drive;
  WriteNewspaper(drive, LongNewspaper());
  RunResult r = ShowUnanswered(drive, 4, [] { host.mmap = TellingMapping; });
  ASSERT_EQ(r.status, 0) << r.err;
  size_t windows = 0;
  for (size_t at = r.err.find("window\n"); at != std::string::npos; at = r.err.find("window\n", at + 1))
    ++windows;
  // Six MiB of text in windows of 2 MiB, the last under a MiB read.
  EXPECT_GE(windows, 3u) << r.err;
}

TEST(LongArticleWindows, TextCutWhileShownEndsTheRunForTheSysop) {
  Drive drive;
  WriteNewspaper(drive, LongNewspaper());
  RunResult r = ShowUnanswered(drive, 3, [] { host.mmap = CuttingMapping; });
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.err.find("NEWS.TX1: the file was cut by another program, or the disk failed, "
                       "while it was read (runtime error 100)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
