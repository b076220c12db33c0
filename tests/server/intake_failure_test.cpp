// An intake whose filing fails part way: both store files go back, the run
// stops with the error, and the next run completes the intake.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"
#include "tests/support/expected.h"
#include "tests/support/faults.h"

namespace {

using namespace intake_test;
// Cases print by their names.
using ::PrintTo;

FaultPlan Fault(HostCall call, int nth, int error, bool short_writes = false) {
  FaultPlan plan;
  // Short writes from the nth call on, until the last byte fails.
  plan.short_write = plan.from_then_on = short_writes;
  plan.call = call;
  plan.nth = nth;
  plan.error = error;
  return plan;
}

// ---------------------------------------------------------------------------
// A filing that fails part way: both store files go back to their sizes
// before the filing (a trailing 26 that the append removed stays removed),
// a store file the run created goes, and the run stops with the error.

struct FailCase {
  const char* name;
  HostCall call;
  int nth;
  int error;
  int status;
  bool appended;  // the failure came after the append had begun
  bool short_writes = false;
};

class IntakeFailedFiling : public IntakeTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(IntakeFailedFiling, CutsBothFilesBackAndStopsWithTheError) {
  const FailCase& c = GetParam();
  drive_.Configure(10, false);
  Article empty_last = kOld1;
  empty_last.body = "\x1A";
  Newspaper({kOld2, empty_last});
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  RunResult r = Run([&c] { InstallFault(Fault(c.call, c.nth, c.error, c.short_writes)); });
  EXPECT_EQ(r.status, c.status);
  const std::string fatal = "Runtime error " + std::to_string(c.status) + " at ";
  const size_t at = r.out.find(fatal);
  ASSERT_NE(at, std::string::npos) << Hex(r.out);
  EXPECT_EQ(Hex(r.out.substr(0, at)),
            Hex(kBanner + News("First", "N0USR ") + News("Second", "G4XYZ ")));
  EXPECT_EQ(r.out.size(), at + fatal.size() + 9 + 3) << Hex(r.out);  // XXXX:XXXX. CR LF
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes({kOld2, kOld1})));
  // A trailing 26 that the append removed stays removed.
  Article cut = kOld1;
  cut.body = c.appended ? "" : "\x1A";
  EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes({kOld2, cut})));
  EXPECT_EQ(drive_.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "NEWS.DT1",
                                                           "NEWS.NEW", "NEWS.TX1"}));
}

// A body that the 64 KiB block holds is filed from memory, so the only
// pwrite of these intakes is the records'; the text is written by write.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeFailedFiling,
    ::testing::Values(FailCase{"TextWriteDiskFull", HostCall::kWrite, 1, ENOSPC, 101, true},
                      FailCase{"TextWriteIoError", HostCall::kWrite, 1, EIO, 160, true},
                      FailCase{"TextWrittenInPartThenDiskFull", HostCall::kWrite, 1, ENOSPC, 101,
                               true, true},
                      FailCase{"RecordWriteDiskFull", HostCall::kPwrite, 1, ENOSPC, 101, true},
                      FailCase{"RecordWriteReadOnlyFs", HostCall::kPwrite, 1, EROFS, 150, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, AFailedFilingIntoNewStoreFilesLeavesNoStoreFiles) {
  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", kGood1);
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));
  EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
}

// A body longer than the block goes through quirax.$$$; a failed write
// there stops the run before the article is filed, and the next run files
// it whole.
TEST_F(IntakeTest, ALongBodyThatCannotBeWrittenAsideIsNotFiled) {
  drive_.Configure(10, false);
  std::string body;
  for (int i = 0; body.size() < 200000; ++i) body += "Line " + std::to_string(i) + " of a long report\r\n";
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Long", "261221", body));
  RunResult r = Run([] { InstallFault(Fault(HostCall::kPwrite, 1, EIO)); });
  EXPECT_EQ(r.status, 160);
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  EXPECT_TRUE(drive_.Exists("NEWS.NEW"));

  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper({Filed("N0USR ", "261221", "Long", body)});
  ExpectConsumed();
}

// A failure after a part of a long intake is on disk keeps that part,
// paired; the next run files the rest and refuses the rest as duplicates.
TEST_F(IntakeTest, AfterAFailureTheNextRunCompletesTheIntakeWithoutLoss) {
  drive_.Configure(100, false);
  std::string incoming;
  std::vector<Article> expected;
  const std::string body = std::string(2000, 'x') + "\r\n";
  for (int i = 0; i < 60; ++i) {
    const std::string title = "Part " + std::to_string(i);
    incoming += IncomingMessage("N0USR", title, "261221", body);
    expected.push_back(Filed("N0USR ", "261221", title, body));
  }
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run([] { InstallFault(Fault(HostCall::kWrite, 2, ENOSPC)); });
  ASSERT_EQ(r.status, 101);
  const std::string index = drive_.Read("NEWS.DT1");
  ASSERT_EQ(index.size() % kRecordSize, 0u);
  const size_t kept = index.size() / kRecordSize;
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 60u);
  ExpectNewspaper(std::vector<Article>(expected.begin(), expected.begin() + long(kept)));

  r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectNewspaper(expected);
  ExpectConsumed();
}

}  // namespace
