// Promotion from the waiting list: through the real server (the batch job,
// and `quirax K N`, which promotes into the freed place) and through a
// small entry that runs the promotion alone, for its exact console lines
// and for faults. Exact bytes of all four store files; no temporaries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "server/server.h"
#include "store/store.h"
#include "tests/support/articles.h"
#include "tests/support/faults.h"
#include "tests/support/harness.h"

namespace {

Article Make(const std::string& author, const std::string& title, const std::string& body,
             const std::string& date = "261130") {
  return {author, date, title, "991231", body};
}

const Article kN1 = Make("N0NEWS", "Already in the paper", "Old news\r\n", "261101");
const Article kN2 = Make("N0OLD", "Also in the paper", "More old news\r\n", "261102");
const Article kW1 = Make("N0W1", "First waiting", "Body of W1\r\n");
const Article kW2 = Make("N0WAIT", "Second waiting", "W2 line 1\r\nW2 line 2\r\n", "261129");
const Article kW3 = Make("N0W3", "Third waiting", "W3 -[@x --[@] kept as it is\r\n");
const Article kW4 = Make("N0W4", "Fourth waiting", "\r\nW4 after an empty line\r\n", "");
const Article kEmpty = Make("N0EMP", "Empty body", "");

// The articles as the newspaper holds them once promoted: stamped today.
std::vector<Article> Promoted(const std::vector<Article>& list) {
  std::vector<Article> out;
  for (Article a : list) {
    a.stamp = std::string(TodayStamp().view());
    out.push_back(a);
  }
  return out;
}
std::vector<Article> Join(std::vector<Article> a, const std::vector<Article>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Line(const Article& a, const char* outcome) {
  return "Article \"" + a.title + "\" of " + a.author + " (" + a.date + "): \r\n" + outcome +
         "\r\n";
}

// The promotion alone, as the batch job runs it.
int PromoteEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  LoadNewsConfig();
  CheckWaitingList();
  StopProgram(0);
}

RunResult Promote(const Drive& drive, const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(PromoteEntry, {}, drive, options, prepare);
}

struct StoreState {
  std::optional<std::string> dt1, tx1, dt2, tx2;
  bool operator==(const StoreState&) const = default;
};

StoreState Snapshot(const Drive& drive) {
  StoreState s;
  auto get = [&](const char* name) -> std::optional<std::string> {
    if (!drive.Exists(name)) return std::nullopt;
    return drive.Read(name);
  };
  s.dt1 = get("NEWS.DT1");
  s.tx1 = get("NEWS.TX1");
  s.dt2 = get("NEWS.DT2");
  s.tx2 = get("NEWS.TX2");
  return s;
}

void Put(const Drive& drive, const StoreState& s) {
  const char* names[] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};
  const std::optional<std::string>* parts[] = {&s.dt1, &s.tx1, &s.dt2, &s.tx2};
  for (int i = 0; i < 4; ++i) {
    drive.Remove(names[i]);
    if (parts[i]->has_value()) drive.Write(names[i], **parts[i]);
  }
}

std::string Describe(const StoreState& s) {
  auto one = [](const char* name, const std::optional<std::string>& v) {
    return std::string(name) + "=" + (v ? Hex(*v) : std::string("(none)")) + "\n";
  };
  return one("DT1", s.dt1) + one("TX1", s.tx1) + one("DT2", s.dt2) + one("TX2", s.tx2);
}

struct PromoteCase {
  const char* name;
  int num_of_news;
  StoreState before;
  StoreState after;
  std::string lines;  // the console lines with Verbose on
};
void PrintTo(const PromoteCase& c, std::ostream* os) { *os << c.name; }

StoreState Stores(const std::vector<Article>& news, const std::vector<Article>& waiting) {
  StoreState s;
  if (!news.empty()) {
    s.dt1 = IndexBytes(news);
    s.tx1 = TextBytes(news);
  }
  if (!waiting.empty()) {
    s.dt2 = IndexBytes(waiting);
    s.tx2 = TextBytes(waiting);
  }
  return s;
}

const std::string kFound = "\r\nCheck file NEWS.DT2 : Found.\r\n";

