// A long intake asks the host to begin writing its text out as it goes: a
// hint, which makes nothing durable. Whether the host takes it or fails it,
// the run ends as it would without it, byte for byte.
#include "tests/server/intake_mends_fixture.h"

namespace {

using ::PrintTo;
using namespace intake_mends;

struct HintCase {
  const char* name;
  int error;  // 0: the host takes the hint
};
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

int hint_error = 0;
std::string hint_note;  // a file outside the drive's work directory

int RecordedWriteback(int fd) {
  if (FILE* note = fopen(hint_note.c_str(), "ab")) {
    fputc('+', note);
    fclose(note);
  }
  if (hint_error == 0) return real_host.start_writeback(fd);
  errno = hint_error;
  return -1;
}

class WritebackHint : public IntakeMendsTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(WritebackHint, ChangesNothingTheRunDoes) {
  const HintCase& c = GetParam();
  // Three messages of about 400 KB: the text passes a MiB.
  std::string incoming;
  for (const char* author : {"N0USR", "G4XYZ", "DL1AB"})
    incoming += IncomingMessage(author, std::string("Report of ") + author, "261221",
                                LongText(400000));
  Drive clean;
  clean.Configure(10, false);
  clean.Write("NEWS.NEW", incoming);
  RunResult want = RunProgram(kQuirax, {}, clean);
  ASSERT_EQ(want.status, 0);

  drive_.Configure(10, false);
  drive_.Write("NEWS.NEW", incoming);
  hint_note = drive_.PathOf("work/../hints.txt");
  const int error = c.error;
  RunResult r = RunEntry(QuiraxMain, {}, drive_, {}, [error] {
    hint_error = error;
    host.start_writeback = RecordedWriteback;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(want.out));
  EXPECT_EQ(drive_.Snapshot(), clean.Snapshot());
  ExpectWorkEmpty();
  EXPECT_FALSE(ReadHostPath(hint_note).empty()) << "the intake never gave the hint";
}

INSTANTIATE_TEST_SUITE_P(Cases, WritebackHint,
                         ::testing::Values(HintCase{"Taken", 0}, HintCase{"FailsWithIoError", EIO},
                                           HintCase{"NotSupported", ENOSYS}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
