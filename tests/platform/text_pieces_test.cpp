// A write of many pieces at once: the file holds them one after another
// whatever the host takes per call, an interrupted call is made again, and
// a failed one leaves the error pending with nothing reported as written.
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/platform/layer_fixture.h"

namespace {

using layer_test::LayerTest;

int calls = 0;
// Takes at most 7 bytes a call, and is interrupted at every third call.
ssize_t StingyWritev(int fd, const struct iovec* pieces, int count) {
  if (++calls % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  struct iovec first = pieces[0];
  (void)count;
  if (first.iov_len > 7) first.iov_len = 7;
  return real_host.writev(fd, &first, 1);
}
ssize_t FullDisk(int, const struct iovec*, int) {
  errno = ENOSPC;
  return -1;
}

// Over 16 KiB in pieces of every small length, some empty.
std::vector<std::string> ManyPieces() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 1200; ++i) pieces.push_back(std::string(size_t(i % 29), char('a' + i % 26)));
  return pieces;
}

TEST_F(LayerTest, PiecesAreWrittenInTurnWhateverTheHostTakes) {
  const std::vector<std::string> pieces = ManyPieces();
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  std::string want;
  for (const std::string& piece : pieces) want += piece;
  ASSERT_GT(want.size(), size_t(16 * 1024));
  calls = 0;
  host.writev = StingyWritev;
  TryCreateText(file_, "p.txt");
  TryWriteText(file_, "head ");
  TryWriteTextPieces(file_, views);
  TryWriteText(file_, " tail");
  TryCloseText(file_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("p.txt"), "head " + want + " tail");
  EXPECT_GT(calls, 1000);
}

TEST_F(LayerTest, AFailedWriteOfPiecesLeavesTheErrorPending) {
  const std::vector<std::string> pieces = ManyPieces();
  std::vector<std::string_view> views(pieces.begin(), pieces.end());
  host.writev = FullDisk;
  TryCreateText(file_, "p.txt");
  TryWriteTextPieces(file_, views);
  EXPECT_EQ(TakeIoError(), 101);  // the disk is full: a write error
  TryCloseText(file_);
  TakeIoError();
}

}  // namespace