std::vector<PromoteCase> Cases() {
  std::vector<PromoteCase> list;
  list.push_back({"AllFit", 5, Stores({kN1}, {kW1, kW2, kW3}),
                  Stores(Join({kN1}, Promoted({kW1, kW2, kW3})), {}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                      Line(kW3, "Actived.")});
  list.push_back({"ExactlyAllFit", 4, Stores({kN1}, {kW1, kW2, kW3}),
                  Stores(Join({kN1}, Promoted({kW1, kW2, kW3})), {}),
                  kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                      Line(kW3, "Actived.")});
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
    c.before.tx2 = "-[@] N0W1 old line\r\n" + kW1.body + "-[@] N0WAIT 261129 Second\r\n" +
                   kW2.body + stale3 + "\r\n" + kW3.body;
    c.after = Stores(Join({kN1}, Promoted({kW1})), {kW2, kW3});
    c.after.tx2 = SeparatorOf(kW2) + "\r\n" + kW2.body + stale3 + "\r\n" + kW3.body;
    c.lines = kFound + Line(kW1, "Actived.") + Line(kW2, "Waiting.") + Line(kW3, "Waiting.");
    list.push_back(c);
  }
  // The last waiting article has an empty body: the scan's end-of-file
  // byte follows its separator line.
  {
    PromoteCase c{"EmptyBodyPromotedLast", 5, Stores({kN1}, {kW1, kEmpty}), {}, ""};
    c.after = Stores(Join({kN1}, Promoted({kW1, kEmpty})), {});
    *c.after.tx1 += "\x1A";
    c.lines = kFound + Line(kW1, "Actived.") + Line(kEmpty, "Actived.");
    list.push_back(c);
  }
  {
    PromoteCase c{"EmptyBodyStaysEmptyInTheMiddle", 5, Stores({kN1}, {kEmpty, kW1}), {}, ""};
    c.after = Stores(Join({kN1}, Promoted({kEmpty, kW1})), {});
    c.lines = kFound + Line(kEmpty, "Actived.") + Line(kW1, "Actived.");
    list.push_back(c);
  }
  // A 26 that ends the waiting text is not carried into the rebuilt one.
  {
    PromoteCase c{"Trailing26OfTheWaitingText", 2, Stores({kN1}, {kW1, kW2, kW3}), {}, ""};
    *c.before.tx2 += "\x1A";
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
  const std::string banner = RunProgram(kQuirax, {"NOTHING"}, drive, options).out;
  RunResult r = RunProgram(kQuirax, {}, drive, options);
  EXPECT_EQ(r.status, 0);
  const std::string lines =
      kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") + Line(kW3, "Waiting.");
  EXPECT_EQ(r.out.substr(0, banner.size() + lines.size()), banner + lines) << Hex(r.out);
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN1}, Promoted({kW1, kW2})), {kW3}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(PromotionTest, BatchJobWithAFullNewspaperDoesNotLook) {
  Drive drive;
  drive.Configure(2, true);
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
  EXPECT_EQ(r.out, banner + "\r\nOK deleting message 1\r\n" + kFound + Line(kW1, "Actived.") +
                       Line(kW2, "Waiting."))
      << Hex(r.out);
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN2}, Promoted({kW1})), {kW2}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

