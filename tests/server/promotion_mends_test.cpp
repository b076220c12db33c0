// A failed promotion over a damaged index puts the newspaper back to the
// exact byte size it found: a partial last record is not a record, and not
// nothing either.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

const Article kOne = {"N0AAA ", "261201", "One", "261201", "one\r\n"};
const Article kTwo = {"N0BBB ", "261202", "Two", "261202", "two\r\n"};
const Article kThree = {"N0CCC ", "261203", "Three", "261203", "three\r\n"};
const Article kFour = {"N0DDD ", "261204", "Four", "261204", "four\r\n"};
const Article kWait1 = {"G4WAA ", "261205", "Waits first", "261205", "w1\r\n"};
const Article kWait2 = {"G4WBB ", "261206", "Waits second", "261206", "w2\r\n"};

bool EndsWith(const char* path, const char* end) {
  const size_t n = std::strlen(path), k = std::strlen(end);
  return n >= k && std::strcmp(path + n - k, end) == 0;
}

// The promotion's last step fails: the waiting list's index cannot be
// erased (every waiting article promoted) or replaced (some stay).
int UnlinkFailingOnTheWaitingIndex(const char* path) {
  if (EndsWith(path, "/NEWS.DT2")) {
    errno = EIO;
    return -1;
  }
  return real_host.unlink(path);
}
int RenameFailingOnTheWaitingIndex(const char* from, const char* to) {
  if (EndsWith(to, "/NEWS.DT2")) {
    errno = EIO;
    return -1;
  }
  return real_host.rename(from, to);
}

struct CutBackCase {
  const char* name;
  int num_of_news;  // 10: both waiting articles move; 4: one does
  bool rename;      // the failing call
};

class FailedPromotionOverAPartialRecord : public ::testing::Test,
                                          public ::testing::WithParamInterface<CutBackCase> {
 protected:
  Drive drive_;
};

TEST_P(FailedPromotionOverAPartialRecord, PutsTheIndexBackToItsExactSize) {
  const CutBackCase& c = GetParam();
  drive_.Configure(c.num_of_news, false);
  // Three records and 87 bytes of a fourth: 393 bytes.
  const std::string index = IndexBytes({kOne, kTwo, kThree}) + RecordBytes(kFour).substr(0, 87);
  ASSERT_EQ(index.size(), 393u);
  drive_.Write("NEWS.DT1", index);
  drive_.Write("NEWS.TX1", TextBytes({kOne, kTwo, kThree}));
  WriteWaitingList(drive_, {kWait1, kWait2});
  const std::string text = drive_.Read("NEWS.TX1");
  const bool rename = c.rename;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [rename] {
    if (rename)
      host.rename = RenameFailingOnTheWaitingIndex;
    else
      host.unlink = UnlinkFailingOnTheWaitingIndex;
  });
  EXPECT_EQ(r.status, 160) << Hex(r.out);
  const std::string after = drive_.Read("NEWS.DT1");
  EXPECT_EQ(after.size(), 393u);
  EXPECT_EQ(Hex(after.substr(0, 306)), Hex(index.substr(0, 306)));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(text));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT2")), Hex(IndexBytes({kWait1, kWait2})));
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX2")), Hex(TextBytes({kWait1, kWait2})));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedPromotionOverAPartialRecord,
                         ::testing::Values(CutBackCase{"EveryWaitingArticleMoves", 10, false},
                                           CutBackCase{"OneStaysWaiting", 4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
