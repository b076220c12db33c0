// Promotion from the waiting list: through the real server (the batch job,
// and `quirax K N`, which promotes into the freed place) and through a
// small entry that runs the promotion alone, for its exact console lines.
// Exact bytes of all four store files; no temporaries.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/server/promotion_fixture.h"

namespace {

using namespace promotion_test;

struct PromoteCase {
  const char* name;
  int num_of_news;
  StoreState before;
  StoreState after;
  std::string lines;  // the console lines with Verbose on
};
void PrintTo(const PromoteCase& c, std::ostream* os) { *os << c.name; }

std::vector<PromoteCase> Cases() {
  std::vector<PromoteCase> list;
  // The free places are NumOfNews less the articles in the newspaper: 5 - 1 = 4 for three waiting
  // ones. With the list used up, the empty second argument of Stores expects NEWS.DT2 and NEWS.TX2
  // to be gone.
  list.push_back({"AllFit", 5, Stores({kN1}, {kW1, kW2, kW3}),
                  Stores(Join({kN1}, Promoted({kW1, kW2, kW3})), {}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                      Line(kW3, "Actived.")});
  // The boundary: 4 - 1 = 3 places for three articles, so the last one still moves and no list
  // remains.
  list.push_back({"ExactlyAllFit", 4, Stores({kN1}, {kW1, kW2, kW3}),
                  Stores(Join({kN1}, Promoted({kW1, kW2, kW3})), {}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                      Line(kW3, "Actived.")});
  // 4 - 2 = 2 places: the first two in list order move behind the old articles, and the other two
  // keep their order, their stamps and the empty date of kW4.
  list.push_back({"SomeFit", 4, Stores({kN1, kN2}, {kW1, kW2, kW3, kW4}),
                  Stores(Join({kN1, kN2}, Promoted({kW1, kW2})), {kW3, kW4}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                      Line(kW3, "Waiting.") + Line(kW4, "Waiting.")});
  list.push_back({"OneFits", 3, Stores({kN1, kN2}, {kW1, kW2}),
                  Stores(Join({kN1, kN2}, Promoted({kW1})), {kW2}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Waiting.")});
  list.push_back({"NewspaperWithoutFiles", 10, Stores({}, {kW1, kW2}),
                  Stores(Promoted({kW1, kW2}), {}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.")});

  // Old separator lines: promoted ones and the first remaining one are
  // rebuilt from their records, later ones are copied as they stand.
  {
    PromoteCase c{"SeparatorLinesRebuilt", 2, Stores({kN1}, {kW1, kW2, kW3}), {}, ""};
    const std::string stale3 = "-[@] N0W3 261130 Third waiting (as it was)";
    // Only the text is replaced; the index stays the one from Stores, so records and separator
    // lines disagree, and the result shows which of the two was used.
    c.before.tx2 = "-[@] N0W1 old line\r\n" + kW1.body + "-[@] N0WAIT 261129 Second\r\n" +
                   kW2.body + stale3 + "\r\n" + kW3.body;
    c.after = Stores(Join({kN1}, Promoted({kW1})), {kW2, kW3});
    // With 2 - 1 = 1 place, kW2 is the first to remain and gets a separator built from its record,
    // while the line of kW3 keeps its "(as it was)".
    c.after.tx2 = SeparatorOf(kW2) + "\r\n" + kW2.body + stale3 + "\r\n" + kW3.body;
    c.lines = kFound + Line(kW1, "Actived.") + Line(kW2, "Waiting.") + Line(kW3, "Waiting.");
    list.push_back(c);
  }
  // The last waiting article has an empty body: the scan's end-of-file
  // byte follows its separator line.
  {
    PromoteCase c{"EmptyBodyPromotedLast", 5, Stores({kN1}, {kW1, kEmpty}), {}, ""};
    // The closing 26 is added by hand to what Stores gives, because the newspaper's text now ends
    // in an empty body.
    c.after = Stores(Join({kN1}, Promoted({kW1, kEmpty})), {});
    *c.after.tx1 += "\x1A";
    c.lines = kFound + Line(kW1, "Actived.") + Line(kEmpty, "Actived.");
    list.push_back(c);
  }
  {
    PromoteCase c{"EmptyBodyStaysEmptyInTheMiddle", 5, Stores({kN1}, {kEmpty, kW1}), {}, ""};
    // No 26 is expected here: the separator line of kW1 follows that of kEmpty directly, so a byte
    // left between them would fail the comparison.
    c.after = Stores(Join({kN1}, Promoted({kEmpty, kW1})), {});
    c.lines = kFound + Line(kEmpty, "Actived.") + Line(kW1, "Actived.");
    list.push_back(c);
  }
  // A 26 that ends the waiting text is not carried into the rebuilt one.
  {
    PromoteCase c{"Trailing26OfTheWaitingText", 2, Stores({kN1}, {kW1, kW2, kW3}), {}, ""};
    *c.before.tx2 += "\x1A";
    // Built without the 26 that before.tx2 has: the text left for kW2 and kW3 ends with the body
    // of kW3.
    c.after = Stores(Join({kN1}, Promoted({kW1})), {kW2, kW3});
    c.lines = kFound + Line(kW1, "Actived.") + Line(kW2, "Waiting.") + Line(kW3, "Waiting.");
    list.push_back(c);
  }
  // The newspaper's text ends in the 26 of an empty body: the append
  // removes it first.
  {
    PromoteCase c{"NewspaperTextEndingIn26", 5, Stores({kEmpty}, {kW1}), {}, ""};
    *c.before.tx1 += "\x1A";
    c.after = Stores(Join({kEmpty}, Promoted({kW1})), {});
    c.lines = kFound + Line(kW1, "Actived.");
    list.push_back(c);
  }
  return list;
}

class Promotion : public ::testing::TestWithParam<PromoteCase> {};

TEST_P(Promotion, StoresAndLinesExactly) {
  const PromoteCase& c = GetParam();
  // Verbose may change the console only: the same stores are expected in both passes, and with it
  // off not a byte of output.
  for (bool verbose : {true, false}) {
    Drive drive;
    drive.Configure(c.num_of_news, verbose);
    Put(drive, c.before);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, verbose ? c.lines : std::string()) << Hex(r.out);
    StoreState after = Snapshot(drive);
    EXPECT_EQ(after, c.after) << Describe(after) << "wanted\n" << Describe(c.after);
    EXPECT_TRUE(drive.WorkFiles().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Promotion, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<PromoteCase>& info) { return std::string(info.param.name); });

TEST(PromotionTest, NoWaitingListTouchesNothing) {
  for (bool verbose : {true, false}) {
    Drive drive;
    drive.Configure(5, verbose);
    StoreState before = Stores({kN1}, {});
    Put(drive, before);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, verbose ? "\r\nCheck file NEWS.DT2 : Not found.\r\n" : "");
    EXPECT_EQ(Snapshot(drive), before);
    EXPECT_TRUE(drive.WorkFiles().empty());
  }
}

TEST(PromotionTest, BatchJobPromotesBeforeTheIntake) {
  Drive drive;
  drive.Configure(3, true);
  Put(drive, Stores({kN1}, {kW1, kW2, kW3}));
  RunOptions options;
  options.input_is_null = true;
  // The banner is taken from a run with the argument NOTHING on the same drive, so its text need
  // not be repeated here. That run must leave the stores alone, or the checks on the second run
  // would fail.
  const std::string banner = RunProgram(kQuirax, {"NOTHING"}, drive, options).out;
  RunResult r = RunProgram(kQuirax, {}, drive, options);
  EXPECT_EQ(r.status, 0);
  const std::string lines =
      kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") + Line(kW3, "Waiting.");
  // Only the beginning is compared, since the batch job may print more once the promotion is done.
  EXPECT_EQ(r.out.substr(0, banner.size() + lines.size()), banner + lines) << Hex(r.out);
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN1}, Promoted({kW1, kW2})), {kW3}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(PromotionTest, BatchJobWithAFullNewspaperDoesNotLook) {
  Drive drive;
  drive.Configure(2, true);
  // Two articles at NumOfNews=2 leave no place, so neither the Found nor the Not found line may
  // appear.
  StoreState before = Stores({kN1, kN2}, {kW1});
  Put(drive, before);
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram(kQuirax, {}, drive, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("NEWS.DT2"), std::string::npos);
  EXPECT_EQ(Snapshot(drive), before);
}

TEST(PromotionTest, KillFillsTheFreedPlace) {
  Drive drive;
  drive.Configure(2, true);
  Put(drive, Stores({kN1, kN2}, {kW1, kW2}));
  RunOptions options;
  options.input_is_null = true;
  const std::string banner = RunProgram(kQuirax, {"NOTHING"}, drive, options).out;
  RunResult r = RunProgram(kQuirax, {"K", "1"}, drive, options);
  EXPECT_EQ(r.status, 0);
  // Compared in full, which also fixes the order: the deletion first, then the promotion into the
  // one place freed. kN2 moves up and kW1 comes behind it.
  EXPECT_EQ(r.out, banner + "\r\nOK deleting message 1\r\n" + kFound + Line(kW1, "Actived.") +
                       Line(kW2, "Waiting."))
      << Hex(r.out);
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN2}, Promoted({kW1})), {kW2}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(PromotionTest, KillOfTheOnlyArticlePromotesIntoNewFiles) {
  Drive drive;
  drive.Configure(1, false);
  // The deletion takes the newspaper from one article to none, and the single place goes to kW1,
  // which then stands there alone.
  Put(drive, Stores({kN1}, {kW1, kW2}));
  RunOptions options;
  options.input_is_null = true;
  RunResult r = RunProgram(kQuirax, {"K", "1"}, drive, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Snapshot(drive), Stores(Promoted({kW1}), {kW2}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(PromotionTest, LowerCaseStoreFilesKeepTheirNames) {
  Drive drive;
  drive.Configure(2, false);
  // Written one by one because Put uses the upper-case names.
  drive.Write("news.dt1", IndexBytes({kN1}));
  drive.Write("news.tx1", TextBytes({kN1}));
  drive.Write("news.dt2", IndexBytes({kW1, kW2}));
  drive.Write("news.tx2", TextBytes({kW1, kW2}));
  RunResult r = Promote(drive);
  EXPECT_EQ(r.status, 0);
  // A store rewritten under its upper-case name would add an entry here or replace one, so the
  // whole list is checked.
  EXPECT_EQ(drive.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "news.dt1",
                                                          "news.dt2", "news.tx1", "news.tx2"}));
  EXPECT_EQ(drive.Read("news.dt1"), IndexBytes(Join({kN1}, Promoted({kW1}))));
  EXPECT_EQ(drive.Read("news.tx2"), TextBytes({kW2}));
}

}  // namespace
