// A body is filed straight from the bytes read ahead of NEWS.NEW when they
// hold it whole, and through quirax.$$$ when it runs past them: wherever a
// body lies against the 64 KiB read block, the stored text is the same,
// and so is an article's refusal as a duplicate of one filed earlier in the
// run.
#include "tests/server/intake_mends_fixture.h"

namespace {

using ::PrintTo;
using namespace intake_mends;

// A body with what only looks like an end marker: "/EX" that begins a line
// but goes on, and one inside a line.
std::string Report() {
  std::string body = "Report of the club\r\n/EXTRA lines\r\nwith a /EX inside\r\n/E\r\n";
  body += LongText(2900);
  return body;
}

// Exactly `size` bytes of text lines, none of which begins with "/".
std::string Filler(size_t size) {
  std::string text = LongText(size);
  text.resize(size - 2);
  return text + "\r\n";
}

struct PlaceCase {
  const char* name;
  // How many bytes of the report's body stand in front of the end of the
  // first read block (0: it begins right at the block's end); negative: the
  // body begins in the second block.
  int64_t in_first_block;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class BodyAgainstTheBlock : public IntakeMendsTest,
                            public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BodyAgainstTheBlock, IsStoredTheSame) {
  const PlaceCase& c = GetParam();
  drive_.Configure(10, false);
  const std::string report = Report();
  // Where the report's body begins with a filler of 10,000 bytes in front;
  // the filler then moves it to its place against the block.
  auto incoming = [&](size_t filler) {
    return IncomingMessage("N0USR", "Filler", "261220", Filler(filler)) +
           IncomingMessage("G4XYZ", "Report", "261221", report) +
           IncomingMessage("DL1AB", "Short", "261222", "three\r\n") +
           IncomingMessage("G4XYZ", "Report", "261221", report);
  };
  const int64_t probe_at = int64_t(incoming(10000).find("Report of the club"));
  const int64_t want_at = int64_t(kTextBlock) - c.in_first_block;
  const size_t filler = size_t(10000 + want_at - probe_at);
  const std::string file = incoming(filler);
  ASSERT_EQ(int64_t(file.find("Report of the club")), want_at);
  drive_.Write("NEWS.NEW", file);

  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Filler", "N0USR ") + News("Report", "G4XYZ ") +
                            News("Short", "DL1AB ") + News("Report", "G4XYZ ")));
  const std::vector<Article> filed = {Filed("N0USR ", "261220", "Filler", Filler(filler)),
                                      Filed("G4XYZ ", "261221", "Report", report),
                                      Filed("DL1AB ", "261222", "Short", "three\r\n")};
  ExpectSameText(drive_.Read("NEWS.TX1"), TextBytes(filed));
  EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(filed)));
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  ExpectWorkEmpty();
}

const int64_t kReportLength = int64_t(Report().size());

INSTANTIATE_TEST_SUITE_P(
    Places, BodyAgainstTheBlock,
    ::testing::Values(PlaceCase{"AllInTheFirstBlock", kReportLength + 100},
                      PlaceCase{"EndsWhereTheBlockEnds", kReportLength},
                      PlaceCase{"ItsLastByteInTheNextBlock", kReportLength - 1},
                      PlaceCase{"ItsFirstByteOnly", 1},
                      PlaceCase{"BeginsWithTheNextBlock", 0},
                      PlaceCase{"InTheSecondBlock", -200}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
