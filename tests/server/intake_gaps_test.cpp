// Rows that pin the edges a mutation run found unguarded: a separator mark
// across the block of a long body, a failed probe of NEWS.TX1, and the age at
// which the board's lock is stale.
#include "tests/server/intake_mends_fixture.h"

namespace {

using ::PrintTo;
using namespace intake_mends;

class MarkAcrossTheBlock : public IntakeMendsTest, public ::testing::WithParamInterface<int> {};

TEST_P(MarkAcrossTheBlock, GetsItsDash) {
  const int split = GetParam();
  drive_.Configure(10, false);
  std::string body = LongText(kTextBlock);
  body.resize(kTextBlock - size_t(split) - 2);
  body += "\r\n";
  std::string stored = body;
  body += "-[@] N0X 261224 Quoted\r\n" + LongText(5000);
  stored += "--[@] N0X 261224 Quoted\r\n" + LongText(5000);
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Long", "261221", body) + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> filed = {Filed("N0USR ", "261221", "Long", stored),
                                      Filed("G4XYZ ", "261222", "Second", "two\r\n")};
  // Compared where they first differ: the texts are long.
  ExpectSameText(drive_.Read("NEWS.TX1"), TextBytes(filed));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(filed)));
}

INSTANTIATE_TEST_SUITE_P(Splits, MarkAcrossTheBlock, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& info) {
                           return std::to_string(info.param) + "BytesInTheFirstBlock";
                         });

// ---------------------------------------------------------------------------
// A probe of NEWS.TX1 that fails with an error that says nothing about the
// file stops the run: taking the file for absent would send the article
// into a full newspaper.

struct ProbeCase {
  const char* name;
  int error;
  int status;
};

int probe_error = 0;
bool probe_failed = false;

int OpenFailingTheFirstProbeOfTheText(const char* path, int flags, mode_t mode) {
  const size_t n = std::strlen(path);
  if (!probe_failed && (flags & O_ACCMODE) == O_RDONLY && n >= 9 &&
      std::strcmp(path + n - 9, "/NEWS.TX1") == 0) {
    probe_failed = true;
    errno = probe_error;
    return -1;
  }
  return real_host.open(path, flags, mode);
}

class FailedTextProbe : public IntakeMendsTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(FailedTextProbe, StopsTheRunInsteadOfOverfillingTheNewspaper) {
  const ProbeCase& c = GetParam();
  drive_.Configure(1, false);
  const Article old = {"N0OLD ", "261101", "Already there", "261101", "old\r\n"};
  WriteNewspaper(drive_, {old});
  drive_.Write("NEWS.NEW", kGood1);
  const std::vector<std::string> before = drive_.Snapshot();
  const int error = c.error;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [error] {
    probe_error = error;
    probe_failed = false;
    host.open = OpenFailingTheFirstProbeOfTheText;
  });
  EXPECT_EQ(r.status, c.status) << Hex(r.out);
  EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << Hex(r.out);
  EXPECT_EQ(drive_.Snapshot(), before);  // NEWS.NEW stays for the next run
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTextProbe,
                         ::testing::Values(ProbeCase{"IoError", EIO, 161},
                                           ProbeCase{"TooManyOpenFiles", EMFILE, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The board's lock is stale once it is more than an hour old: at exactly
// 3,600 seconds it is still the board's. The run's clock is set through the
// seam; the lock's change and modification times are the same second, so
// the rule holds by either.

time_t fixed_now = 0;
time_t FixedTime(time_t* t) {
  if (t != nullptr) *t = fixed_now;
  return fixed_now;
}

struct LockEdgeCase {
  const char* name;
  int age_seconds;
  bool stale;
};

class LockAgeEdge : public IntakeMendsTest, public ::testing::WithParamInterface<LockEdgeCase> {};

TEST_P(LockAgeEdge, IsStaleOnlyAfterAnHour) {
  const LockEdgeCase& c = GetParam();
  drive_.Configure(10, true);
  drive_.Write("NEWS.NEW", kGood1);
  struct stat st = {};
  for (int tries = 0; tries < 10; ++tries) {
    drive_.Write("NEWS.LCK", "");
    ASSERT_EQ(stat(drive_.PathOf("NEWS.LCK").c_str(), &st), 0);
    if (st.st_mtime == st.st_ctime) break;
  }
  ASSERT_EQ(st.st_mtime, st.st_ctime);
  const time_t now = st.st_mtime + c.age_seconds;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [now] {
    fixed_now = now;
    host.time = FixedTime;
  });
  EXPECT_EQ(r.status, 0);
  const std::string checks = kBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n";
  if (c.stale) {
    EXPECT_EQ(Hex(r.out), Hex(checks + "\r\nCheck file NEWS.NEW : Found.\r\n" +
                              News("First", "N0USR ") + kAccept));
    EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
    EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
    EXPECT_EQ(drive_.Read("NEWS.DT1").size(), kRecordSize);
  } else {
    EXPECT_EQ(Hex(r.out), Hex(checks + "\r\nCheck file NEWS.NEW : Locked.\r\n"));
    EXPECT_TRUE(drive_.Exists("NEWS.LCK"));
    EXPECT_EQ(drive_.Read("NEWS.NEW"), kGood1);
    ExpectNoNewspaper();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LockAgeEdge,
                         ::testing::Values(LockEdgeCase{"ExactlyAnHourIsFresh", 3600, false},
                                           LockEdgeCase{"OneSecondMoreIsStale", 3601, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
