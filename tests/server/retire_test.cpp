// Retirement of old articles: with MaxAge in NEWS.CFG the batch job removes
// every newspaper article stamped more than MaxAge days before today, in
// one pass, before its room test, so that waiting articles move up in the
// same run. The clock is set through the seam: today is 20 December 2026.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

time_t fixed_now = 0;
time_t FixedTime(time_t* out) {
  if (out != nullptr) *out = fixed_now;
  return fixed_now;
}

// Noon of the day, in the host's time zone, as the programs read the clock.
time_t Noon(int year, int month, int day) {
  struct tm parts = {};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = 12;
  parts.tm_isdst = -1;
  return mktime(&parts);
}

const std::string kToday = "261220";

Article Stamped(const std::string& author, const std::string& title, const std::string& stamp) {
  return {author, "261101", title, stamp, "Body of " + title + "\r\n"};
}

std::string Line(const Article& a, const char* outcome) {
  return "Article \"" + a.title + "\" of " + a.author + " (" + a.date + "): \r\n" + outcome +
         "\r\n";
}

std::vector<Article> StampedToday(std::vector<Article> list) {
  for (Article& a : list) a.stamp = kToday;
  return list;
}

// How often the run looks at the newspaper's index (opens and stats), on
// standard error when it ends.
int index_looks = 0;
bool IsIndex(const char* path) {
  std::string p(path);
  return p.size() >= 9 && p.compare(p.size() - 9, 9, "/NEWS.DT1") == 0;
}
int CountingOpen(const char* path, int flags, mode_t mode) {
  if (IsIndex(path)) ++index_looks;
  return real_host.open(path, flags, mode);
}
int CountingStat(const char* path, struct stat* st) {
  if (IsIndex(path)) ++index_looks;
  return real_host.stat(path, st);
}
void TellingExit(int status) {
  fprintf(stderr, "index looks %d\n", index_looks);
  real_host.exit_process(status);
}

const std::string kNoWaiting = "\r\nCheck file NEWS.DT2 : Not found.\r\n";
const std::string kFoundWaiting = "\r\nCheck file NEWS.DT2 : Found.\r\n";
const std::string kNoIncoming = "\r\nCheck file NEWS.NEW : Not found.\r\n";

class RetireTest : public ::testing::Test {
 protected:
  void Settings(const std::string& lines) {
    drive_.Write("NEWS.CFG", Crlf(lines));
    drive_.Write("CallSign.NOT", "");
  }
  // The batch job on 20 December 2026.
  RunResult Run() {
    RunOptions options;
    options.input_is_null = true;
    return RunEntry(QuiraxMain, {}, drive_, options, [] {
      fixed_now = Noon(2026, 12, 20);
      host.time = FixedTime;
    });
  }
  void ExpectStore(const char* index, const char* text, const std::vector<Article>& articles) {
    if (articles.empty()) {
      EXPECT_FALSE(drive_.Exists(index));
      EXPECT_FALSE(drive_.Exists(text));
      return;
    }
    EXPECT_EQ(Hex(drive_.Read(index)), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read(text)), Hex(TextBytes(articles)));
  }
  // The batch job as Run, which tells on standard error how often it
  // looked at the newspaper's index.
  RunResult CountedRun() {
    RunOptions options;
    options.input_is_null = true;
    return RunEntry(QuiraxMain, {}, drive_, options, [] {
      fixed_now = Noon(2026, 12, 20);
      host.time = FixedTime;
      host.open = CountingOpen;
      host.stat = CountingStat;
      host.exit_process = TellingExit;
    });
  }
  // Nothing of the change is left: no temporary, no journal.
  void ExpectClean() {
    EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
    EXPECT_FALSE(drive_.Exists("NEWS.JNL"));
  }

  Drive drive_;
};

struct StampCase {
  const char* name;
  const char* stamp;
  bool expires;  // with MaxAge=30 on 20 December 2026
};

class StampAge : public RetireTest, public ::testing::WithParamInterface<StampCase> {};

