// The sysop's files, NEWS.CFG and CallSign.NOT, end a line at a lone LF too;
// the help file and NEWS.NEW keep the CR rule.
#include "tests/server/intake_mends_fixture.h"

namespace {

using ::PrintTo;
using namespace intake_mends;

struct ConfigCase {
  const char* name;
  std::string config;
  bool verbose;       // the result lines are written
  int to_newspaper;   // of the three messages; the others wait
};

class SysopConfig : public IntakeMendsTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(SysopConfig, EndsALineAtALoneLf) {
  const ConfigCase& c = GetParam();
  drive_.Write("NEWS.CFG", c.config);
  drive_.Write("CallSign.NOT", "");
  drive_.Write("NEWS.NEW", IncomingMessage("N0AAA", "One", "261221", "a\r\n") +
                               IncomingMessage("N0BBB", "Two", "261221", kLong) +
                               IncomingMessage("N0CCC", "Three", "261221", "c\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  const std::vector<Article> all = {Filed("N0AAA ", "261221", "One", "a\r\n"),
                                    Filed("N0BBB ", "261221", "Two", kLong),
                                    Filed("N0CCC ", "261221", "Three", "c\r\n")};
  const std::string titles[] = {"One", "Two", "Three"};
  const std::string authors[] = {"N0AAA ", "N0BBB ", "N0CCC "};
  std::string expected = kBanner;
  if (c.verbose)
    expected += "\r\nCheck file NEWS.DT2 : Not found.\r\n\r\nCheck file NEWS.NEW : Found.\r\n";
  for (int i = 0; i < 3; ++i) {
    expected += News(titles[i], authors[i]);
    if (c.verbose) expected += i < c.to_newspaper ? kAccept : kQueued;
  }
  EXPECT_EQ(Hex(r.out), Hex(expected));
  ExpectNewspaper(std::vector<Article>(all.begin(), all.begin() + c.to_newspaper));
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), size_t(3 - c.to_newspaper) * kRecordSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopConfig,
    ::testing::Values(
        ConfigCase{"LfOnly", "NumOfNews=2\nVerbose=ON\n", true, 2},
        ConfigCase{"LfOnlyWithoutAFinalLf", "NumOfNews=2\nVerbose=ON", true, 2},
        ConfigCase{"MixedLineEnds", "# settings\nNumOfNews=2\r\nVerbose=ON\n", true, 2},
        ConfigCase{"CrLf", "NumOfNews=2\r\nVerbose=ON\r\n", true, 2},
        ConfigCase{"LoneCr", "NumOfNews=2\rVerbose=ON\r", true, 2},
        ConfigCase{"ACommentLineAfterAnLf", "NumOfNews=2\n;Verbose=ON\n", false, 2},
        ConfigCase{"AnEmptyLineBetween", "Verbose=ON\n\nNumOfNews=1\n", true, 1},
        ConfigCase{"TheLastLineWins", "NumOfNews=1\nNumOfNews=3\nVerbose=OFF\n", false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct DenyCase {
  const char* name;
  std::string list;
  bool refused;  // the author N9BAD is refused
};

class SysopDenyList : public IntakeMendsTest, public ::testing::WithParamInterface<DenyCase> {};

TEST_P(SysopDenyList, EndsALineAtALoneLf) {
  const DenyCase& c = GetParam();
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", c.list);
  drive_.Write("NEWS.NEW", IncomingMessage("N9BAD", "Title", "261221", kLong));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                                      "\r\nCheck file NEWS.NEW : Found.\r\n" +
                            News("Title", "N9BAD ") +
                            (c.refused ? "Not valid callsign.\r\n" : kAccept)));
  EXPECT_EQ(drive_.Exists("NEWS.DT1"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopDenyList,
    ::testing::Values(DenyCase{"LfOnly", "G0AAA\nN9BAD\nW1XYZ\n", true},
                      DenyCase{"LfOnlyLastLine", "G0AAA\nN9BAD", true},
                      DenyCase{"MixedLineEnds", "G0AAA\r\nN9BAD\nW1XYZ\r\n", true},
                      DenyCase{"LowerCase", "n9bad\n", true},
                      DenyCase{"NotListed", "G0AAA\nW1XYZ\n", false},
                      DenyCase{"EmptyLinesRefuseNobody", "\n\n\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Other files keep the board's line ends: in the help file and in NEWS.NEW
// a lone LF is a byte of the line.
TEST_F(IntakeMendsTest, TheHelpFileKeepsTheCrRule) {
  drive_.Configure(10, false);
  drive_.Write("QUIRAX.HLP", "one\ntwo\r\nthree\n");
  RunResult r = RunProgram(kQuirax, {"?"}, drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + "one\ntwo\r\nthree\n\r\n"));
}

TEST_F(IntakeMendsTest, AnLfOnlyNewsNewKeepsTheCrRule) {
  drive_.Configure(10, false);
  const std::string incoming = "SB NEWS < N0USR $1\nT\nR:261221\n\nFrom: X\nTo  : NEWS@ALL\n\nb\n/EX\r\n";
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kWrong));
  ExpectNoNewspaper();
  EXPECT_EQ(drive_.Read("NEWS.BAD"), incoming);
}

// ---------------------------------------------------------------------------
// A separator mark across the 64 KiB block of a long body is escaped like
// any other: `split` of its five bytes stand in front of the block's end.

}  // namespace
