// MaxSize in NEWS.CFG, in KiB: an incoming article whose stored body (its
// separator marks escaped, a final line end added) would be longer than
// MaxSize x 1024 bytes is not filed; its news line is written as for any
// message, and with Verbose on the result is "Article too long.". The deny
// list and the duplicate test come first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;
using ::PrintTo;

const std::string kTooLong = "Article too long.\r\n";
const std::string kAccept = "Accept.\r\n";

// A body of exactly `bytes` bytes: lines of 62 letters and CR LF, the first
// `marks` lines opening with a separator mark, and `end` as its last bytes
// (after a letter, so that nothing but `end` decides its line end).
std::string Body(size_t bytes, int marks = 0, const std::string& end = "\r\n") {
  std::string body(bytes - end.size(), 'a');
  for (size_t i = 0; i < body.size(); ++i) {
    if (i % 64 == 62) body[i] = '\r';
    else if (i % 64 == 63) body[i] = '\n';
    else body[i] = char('a' + i % 26);
  }
  for (int m = 0; m < marks; ++m) body.replace(size_t(m) * 64, 5, "-[@] ");
  if (!body.empty()) body.back() = 'z';
  return body + end;
}

// The body as a store's text holds it.
std::string Stored(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body.compare(i, 5, "-[@] ") == 0) out += '-';
    out += body[i];
  }
  const bool line_end = out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0;
  if (!line_end && out.back() != '\r') out += "\r\n";
  return out;
}

class MaxSizeTest : public IntakeTest {
 protected:
  void Settings(const std::string& more, int num_of_news = 5) {
    drive_.Write("NEWS.CFG", Crlf("NumOfNews=" + std::to_string(num_of_news) +
                                  "\nVerbose=ON\n" + more));
    if (!drive_.Exists("CallSign.NOT")) drive_.Write("CallSign.NOT", "");
  }
  std::string Lines(const std::string& results) { return kBanner + kNoWaiting + kFound + results; }
};

struct SizeCase {
  std::string name;
  int max_size;  // KiB
  std::string body;
  bool filed;
};

std::vector<SizeCase> SizeCases() {
  return {
      {"AtTheLimit", 4, Body(4096), true},
      {"OneBelow", 4, Body(4095), true},
      {"OneAbove", 4, Body(4097), false},
      {"FiveKiBUnderFour", 4, Body(5 * 1024), false},
      // Each escaped mark is a byte more.
      {"MarksReachTheLimit", 4, Body(4093, 3), true},
      {"MarksPassTheLimit", 4, Body(4094, 3), false},
      // A body ending in a lone LF gets CR LF.
      {"AddedLineEndReachesTheLimit", 4, Body(4094, 0, "\n"), true},
      {"AddedLineEndPassesTheLimit", 4, Body(4095, 0, "\n"), false},
      // Longer than one block of quirax.$$$: the body is read from the file
      // again, and again for its filing.
      {"LongAtTheLimit", 69, Body(70656 - 100, 100), true},
      {"LongOneAbove", 69, Body(70656 - 99, 100), false},
      {"LongFarBelow", 100, Body(70000, 100), true},
  };
}

class MaxSizeLimit : public MaxSizeTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MaxSizeLimit, FilesOnlyWhatFits) {
  const SizeCase& c = GetParam();
  ASSERT_EQ(Stored(c.body).size() <= size_t(c.max_size) * 1024, c.filed) << "the case itself";
  Settings("MaxSize=" + std::to_string(c.max_size) + "\n");
  drive_.Write("NEWS.NEW", IncomingMessage("N0BIG", "Big one", "261220", c.body) + kGood2);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(Lines(News("Big one", "N0BIG ") + (c.filed ? kAccept : kTooLong) +
                                  News("Second", "G4XYZ ") + kAccept)));
  std::vector<Article> filed;
  if (c.filed) filed.push_back(Filed("N0BIG ", "261220", "Big one", Stored(c.body)));
  filed.push_back(Filed("G4XYZ ", "261222", "Second", "two\r\n"));
  ExpectNewspaper(filed);
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
  ExpectConsumed();
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxSizeLimit, ::testing::ValuesIn(SizeCases()),
                         [](const auto& info) { return info.param.name; });

// The deny list's and the duplicate test's lines win over the size; a
// message refused for its size is no duplicate of a later one.
TEST_F(MaxSizeTest, DenyListAndDuplicateComeFirst) {
  Settings("MaxSize=4\n");
  drive_.Write("CallSign.NOT", "N9BAD\r\n");
  Newspaper({kOld1});
  const std::string big = Body(5 * 1024);
  drive_.Write("NEWS.NEW", IncomingMessage("N9BAD", "Refused sender", "261220", big) +
                               IncomingMessage("N0OLD", kOld1.title, kOld1.date, big) +
                               IncomingMessage("N0TWIN", "Twin", "261221", big) +
                               IncomingMessage("N0TWIN", "Twin", "261221", "short\r\n"));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(Lines(News("Refused sender", "N9BAD ") + "Not valid callsign.\r\n" +
                                  News(kOld1.title, "N0OLD ") + "The article is exist.\r\n" +
                                  News("Twin", "N0TWIN") + kTooLong + News("Twin", "N0TWIN") +
                                  kAccept)));
  ExpectNewspaper({kOld1, Filed("N0TWIN", "261221", "Twin", "short\r\n")});
  ExpectConsumed();
}

// A full newspaper: a long article does not wait either.
TEST_F(MaxSizeTest, ALongArticleDoesNotWaitEither) {
  Settings("MaxSize=4\n", 1);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", IncomingMessage("N0BIG", "Big one", "261220", Body(5 * 1024)) + kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kFound + News("Big one", "N0BIG ") + kTooLong +
                            News("First", "N0USR ") +
                            "Accepted article bat waiting (Full newpaper).\r\n"));
  ExpectNewspaper({kOld1});
  ExpectWaiting(Today1());
  ExpectConsumed();
}

// Verbose off: the news line stands, the result line does not.
TEST_F(MaxSizeTest, VerboseOffShowsTheNewsLineOnly) {
  drive_.Write("NEWS.CFG", Crlf("NumOfNews=5\nMaxSize=4\n"));
  drive_.Write("CallSign.NOT", "");
  drive_.Write("NEWS.NEW", IncomingMessage("N0BIG", "Big one", "261220", Body(5 * 1024)));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + News("Big one", "N0BIG ")));
  EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
  EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  ExpectConsumed();
}

struct OffCase {
  const char* name;
  const char* line;  // "" for no MaxSize line
};

class MaxSizeOff : public MaxSizeTest, public ::testing::WithParamInterface<OffCase> {};

TEST_P(MaxSizeOff, FilesEverySize) {
  Settings(std::string(GetParam().line) + "\n");
  const std::string big = Body(200 * 1024, 3);
  drive_.Write("NEWS.NEW", IncomingMessage("N0BIG", "Big one", "261220", big));
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(Lines(News("Big one", "N0BIG ") + kAccept)));
  ExpectNewspaper({Filed("N0BIG ", "261220", "Big one", Stored(big))});
  ExpectConsumed();
}

INSTANTIATE_TEST_SUITE_P(Cases, MaxSizeOff,
                         ::testing::Values(OffCase{"Missing", ""}, OffCase{"Zero", "MaxSize=0"},
                                           OffCase{"Negative", "maxsize=-4"},
                                           OffCase{"NotANumber", "MaxSize=four"},
                                           OffCase{"Comment", "#MaxSize=4"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