// The article under test stands between two of today's, which stay.
TEST_P(StampAge, RetiresOnlyWhatIsOlderThanMaxAge) {
  const StampCase& c = GetParam();
  const Article first = Stamped("N0ONE", "Stays before", kToday);
  const Article tested = Stamped("N0AGE", "Under test", c.stamp);
  const Article last = Stamped("N0TWO", "Stays after", kToday);
  Settings("NumOfNews=5\nVerbose=ON\nMaxAge=30\n");
  WriteNewspaper(drive_, {first, tested, last});
  RunResult r = Run();
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  if (c.expires) {
    EXPECT_EQ(Hex(r.out),
              Hex(kQuiraxBanner + Line(tested, "Expired.") + kNoWaiting + kNoIncoming));
    ExpectStore("NEWS.DT1", "NEWS.TX1", {first, last});
  } else {
    EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + kNoWaiting + kNoIncoming));
    ExpectStore("NEWS.DT1", "NEWS.TX1", {first, tested, last});
  }
  ExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StampAge,
    ::testing::Values(StampCase{"ThirtyOneDaysAgo", "261119", true},
                      StampCase{"ThirtyDaysAgoIsTheLastDayKept", "261120", false},
                      StampCase{"TwentyNineDaysAgo", "261121", false},
                      StampCase{"Today", "261220", false},
                      StampCase{"Tomorrow", "261221", false},
                      StampCase{"LastYear", "251220", true},
                      StampCase{"Year99Is1999", "991231", true},
                      StampCase{"Year70Is1970", "700101", true},
                      StampCase{"Year69Is2069", "690101", false},
                      StampCase{"LeapDayOf2000", "000229", true},
                      StampCase{"NoLeapDayIn2025", "250229", false},
                      StampCase{"Month13", "261320", false},
                      StampCase{"Month00", "260020", false},
                      StampCase{"Day00", "261100", false},
                      StampCase{"November31", "261131", false},
                      StampCase{"FiveDigits", "26112", false},
                      StampCase{"Empty", "", false},
                      StampCase{"Letters", "2611O1", false},
                      StampCase{"Blanks", "26 101", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The boundary follows MaxAge: with MaxAge=1 yesterday stays and the day
// before goes.
TEST_F(RetireTest, MaxAgeOfOneDayKeepsYesterday) {
  const Article yesterday = Stamped("N0YES", "Yesterday", "261219");
  const Article before = Stamped("N0BEF", "The day before", "261218");
  Settings("NumOfNews=5\nVerbose=ON\nmaxage=1\n");
  WriteNewspaper(drive_, {before, yesterday});
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + Line(before, "Expired.") + kNoWaiting + kNoIncoming));
  ExpectStore("NEWS.DT1", "NEWS.TX1", {yesterday});
  ExpectClean();
}

// A full newspaper: the expired articles make room, and the oldest waiting
// articles move up in the same run with today's stamp; the rest waits.
TEST_F(RetireTest, ExpiredArticlesMakeRoomForWaitingOnesInTheSameRun) {
  const Article old1 = Stamped("N0OLD1", "Old one", "261101");
  const Article fresh = Stamped("N0NEW", "Fresh one", "261215");
  const Article odd = Stamped("N0ODD", "Stamp no date", "26XX15");
  const Article old2 = Stamped("N0OLD2", "Old two", "261010");
  const Article w1 = Stamped("N0W1", "First waiting", "261218");
  const Article w2 = Stamped("N0W2", "Second waiting", "261219");
  const Article w3 = Stamped("N0W3", "Third waiting", "261219");
  Settings("NumOfNews=4\nVerbose=ON\nMaxAge=30\n");
  WriteNewspaper(drive_, {old1, fresh, odd, old2});
  WriteWaitingList(drive_, {w1, w2, w3});
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + Line(old1, "Expired.") + Line(old2, "Expired.") +
                            kFoundWaiting + Line(w1, "Actived.") + Line(w2, "Actived.") +
                            Line(w3, "Waiting.") + kNoIncoming));
  std::vector<Article> newspaper = {fresh, odd};
  for (const Article& a : StampedToday({w1, w2})) newspaper.push_back(a);
  ExpectStore("NEWS.DT1", "NEWS.TX1", newspaper);
  ExpectStore("NEWS.DT2", "NEWS.TX2", {w3});
  ExpectClean();
}

// Every article expired: the newspaper's files go, and the waiting articles
// make a new newspaper; Verbose off, only the news lines would show.
TEST_F(RetireTest, AllExpiredThenAllWaitingMoveUp) {
  const Article old1 = Stamped("N0OLD1", "Old one", "261101");
  const Article old2 = Stamped("N0OLD2", "Old two", "000101");
  const Article w1 = Stamped("N0W1", "First waiting", "261218");
  Settings("NumOfNews=2\nMaxAge=30\n");
  WriteNewspaper(drive_, {old1, old2});
  WriteWaitingList(drive_, {w1});
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner));
  ExpectStore("NEWS.DT1", "NEWS.TX1", StampedToday({w1}));
  ExpectStore("NEWS.DT2", "NEWS.TX2", {});
  ExpectClean();
}

