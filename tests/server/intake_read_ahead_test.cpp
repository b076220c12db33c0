// The intake reads NEWS.NEW ahead of its filings, but a run that fails
// prints what the message-by-message intake prints up to its failure: the
// news line of every message before it, and of the message in hand once its
// header lines are read. The refusals are made through the host seam (the
// tests run as root, whom the kernel refuses nothing).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "host/host.h"
#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;
using ::PrintTo;

bool EndsWith(const char* path, const char* name) {
  const size_t p = std::strlen(path);
  const size_t n = std::strlen(name);
  return p >= n && std::strcmp(path + p - n, name) == 0;
}

// NEWS.TX1 as another user finds a file of root's with mode 600: it stands,
// and every open of it is refused.
int RefuseNewspaperText(const char* path, int flags, mode_t mode) {
  if (EndsWith(path, "/NEWS.TX1")) {
    errno = EACCES;
    return -1;
  }
  return real_host.open(path, flags, mode);
}

// NEWS.NEW whose bytes from 64 KiB on cannot be read (a bad sector).
std::set<int> incoming_fds;
int NoteIncoming(const char* path, int flags, mode_t mode) {
  const int fd = real_host.open(path, flags, mode);
  if (fd >= 0 && EndsWith(path, "/NEWS.NEW")) incoming_fds.insert(fd);
  return fd;
}
int ForgetIncoming(int fd) {
  incoming_fds.erase(fd);
  return real_host.close(fd);
}
ssize_t ReadUpTo64KiB(int fd, void* bytes, size_t count) {
  if (incoming_fds.count(fd) != 0 && real_host.lseek(fd, 0, SEEK_CUR) >= 65536) {
    errno = EIO;
    return -1;
  }
  return real_host.read(fd, bytes, count);
}
ssize_t PreadUpTo64KiB(int fd, void* bytes, size_t count, off_t at) {
  if (incoming_fds.count(fd) != 0 && at + off_t(count) > 65536) {
    errno = EIO;
    return -1;
  }
  return real_host.pread(fd, bytes, count, at);
}
void BadSectorAt64KiB() {
  host.open = NoteIncoming;
  host.close = ForgetIncoming;
  host.read = ReadUpTo64KiB;
  host.pread = PreadUpTo64KiB;
}

// A body of board lines, `bytes` long.
std::string Lines(size_t bytes) {
  std::string body;
  while (body.size() + 42 <= bytes) body += "A line of the body, forty bytes long..\r\n";
  body.append(bytes - body.size() - 2, 'x');
  return body + "\r\n";
}

struct FailCase {
  const char* name;
  void (*seam)();
  std::string incoming;
  std::string printed;  // after the banner, before the fatal line
  int status;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

const std::string kLong1 = IncomingMessage("N0USR", "First", "261221", Lines(100000));
// A first message that ends 10 bytes short of 64 KiB: the second one's
// header line crosses the bad sector.
std::string FillingFirst() {
  const size_t around = IncomingMessage("N0USR", "First", "261221", "").size();
  return IncomingMessage("N0USR", "First", "261221", Lines(65536 - 10 - around));
}

class IntakeFailsInItsStep : public IntakeTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(IntakeFailsInItsStep, PrintsWhatCameBeforeTheFailure) {
  const FailCase& c = GetParam();
  drive_.Configure(10, false);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", c.incoming);
  const std::vector<std::string> before = Snapshot();
  RunResult r = Run(c.seam);
  EXPECT_EQ(r.status, c.status) << Hex(r.out);
  const std::string fatal = "Runtime error " + std::to_string(1000 + c.status).substr(1) + " at ";
  const size_t at = r.out.find(fatal);
  ASSERT_NE(at, std::string::npos) << Hex(r.out);
  EXPECT_EQ(Hex(r.out.substr(0, at)), Hex(kBanner + c.printed));
  EXPECT_EQ(r.out.size(), at + fatal.size() + 9 + 3) << Hex(r.out);  // XXXX:XXXX. CR LF
  // Nothing is lost: the next run without the fault takes NEWS.NEW in.
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  RunResult next = Run();
  EXPECT_EQ(next.status, 0) << Hex(next.out);
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeFailsInItsStep,
    ::testing::Values(
        // The filing opens the text after the message's news line.
        FailCase{"NewspaperTextRefused", [] { host.open = RefuseNewspaperText; }, kGood1 + kGood2,
                 News("First", "N0USR "), 5},
        // The first message's body cannot be read: its news line, then the stop.
        FailCase{"BodyUnreadable", BadSectorAt64KiB, kLong1 + kGood2, News("First", "N0USR "), 161},
        // The second message's header cannot be read: the first is filed, the
        // second's news line never comes.
        FailCase{"HeaderUnreadable", BadSectorAt64KiB, FillingFirst() + kGood2,
                 News("First", "N0USR "), 161}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