TEST(PromotionTest, KillOfTheOnlyArticlePromotesIntoNewFiles) {
  Drive drive;
  drive.Configure(1, false);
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
  drive.Write("news.dt1", IndexBytes({kN1}));
  drive.Write("news.tx1", TextBytes({kN1}));
  drive.Write("news.dt2", IndexBytes({kW1, kW2}));
  drive.Write("news.tx2", TextBytes({kW1, kW2}));
  RunResult r = Promote(drive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(drive.StoreFiles(), (std::vector<std::string>{"CallSign.NOT", "NEWS.CFG", "news.dt1",
                                                          "news.dt2", "news.tx1", "news.tx2"}));
  EXPECT_EQ(drive.Read("news.dt1"), IndexBytes(Join({kN1}, Promoted({kW1}))));
  EXPECT_EQ(drive.Read("news.tx2"), TextBytes({kW2}));
}

// ---------------------------------------------------------------------------
// Failures before anything changes.

// The work directory seems to lie on another file system.
int OtherDeviceStat(const char* path, struct stat* st) {
  int result = real_host.stat(path, st);
  if (result == 0 && std::string(path) == "./") st->st_dev += 1;
  return result;
}

struct RefusalCase {
  const char* name;
  int status;
  std::function<void(const Drive&)> spoil;
  std::function<void()> prepare;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PromotionRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PromotionRefusal, StopsWithTheStoreUnchanged) {
  const RefusalCase& c = GetParam();
  // With and without newspaper files: none may be made, none changed
  // (the newspaper's text ends in the 26 that an append would remove).
  for (bool with_newspaper : {true, false}) {
    Drive drive;
    drive.Configure(5, true);
    StoreState before = Stores(with_newspaper ? std::vector<Article>{kEmpty}
                                              : std::vector<Article>{},
                               {kW1, kW2});
    if (with_newspaper) *before.tx1 += "\x1A";
    Put(drive, before);
    c.spoil(drive);
    before = Snapshot(drive);
    RunResult r = Promote(drive, c.prepare);
    EXPECT_EQ(r.status, c.status) << with_newspaper;
    char number[4];
    snprintf(number, sizeof number, "%03d", c.status);
    EXPECT_NE(r.out.find(kFound + "Runtime error " + number + " at "), std::string::npos)
        << Hex(r.out);
    EXPECT_EQ(Snapshot(drive), before) << with_newspaper << "\n" << Describe(Snapshot(drive));
    EXPECT_TRUE(drive.WorkFiles().empty());
  }
}

void ReadOnly(const Drive& drive, const char* name) {
  if (drive.Exists(name)) {
    ASSERT_EQ(chmod(drive.PathOf(name).c_str(), 0444), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromotionRefusal,
    ::testing::Values(
        RefusalCase{"MissingWaitingText", 2, [](const Drive& d) { d.Remove("NEWS.TX2"); }, nullptr},
        RefusalCase{"ReadOnlyWaitingIndex", 5, [](const Drive& d) { ReadOnly(d, "NEWS.DT2"); },
                    nullptr},
        RefusalCase{"ReadOnlyWaitingText", 5, [](const Drive& d) { ReadOnly(d, "NEWS.TX2"); },
                    nullptr},
        RefusalCase{"OtherFileSystem", 17, [](const Drive&) {},
                    [] { host.stat = OtherDeviceStat; }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(PromotionTest, ReadOnlyNewspaperFilesStopWith5) {
  for (const char* name : {"NEWS.DT1", "NEWS.TX1"}) {
    Drive drive;
    drive.Configure(5, false);
    Put(drive, Stores({kN1}, {kW1}));
    ReadOnly(drive, name);
    StoreState before = Snapshot(drive);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 5) << name;
    EXPECT_EQ(Snapshot(drive), before) << name;
  }
}

// A waiting index without a whole record fails at its first read: the
// newspaper files made for the promotion are gone again.
TEST(PromotionTest, BrokenWaitingIndexLeavesTheNewspaperAsItWas) {
  for (bool with_newspaper : {true, false}) {
    Drive drive;
    drive.Configure(5, false);
    StoreState before = Stores(with_newspaper ? std::vector<Article>{kN1}
                                              : std::vector<Article>{},
                               {kW1});
    before.dt2 = std::string(50, 'z');
    Put(drive, before);
    RunResult r = Promote(drive);
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(Snapshot(drive), before) << Describe(Snapshot(drive));
  }
}

// ---------------------------------------------------------------------------
// Failures on the way: the newspaper is cut back while the waiting list
// still lists the promoted articles, so no article ever stands in both
// stores or twice in one.

struct SweepKind {
  const char* label;
  HostCall call;
  int error;
};

const SweepKind kSweepKinds[] = {
    {"write", HostCall::kWrite, ENOSPC},  {"pwrite", HostCall::kPwrite, ENOSPC},
    {"fsync", HostCall::kFsync, EIO},     {"rename", HostCall::kRename, EIO},
    {"unlink", HostCall::kUnlink, EIO},   {"close", HostCall::kClose, EIO},
    {"read", HostCall::kRead, EIO},       {"pread", HostCall::kPread, EIO},
    {"ftruncate", HostCall::kFtruncate, EIO},
};

struct SweepCase {
  const char* name;
  int num_of_news;
  std::vector<Article> news, waiting;
  size_t promoted;
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class PromotionSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(PromotionSweep, EveryFailedStepLeavesOneWholeState) {
  const SweepCase& c = GetParam();
  std::vector<Article> moved(c.waiting.begin(), c.waiting.begin() + long(c.promoted));
  std::vector<Article> left(c.waiting.begin() + long(c.promoted), c.waiting.end());
  const StoreState before = Stores(c.news, c.waiting);
  const StoreState after = Stores(Join(c.news, Promoted(moved)), left);
  // Between the two waiting-list steps: its index is new, its text old.
  StoreState between = after;
  between.tx2 = before.tx2;
  for (const SweepKind& kind : kSweepKinds) {
    for (int nth = 1; nth < 60; ++nth) {
      Drive drive;
      drive.Configure(c.num_of_news, true);
      Put(drive, before);
      const FaultPlan plan{
          .call = kind.call, .nth = nth, .error = kind.error, .marker = drive.PathOf("/fired")};
      RunResult r = Promote(drive, [plan] { InstallFault(plan); });
      bool fired = drive.Exists("/fired");
      StoreState state = Snapshot(drive);
      std::string where = std::string(kind.label) + " #" + std::to_string(nth);
      if (r.status == 0) {
        // The fault did no harm, or a probe that failed hid the waiting
        // list and nothing was looked at.
        if (r.out.find(kFound) == std::string::npos) {
          EXPECT_EQ(state, before) << where;
        } else {
          EXPECT_EQ(state, after) << where << "\n" << Describe(state);
        }
        EXPECT_TRUE(drive.WorkFiles().empty()) << where;
        if (!fired) break;
        continue;
      }
      EXPECT_TRUE(fired) << where;
      EXPECT_NE(r.out.find("Runtime error "), std::string::npos) << where;
      bool whole = state == before || state == after;
      bool half = state == between;
      EXPECT_TRUE(whole || half) << where << "\n" << Describe(state);
      if (half) {
        EXPECT_EQ(int(kind.call), int(left.empty() ? HostCall::kUnlink : HostCall::kRename))
            << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromotionSweep,
    ::testing::Values(SweepCase{"Some", 3, {kN1}, {kW1, kW2, kW3}, 2},
                      SweepCase{"All", 5, {kN1}, {kW1, kW2}, 2},
                      SweepCase{"IntoNoNewspaper", 5, {}, {kW1, kW2}, 2}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A kill between the two waiting-list replacements: the promoted articles
// stand in the newspaper only, and every waiting record keeps its text.
int RenameThenDie(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  if (result == 0 && std::string(from).find("temp$$$.dat") != std::string::npos) raise(SIGKILL);
  return result;
}

TEST(PromotionTest, KillBetweenTheRenamesPromotesNothingTwice) {
  Drive drive;
  drive.Configure(3, false);
  Put(drive, Stores({kN1}, {kW1, kW2, kW3}));
  RunResult r = Promote(drive, [] { host.rename = RenameThenDie; });
  EXPECT_EQ(r.status, 1000 + SIGKILL);
  StoreState state = Snapshot(drive);
  EXPECT_EQ(state.dt1, IndexBytes(Join({kN1}, Promoted({kW1, kW2}))));
  EXPECT_EQ(state.dt2, IndexBytes({kW3}));
  EXPECT_EQ(state.tx2, TextBytes({kW1, kW2, kW3}));
}

// The keyboard interrupt during the promotion waits until both stores are
// whole, then ends the run with 255.
int FsyncThenInterrupt(int fd) {
  raise(SIGINT);
  return real_host.fsync(fd);
}

TEST(PromotionTest, InterruptWaitsForTheWholePromotion) {
  Drive drive;
  drive.Configure(3, true);
  Put(drive, Stores({kN1}, {kW1, kW2, kW3}));
  RunResult r = Promote(drive, [] { host.fsync = FsyncThenInterrupt; });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kFound + Line(kW1, "Actived.") + Line(kW2, "Actived.") +
                       Line(kW3, "Waiting."));
  EXPECT_EQ(Snapshot(drive), Stores(Join({kN1}, Promoted({kW1, kW2})), {kW3}));
  EXPECT_TRUE(drive.WorkFiles().empty());
}

}  // namespace