// Every article expired and nothing waits: the newspaper is left without
// files, as after the deletion of its last article.
TEST_F(RetireTest, AllExpiredLeavesNoNewspaper) {
  Settings("NumOfNews=2\nVerbose=ON\nMaxAge=30\n");
  const Article old1 = Stamped("N0OLD1", "Old one", "261101");
  WriteNewspaper(drive_, {old1});
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + Line(old1, "Expired.") + kNoWaiting + kNoIncoming));
  ExpectStore("NEWS.DT1", "NEWS.TX1", {});
  ExpectClean();
}

// The intake of the same run files into the room that is left.
TEST_F(RetireTest, TheIntakeOfTheSameRunFillsTheNewspaperAfterTheRetirement) {
  const Article old1 = Stamped("N0OLD1", "Old one", "261101");
  const Article fresh = Stamped("N0NEW", "Fresh one", "261215");
  Settings("NumOfNews=2\nVerbose=ON\nMaxAge=30\n");
  WriteNewspaper(drive_, {old1, fresh});
  drive_.Write("NEWS.NEW", IncomingMessage("N0USR", "Incoming", "261220", "New text\r\n"));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + Line(old1, "Expired.") + kNoWaiting +
                            "\r\nCheck file NEWS.NEW : Found.\r\n"
                            "News \"Incoming\" by N0USR  : \r\nAccept.\r\n"));
  ExpectStore("NEWS.DT1", "NEWS.TX1",
              {fresh, Article{"N0USR ", "261220", "Incoming", kToday, "New text\r\n"}});
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  ExpectClean();
}

// Kept bodies are carried byte for byte, a broken mark and an empty last
// body (with the 26 that ends it) included; the waiting list is untouched
// when the newspaper stays full.
TEST_F(RetireTest, KeptBodiesStayByteForByte) {
  Article broken = Stamped("N0BRK", "Broken mark", "261215");
  broken.body = "A -[@x and --[@] kept\r\nsecond line\r\n";
  const Article old1 = Stamped("N0OLD1", "Old one", "261101");
  Article empty = Stamped("N0EMP", "Empty last", "261216");
  empty.body = "\x1a";
  const Article w1 = Stamped("N0W1", "First waiting", "261218");
  Settings("NumOfNews=1\nMaxAge=30\n");
  WriteNewspaper(drive_, {broken, old1, empty});
  WriteWaitingList(drive_, {w1});
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  ExpectStore("NEWS.DT1", "NEWS.TX1", {broken, empty});
  ExpectStore("NEWS.DT2", "NEWS.TX2", {w1});
  ExpectClean();
}

struct OffCase {
  const char* name;
  const char* line;  // the MaxAge line of NEWS.CFG, "" for none
};

class MaxAgeOff : public RetireTest, public ::testing::WithParamInterface<OffCase> {};

// MaxAge missing, 0, negative or not a number: nothing retires, and the
// index is looked at no more often than without the key.
TEST_P(MaxAgeOff, RetiresNothingAndReadsNoIndexForIt) {
  const OffCase& c = GetParam();
  const std::vector<Article> articles = {Stamped("N0OLD1", "Old one", "261101"),
                                         Stamped("N0OLD2", "Old two", "000101")};
  Settings("NumOfNews=5\nVerbose=ON\n");
  WriteNewspaper(drive_, articles);
  RunResult plain = CountedRun();

  Settings(std::string("NumOfNews=5\nVerbose=ON\n") + c.line + "\n");
  RunResult r = CountedRun();
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + kNoWaiting + kNoIncoming));
  EXPECT_EQ(Hex(r.out), Hex(plain.out));
  ExpectStore("NEWS.DT1", "NEWS.TX1", articles);
  EXPECT_NE(plain.err.find("index looks "), std::string::npos);
  // A value the reading turns into something else is told, and only that.
  std::string err = r.err;
  const std::string told = "quirax: " + drive_.store() + "/NEWS.CFG: line 3 ";
  const size_t at = err.find(told);
  const bool slip = c.line[0] == 'M' && std::string(c.line) != "MaxAge=0";
  EXPECT_EQ(at != std::string::npos, slip) << err;
  if (at != std::string::npos) err.erase(at, err.find('\n', at) + 1 - at);
  EXPECT_EQ(err, plain.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxAgeOff,
                         ::testing::Values(OffCase{"Missing", ""}, OffCase{"Zero", "MaxAge=0"},
                                           OffCase{"Negative", "MaxAge=-30"},
                                           OffCase{"NotANumber", "MaxAge=thirty"},
                                           OffCase{"Comment", "#MaxAge=30"},
                                           OffCase{"SemicolonComment", ";MaxAge=30"},
                                           OffCase{"TrailingBlank", "MaxAge=30 "}),
                         [](const auto& info) { return std::string(info.param.name); });

