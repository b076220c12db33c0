// The separator scan, in this process: the bulk path (no step count) must
// walk exactly as the byte-by-byte one does, and the counted walk as well,
// in copy and in skip mode, with and without a line end to pass first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "store/mark_rule.h"
#include "store/scan.h"
#include "store/store.h"
#include "tests/support/harness.h"

namespace {

struct ScanOutcome {
  std::string out;
  bool found = false;
  std::string rest;  // what the file still holds after the scan
  int steps = 0;     // a character, a broken mark, or the found mark's line
};

// The scan as the reference walk gives it, byte by byte: up to a whole
// mark "-[@] ", whose line is then passed over, or to the end of the text
// (its end or a 26).
ScanOutcome ModelScan(const std::string& s, bool copy, bool skip) {
  size_t p = 0;
  auto read = [&]() -> char { return p < s.size() ? s[p++] : '\x1A'; };
  auto at_end = [&] { return p >= s.size() || s[p] == '\x1A'; };
  auto at_line_end = [&] { return at_end() || s[p] == '\r'; };
  ScanOutcome o;
  for (;;) {
    char c = read();
    if (skip && c == '\r') {
      read();
      c = read();
      skip = false;
    }
    MarkWalk walk;
    std::string step;
    MarkByte got;
    for (;;) {
      step += c;
      got = walk.Take(static_cast<unsigned char>(c));
      if (got != MarkByte::kHeld) break;
      c = read();
    }
    if (got == MarkByte::kWhole) {
      read();
      while (!at_line_end()) read();
      o.found = true;
      ++o.steps;
      break;
    }
    if (copy) o.out += step;
    ++o.steps;
    if (at_end()) break;
  }
  o.rest = s.substr(p < s.size() ? p : s.size());
  return o;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(saved_, sizeof saved_), saved_);
    ASSERT_EQ(chdir(drive_.work().c_str()), 0);
    host = real_host;
    TakeIoError();
  }
  void TearDown() override {
    TakeIoError();
    ASSERT_EQ(chdir(saved_), 0);
  }
  // Counts the steps in allowances of `every`: each call ends one.
  struct Counter {
    int32_t every = 1;
    int calls = 0;
  };
  static int32_t CountSteps(void* context) {
    Counter& counter = *static_cast<Counter*>(context);
    ++counter.calls;
    return counter.every;
  }

  // counted: 0 without a step count, else the allowance of each count.
  ScanOutcome Scan(const std::string& bytes, bool copy, bool skip, int32_t counted) {
    drive_.Write("work/scan.in", bytes);
    OpenRead(in_, "scan.in");
    CreateText(out_, "scan.out");
    Counter counter{counted, 0};
    ScanSteps steps;
    steps.allowance = counted;
    steps.exhausted = CountSteps;
    steps.context = &counter;
    ScanEnd end = SeparatorScan(in_, copy ? ScanMode::kCopy : ScanMode::kSkip, &out_, skip,
                                counted != 0 ? &steps : nullptr);
    ScanOutcome o;
    o.found = end == ScanEnd::kSeparatorFound;
    o.steps = counted == 0 ? 0 : counter.calls * counted + (counted - steps.allowance);
    while (PeekChar(in_) >= 0) o.rest += char(ReadChar(in_));
    CloseText(in_);
    CloseText(out_);
    EXPECT_EQ(TakeIoError(), 0);
    o.out = drive_.Read("work/scan.out");
    return o;
  }

  void Check(const std::string& bytes, const std::string& label) {
    for (bool copy : {true, false}) {
      for (bool skip : {false, true}) {
        ScanOutcome want = ModelScan(bytes, copy, skip);
        for (int32_t counted : {0, 1, 7}) {
          ScanOutcome got = Scan(bytes, copy, skip, counted);
          std::string where = label + (copy ? " copy" : " skip") + (skip ? " line-end" : "") +
                              (counted != 0 ? " counted by " + std::to_string(counted) : "");
          ASSERT_EQ(got.found, want.found) << where;
          ASSERT_EQ(got.out, copy ? want.out : std::string()) << where;
          ASSERT_EQ(got.rest, want.rest) << where;
          if (counted != 0) {
            ASSERT_EQ(got.steps, want.steps) << where;
          }
        }
      }
    }
  }

  Drive drive_;
  char saved_[4096];
  static TextFile in_;
  static TextFile out_;
};
TextFile ScanTest::in_;
TextFile ScanTest::out_;

