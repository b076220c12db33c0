// The cut-back of a filing that fails part way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/server/filing_fixture.h"
#include "tests/support/expected.h"
#include "tests/support/faults.h"

namespace {

using namespace filing_test;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// A filing that fails part way cuts both files back and stops with the
// error: the store never keeps a record without its text.

struct FailingCall {
  const char* name;
  HostCall call;
  int error;
  bool short_write;
  int status;  // when the run stops
};

TEST_F(FilingTest, AFailedFilingLeavesTheStoreAsItWas) {
  const FailingCall calls[] = {
      {"TextWriteDiskFull", HostCall::kWrite, 28 /* ENOSPC */, false, 101},
      {"TextWriteIoError", HostCall::kWrite, 5 /* EIO */, false, 160},
      {"TextWriteShort", HostCall::kWrite, 0, true, 101},
      {"IndexWriteDiskFull", HostCall::kPwrite, 28, false, 101},
      {"IndexWriteIoError", HostCall::kPwrite, 5, false, 160},
      {"IndexWriteShort", HostCall::kPwrite, 0, true, 101},
      {"CutFails", HostCall::kFtruncate, 5, false, 160},
  };
  const std::string body = std::string(3000, 'b') + "\r\n";
  // With and without store files at the start: files the filing created go.
  for (bool existing : {true, false}) {
    // An empty last body: its 26 goes with the append and stays gone.
    Article last = kOld2;
    last.body = "\x1A";
    Article repaired = kOld2;
    repaired.body = "";
    const Article filed = {"N0NEW ", "261224", "Failing", Today(), body};
    std::vector<Article> start, cut, clean = {filed};
    if (existing) {
      start = {kOld1, last};
      cut = {kOld1, repaired};
      clean = {kOld1, repaired, filed};
    }
    for (const FailingCall& f : calls) {
      for (int nth = 1; nth <= 12; ++nth) {
        drive_.Remove("NEWS.DT1");
        drive_.Remove("NEWS.TX1");
        if (existing) Newspaper(start);
        Send(Into::kNewspaper);
        drive_.Write("NEWS.NEW", Message("N0NEW ", "Failing", "261224", body));
        auto before = Snapshot();
        std::string marker = drive_.root() + "/../fired";
        unlink(marker.c_str());
        const FaultPlan plan{.call = f.call, .nth = nth, .error = f.error,
                             .short_write = f.short_write, .marker = marker};
        RunResult r = Run([plan] { InstallFault(plan); });
        bool fired = access(marker.c_str(), F_OK) == 0;
        std::string context = std::string(f.name) + (existing ? " into a store" : " into nothing") +
                              " n=" + std::to_string(nth) + "\n" + Hex(r.out);
        auto after = Snapshot();
        if (r.status == 0) {
          // Past the last call of the kind, or a short write that the
          // next write completed.
          EXPECT_EQ(LastLine(r), kAccepted) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(clean))) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(clean))) << context;
          if (!fired) break;
          continue;
        }
        EXPECT_TRUE(fired) << context;
        EXPECT_EQ(r.status, f.status) << context;
        EXPECT_NE(r.out.find("Runtime error " + std::to_string(f.status) + " at "),
                  std::string::npos)
            << context;
        if (!existing || f.call == HostCall::kFtruncate) {
          // Nothing was there, or the append failed before it wrote; the
          // message stays in NEWS.NEW.
          EXPECT_EQ(after, before) << context;
        } else {
          // Cut back to where the filing began to write: after the append
          // had dropped the 26.
          EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(cut))) << context;
          EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(cut))) << context;
        }
      }
    }
  }
}

}  // namespace