// The check that the counting is not blind: with MaxAge on, the index is
// read for the retirement.
TEST_F(RetireTest, TheIndexIsReadWhenMaxAgeIsOn) {
  WriteNewspaper(drive_, {Stamped("N0NEW", "Fresh one", "261215")});
  Settings("NumOfNews=2\n");
  RunResult plain = CountedRun();
  Settings("NumOfNews=2\nMaxAge=30\n");
  RunResult on = CountedRun();
  EXPECT_NE(on.err, plain.err);
  ExpectStore("NEWS.DT1", "NEWS.TX1", {Stamped("N0NEW", "Fresh one", "261215")});
}

// Only the batch job retires: a listing and a KILL leave old articles be.
TEST_F(RetireTest, OnlyTheBatchJobRetires) {
  const std::vector<Article> articles = {Stamped("N0OLD1", "Old one", "261101"),
                                         Stamped("N0OLD2", "Old two", "261102"),
                                         Stamped("N0OLD3", "Old three", "261103")};
  Settings("NumOfNews=5\nVerbose=ON\nMaxAge=30\n");
  WriteNewspaper(drive_, articles);
  RunOptions options;
  options.input_is_null = true;
  auto clock = [] {
    fixed_now = Noon(2026, 12, 20);
    host.time = FixedTime;
  };
  RunResult list = RunEntry(QuiraxMain, {"L"}, drive_, options, clock);
  EXPECT_EQ(list.status, 0);
  ExpectStore("NEWS.DT1", "NEWS.TX1", articles);
  RunResult kill = RunEntry(QuiraxMain, {"K", "2"}, drive_, options, clock);
  EXPECT_EQ(kill.status, 0);
  ExpectStore("NEWS.DT1", "NEWS.TX1", {articles[0], articles[2]});
}

// The real program with the real clock: articles stamped 40 and 10 days
// ago under MaxAge=30; the old ones go and waiting articles move up in the
// same run.
std::string StampDaysAgo(int days) {
  time_t then = time(nullptr) - time_t(days) * 24 * 60 * 60;
  struct tm parts;
  localtime_r(&then, &parts);
  char text[40];
  snprintf(text, sizeof text, "%02d%02d%02d", parts.tm_year % 100, parts.tm_mon + 1,
           parts.tm_mday);
  return text;
}

TEST_F(RetireTest, FortyDaysOldGoTenDaysOldStayAndWaitingMoveUp) {
  const Article old1 = Stamped("N0OLD1", "Forty days one", StampDaysAgo(40));
  const Article young = Stamped("N0YNG", "Ten days", StampDaysAgo(10));
  const Article old2 = Stamped("N0OLD2", "Forty days two", StampDaysAgo(40));
  const Article w1 = Stamped("N0W1", "First waiting", StampDaysAgo(2));
  const Article w2 = Stamped("N0W2", "Second waiting", StampDaysAgo(1));
  Settings("NumOfNews=3\nVerbose=ON\nMaxAge=30\n");
  WriteNewspaper(drive_, {old1, young, old2});
  WriteWaitingList(drive_, {w1, w2});
  RunResult r = RunProgram(kQuirax, {}, drive_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + Line(old1, "Expired.") + Line(old2, "Expired.") +
                            kFoundWaiting + Line(w1, "Actived.") + Line(w2, "Actived.") +
                            kNoIncoming));
  Article p1 = w1, p2 = w2;
  p1.stamp = p2.stamp = TodayStamp6();
  ExpectStore("NEWS.DT1", "NEWS.TX1", {young, p1, p2});
  ExpectStore("NEWS.DT2", "NEWS.TX2", {});
  ExpectClean();
}

}  // namespace