TEST_F(ScanTest, SmallCases) {
  const std::vector<std::string> cases = {
      "",
      "\x1A",
      "plain text\r\n",
      "text\r\n-[@] N0X 261201 Next\r\nits body\r\n",
      "mid-line -[@] mark ends it\r\nrest",
      "-[x -[@y -[@]z --[@] hidden\r\n",
      "\r\nbody after the line end\r\n-[@] A B C\r\n",
      "\r\n-[@] next at once\r\n",
      "\rX",
      "x\r\nstill pending? no\r\n",
      "up to a 26\x1Athen more -[@] x\r\n",
      "\r\n\x1A",
      "-",
      "-[@",
      "-[@] ",
      "-[@] no line end",
      "ends in a dash -",
      // Runs of dashes and marks broken by a dash, a CR or a 26.
      "---[@] odd run\r\n", "----[@] even run\r\n", "-[-[@] y\r\n", "-[@-[@] z\r\n",
      "-\x1A after", "a-\r\n-[@] b\r\n", "e-mail check-in sporadic-E -[@] c\r\n",
  };
  for (const std::string& bytes : cases) Check(bytes, "\"" + Hex(bytes) + "\"");
}

TEST_F(ScanTest, AroundTheBufferBlock) {
  const std::vector<std::string> tails = {
      "-[@] next\r\nrest", "-[@x tail\r\n", "--[@] hidden\r\n", "\r\nbody\r\n",
      "\x1A after the 26", "abc", "-", "-[@]", "\r", "-[@] ",
  };
  const size_t block = kTextBlock;
  for (size_t lead = block - 6; lead <= block + 2; ++lead)
    for (size_t t = 0; t < tails.size(); ++t)
      Check(std::string(lead, 'a') + tails[t], std::to_string(lead) + "+" + std::to_string(t));
  // The line-end skip when the CR is the block's last byte.
  Check("\r" + std::string(block - 1, 'a'), "CR then a block");
  Check(std::string(block - 1, 'a') + "\r\n-[@] x\r\n", "CR LF across the block");
}

TEST_F(ScanTest, RandomBytes) {
  std::mt19937 rng(4377);
  static const char kAlphabet[] = "-[@] \r\nab\x1A-[@]";
  for (int round = 0; round < 12; ++round) {
    size_t length = rng() % (3 * kTextBlock);
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      // Mostly ordinary bytes, so that long bulk runs alternate with marks.
      unsigned r = rng() % 100;
      bytes += r < 80 ? 'a' : kAlphabet[r % (sizeof kAlphabet - 1)];
    }
    Check(bytes, "round " + std::to_string(round));
  }
}

// Pieces of marks, whole and broken by dashes and the other mark bytes, so
// that every way of hiding or breaking a mark meets the bulk passes.
TEST_F(ScanTest, RandomMarkPieces) {
  std::mt19937 rng(6203);
  static const char* const kPieces[] = {"-", "--", "---", "-[", "-[@", "-[@]", "[@] ", "@",
                                        "]", " ", "\r\n", "\r", "text of a line", "-[@] "};
  for (int round = 0; round < 12; ++round) {
    size_t length = rng() % (2 * kTextBlock);
    std::string bytes;
    // The whole mark, which ends the scan, comes rarely.
    while (bytes.size() < length) {
      size_t piece = rng() % std::size(kPieces);
      if (piece == std::size(kPieces) - 1 && rng() % 50 != 0) continue;
      bytes += kPieces[piece];
    }
    Check(bytes, "round " + std::to_string(round));
  }
}

}  // namespace
