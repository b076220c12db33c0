// Host errors, each mapped to its DOS number through the seam.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "tests/runtime/layer_fixture.h"
#include "tests/support/expected.h"
#include "tests/support/faults.h"

namespace {

using layer_test::LayerTest;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// Host errors, each mapped to its number through the seam.

struct HostErrorCase {
  const char* name;
  // Names the host function that is made to fail, and also picks the branch of the switch that
  // provokes it; a value with no branch there fails the test.
  HostCall call;
  int error;
  // What TakeIoError must return once the operation has met the fault.
  uint16_t number;
};

class HostErrorTest : public LayerTest, public ::testing::WithParamInterface<HostErrorCase> {};

// The input files are put in place before the fault is installed, so the set-up runs on the
// unfaulted host. Both exist, so the 2 expected for ENOENT comes from the injected error and not
// from a missing file.
TEST_P(HostErrorTest, MapsToTheDosNumber) {
  const HostErrorCase& c = GetParam();
  Put("in.txt", "some text\r\n");
  Put("other.txt", "x");
  FaultPlan plan;
  plan.call = c.call;
  plan.nth = 1;
  plan.error = c.error;
  InstallFault(plan);
  switch (c.call) {
    case HostCall::kOpen:
      TryOpenRead(file_, "in.txt");
      break;
    case HostCall::kRead:
      TryOpenRead(file_, "in.txt");
      ReadChar(file_);
      break;
    // No error is taken between the three steps, so the check after the switch holds whether the
    // host write happens in the write or only at the close.
    case HostCall::kWrite:
      TryCreateText(file_, "out.txt");
      TryWriteText(file_, "abc");
      TryCloseText(file_);
      break;
    case HostCall::kPwrite:
      TryCreateRecords(records_, "out.dat", 102);
      // The buffer is 102 bytes long to match the record size given at creation.
      TryWriteRecord(records_, std::string(102, 'z').data());
      TryCloseRecords(records_);
      break;
    case HostCall::kRename:
      TryReplaceFile("other.txt", "moved.txt");
      break;
    case HostCall::kUnlink:
      TryEraseFile("other.txt");
      break;
    default:
      FAIL() << "no case";
  }
  // The real host comes back first, so that the closes below no longer meet the fault.
  host = real_host;
  EXPECT_EQ(TakeIoError(), c.number) << c.name;
  // A failed step may leave its file open. Closing it can raise an error of its own, which the
  // last TakeIoError discards so that none stays pending.
  if (TextOpen(file_)) TryCloseText(file_);
  if (RecordsOpen(records_)) TryCloseRecords(records_);
  TakeIoError();
}

// The number depends on the call as well as the errno: EIO gives 161 on a read but 160 on a write.
// Several errnos may share one number, as EMFILE and ENFILE do with 4, and E2BIG stands for an
// open error without a number of its own, 162.
INSTANTIATE_TEST_SUITE_P(
    Errors, HostErrorTest,
    ::testing::Values(HostErrorCase{"OpenEnoent", HostCall::kOpen, ENOENT, 2},
                      HostErrorCase{"OpenEnotdir", HostCall::kOpen, ENOTDIR, 3},
                      HostErrorCase{"OpenEmfile", HostCall::kOpen, EMFILE, 4},
                      HostErrorCase{"OpenEnfile", HostCall::kOpen, ENFILE, 4},
                      HostErrorCase{"OpenEacces", HostCall::kOpen, EACCES, 5},
                      HostErrorCase{"OpenEnxio", HostCall::kOpen, ENXIO, 152},
                      HostErrorCase{"OpenEnodev", HostCall::kOpen, ENODEV, 152},
                      HostErrorCase{"OpenEnomedium", HostCall::kOpen, ENOMEDIUM, 152},
                      HostErrorCase{"OpenOther", HostCall::kOpen, E2BIG, 162},
                      HostErrorCase{"ReadEio", HostCall::kRead, EIO, 161},
                      HostErrorCase{"WriteEio", HostCall::kWrite, EIO, 160},
                      HostErrorCase{"WriteEnospc", HostCall::kWrite, ENOSPC, 101},
                      HostErrorCase{"WriteEdquot", HostCall::kWrite, EDQUOT, 101},
                      HostErrorCase{"WriteEfbig", HostCall::kWrite, EFBIG, 101},
                      HostErrorCase{"WriteErofs", HostCall::kWrite, EROFS, 150},
                      HostErrorCase{"RecordEnospc", HostCall::kPwrite, ENOSPC, 101},
                      HostErrorCase{"RenameExdev", HostCall::kRename, EXDEV, 17},
                      HostErrorCase{"RenameErofs", HostCall::kRename, EROFS, 150},
                      HostErrorCase{"UnlinkEacces", HostCall::kUnlink, EACCES, 5},
                      HostErrorCase{"UnlinkEperm", HostCall::kUnlink, EPERM, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerTest, ShortWriteIsADiskWriteError) {
  FaultPlan plan;
  plan.call = HostCall::kWrite;
  plan.short_write = true;
  // The fault stays on after the first write, so that a further write of the remaining bytes
  // cannot make the text whole.
  plan.from_then_on = true;
  plan.error = ENOSPC;
  InstallFault(plan);
  TryCreateText(file_, "short.txt");
  TryWriteText(file_, "abcdef");
  TryCloseText(file_);
  host = real_host;
  EXPECT_EQ(TakeIoError(), 101);
}

}  // namespace
