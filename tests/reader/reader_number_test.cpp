// Where the reader's article number comes from and how it is tested.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reader/reader_fixture.h"

namespace {

using namespace reader_test;

// ---------------------------------------------------------------------------
// The article number: from the second word, or typed at the prompt.

struct NumberCase {
  std::vector<std::string> words;  // after the command word
  int shown;                       // article shown, 0 for "Number ERROR..."
};

TEST(ReaderNumber, FromTheCommandLine) {
  // The large values fit a number kept to its low 16 bits: 65538 - 65536 = 2 is shown, while 70000
  // - 65536 = 4464 is beyond the three articles. An empty word after the number does no harm, but
  // "x" there spoils it, and a blank may stand on either side of the digits.
  const NumberCase cases[] = {
      {{"2"}, 2},         {{" 2"}, 2},       {{"$2"}, 2},        {{"+3"}, 3},
      {{"65538"}, 2},     {{"1", ""}, 1},    {{"0"}, 0},         {{"-1"}, 0},
      {{"4"}, 0},         {{"2x"}, 0},       {{"abc"}, 0},       {{"2 "}, 2},
      {{"70000"}, 0},     {{"$FFFFFFFF"}, 0}, {{"2", "x"}, 0},
  };
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  for (const NumberCase& c : cases) {
    std::vector<std::string> args = {"R"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = RunProgram(kVestril, args, drive);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
    // Articles are numbered from 1 and kThree from 0. The test for 0 has to come first, since
    // size_t(0 - 1) would index far outside the vector.
    const std::string expected =
        c.shown == 0 ? kNumberError : Shown(kThree[size_t(c.shown - 1)], kThree[size_t(c.shown - 1)].body);
    EXPECT_EQ(r.out, kBanner + expected) << testing::PrintToString(args) << Hex(r.out);

    // KILL takes its number the same way; a refused one changes nothing.
    if (c.shown == 0) {
      // Only refused numbers are tried with KILL: an accepted one would delete from the newspaper
      // that all the cases share, and the later ones would find other articles under their
      // numbers.
      args[0] = "K";
      r = RunProgram(kVestril, args, drive);
      EXPECT_EQ(r.status, 0) << testing::PrintToString(args);
      EXPECT_EQ(r.out, kBanner + kNumberError) << testing::PrintToString(args);
      EXPECT_EQ(Snapshot(drive), before) << testing::PrintToString(args);
    }
  }
}

struct TypedCase {
  std::string input;
  int shown;  // 0 for "Number ERROR..."
};

TEST(ReaderNumber, TypedAtThePrompt) {
  // Blank lines are passed over until a number comes, and the rest of its line is ignored, as in
  // "2 3". Input that ends without a number counts as 0, and \x1A ends it too, so the 2 behind it
  // is not seen. That literal is in two pieces because the hex escape would otherwise take in the
  // 2.
  const TypedCase cases[] = {
      {"2\r\n", 2},       {"2\n", 2},          {"  2  \r\n", 2},    {"\r\n\n\r\n3\r\n", 3},
      {"2 3\r\n", 2},     {"$1\r\n", 1},       {"65537\n", 1},      {"", 0},
      {"\r\n\r\n", 0},    {"4\r\n", 0},        {"0\r\n", 0},        {"-1\r\n", 0},
      {"\x1A" "2\r\n", 0},
  };
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  for (const TypedCase& c : cases) {
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, {"R"}, drive, options);
    EXPECT_EQ(r.status, 0) << Hex(c.input);
    const std::string expected =
        c.shown == 0 ? kNumberError : Shown(kThree[size_t(c.shown - 1)], kThree[size_t(c.shown - 1)].body);
    EXPECT_EQ(r.out, kBanner + kReadPrompt + expected) << Hex(c.input) << Hex(r.out);
    if (c.shown == 0) {
      // The options are kept from the run above, so KILL gets the same typed bytes at its own
      // prompt.
      r = RunProgram(kVestril, {"k"}, drive, options);
      EXPECT_EQ(r.out, kBanner + kKillPrompt + kNumberError) << Hex(c.input);
      EXPECT_EQ(Snapshot(drive), before) << Hex(c.input);
    }
  }
}

// The prompt is stricter than the command line: "2x" as a word gives the number error and status
// 0, while "12x" typed here ends the run with a fatal line and status 106.
TEST(ReaderNumber, TextThatIsNoNumberStopsWith106) {
  Drive drive;
  WriteNewspaper(drive, kThree);
  const std::vector<std::string> before = Snapshot(drive);
  const struct {
    const char* word;
    std::string prompt;
  } commands[] = {{"R", kReadPrompt}, {"K", kKillPrompt}};
  for (const auto& command : commands) {
    for (const char* typed : {"12x\r\n", "abc\n", "2-\r\n"}) {
      SCOPED_TRACE(std::string(command.word) + ", typed " + Hex(typed));
      RunOptions options;
      options.input = typed;
      RunResult r = RunProgram(kVestril, {command.word}, drive, options);
      EXPECT_EQ(r.status, 106) << command.word << " " << typed;
      const std::string head = kBanner + command.prompt;
      // An assertion rather than an expectation, because substr(head.size()) on the next line
      // throws when the output is shorter than the head.
      ASSERT_EQ(r.out.substr(0, head.size()), head);
      EXPECT_TRUE(IsFatalLine(r.out.substr(head.size()), "106")) << Hex(r.out.substr(head.size()));
    }
  }
  EXPECT_EQ(Snapshot(drive), before);
}

TEST(ReaderNumber, WithoutANewspaperEveryNumberFails) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string prompt;
  } cases[] = {
      {{"R", "1"}, "", ""},
      {{"K", "1"}, "", ""},
      {{"R"}, "1\r\n", kReadPrompt},
      {{"K"}, "1\r\n", kKillPrompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + ", typed \"" + Hex(c.input) + "\"");
    Drive drive;
    // The store holds waiting articles only, so a run that took number 1 from the waiting list
    // would show or delete something here instead of failing.
    WriteWaitingList(drive, kWaiting);
    const std::vector<std::string> before = Snapshot(drive);
    RunOptions options;
    options.input = c.input;
    RunResult r = RunProgram(kVestril, c.args, drive, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.prompt + kNumberError) << testing::PrintToString(c.args);
    EXPECT_EQ(Snapshot(drive), before);
  }
}

}  // namespace
