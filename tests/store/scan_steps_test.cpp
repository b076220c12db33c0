// The scan's bulk passes over bytes in memory, against the byte-wise walk:
// how far a run passes without a whole mark, where an allowance of steps
// ends in it, and where the next mark's head at a line start stands. Each
// is checked with the processor's vector forms and with the plain ones, over
// board text (dashes in runs, broken marks, addresses) and at every
// allowance that puts the end of a page on each byte of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/processor.h"
#include "store/mark_rule.h"
#include "store/scan.h"
#include "store/store.h"

namespace {

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The reference walk from the start state at `from`: where `allowance`
// steps end, and how many it took (fewer when the bytes end first). A mark
// cut off by `stop` counts as a step that ends there; a whole mark as one
// that takes the byte behind it too (the bulk passes stop in front of it).
size_t ModelSteps(const std::string& s, size_t from, size_t stop, int32_t allowance,
                  int32_t& taken) {
  const unsigned char* p = Bytes(s) + from;
  const unsigned char* end = Bytes(s) + stop;
  taken = 0;
  while (p < end && taken < allowance) {
    if (ReferenceStep(p, end) == MarkStep::kWhole && p < end) ++p;
    ++taken;
  }
  return size_t(p - Bytes(s));
}

// Where the reference walk from `from` meets a whole mark, or a mark that
// `stop` leaves undecided, or the end: the walk is in its start state after
// each step.
size_t ModelMark(const std::string& s, size_t from, size_t stop) {
  const unsigned char* p = Bytes(s) + from;
  const unsigned char* end = Bytes(s) + stop;
  while (p < end) {
    const unsigned char* step = p;
    const MarkStep kind = ReferenceStep(p, end);
    if (kind == MarkStep::kWhole || kind == MarkStep::kUndecided) return size_t(step - Bytes(s));
  }
  return size_t(p - Bytes(s));
}

// Board text: words, dashes alone and in runs, addresses, R: lines, and the
// mark broken in every way; whole marks only where `marks` is set.
std::string BoardText(std::mt19937& rng, size_t length, bool marks) {
  static const char* const kPieces[] = {
      "sporadic-E ", "check-in ", "-- ", "--- ", "---- ", "------------------------------\r\n",
      "de DL0ABC @ DB0XYZ.#BAY.DEU.EU\r\n", "R:250413/0207Z @:N0BBS.#TST.USA.NOAM #:74188 [Town]\r\n",
      "-[@", "-[@]", "-[@]x", "-[x", "--[@] ", "-[-[@x", "-[@-", "-[@]-", "-", "[@] ", "@", "[",
      "text of a line ", "\r\n", "73 ", "a-", "-b"};
  std::string s;
  while (s.size() < length) {
    if (marks && rng() % 200 == 0) {
      s += "-[@] ";
      continue;
    }
    s += kPieces[rng() % std::size(kPieces)];
  }
  s.resize(length);
  if (!marks) {
    // A whole mark that the pieces make by chance is broken.
    for (size_t at = ModelMark(s, 0, s.size()); at + 5 <= s.size() && s.compare(at, 5, "-[@] ") == 0;
         at = ModelMark(s, 0, s.size()))
      s[at + 4] = 'x';
  }
  return s;
}

class ScanStepsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = scan_detail::use_vectors;
    if (GetParam() && !ProcessorHasVectors())
      GTEST_SKIP() << "no vector forms on this processor";
    scan_detail::use_vectors = GetParam() ? 1 : 0;
  }
  void TearDown() override { scan_detail::use_vectors = saved_; }

  // Every allowance from 1 to `most`, and the pages of a display, from each
  // of a few starting places.
  void CheckSteps(const std::string& s, size_t stop, int32_t most, const std::string& label) {
    for (size_t from : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65)}) {
      if (from > stop) continue;
      // Start states only: the model walks from the start.
      if (from > 0 && ModelMark(s, 0, from) != from) continue;
      std::vector<int32_t> allowances;
      for (int32_t a = 1; a <= most; ++a) allowances.push_back(a);
      allowances.push_back(449);
      allowances.push_back(450);
      allowances.push_back(1 << 30);
      for (int32_t allowance : allowances) {
        int32_t want_taken = 0;
        size_t want = ModelSteps(s, from, stop, allowance, want_taken);
        int32_t taken = -1;
        const unsigned char* got = PassSteps(Bytes(s) + from, Bytes(s) + stop, allowance, taken);
        ASSERT_EQ(size_t(got - Bytes(s)), want)
            << label << " from " << from << " allowance " << allowance;
        ASSERT_EQ(taken, want_taken) << label << " from " << from << " allowance " << allowance;
      }
    }
  }

  // Pages of `page` steps, one after another, as the display takes them.
  void CheckPages(const std::string& s, size_t stop, int32_t page, const std::string& label) {
    size_t want = 0;
    const unsigned char* got = Bytes(s);
    int pages = 0;
    while (want < stop) {
      int32_t want_taken = 0;
      int32_t taken = 0;
      want = ModelSteps(s, want, stop, page, want_taken);
      got = PassSteps(got, Bytes(s) + stop, page, taken);
      ASSERT_EQ(size_t(got - Bytes(s)), want) << label << " page " << pages << " of " << page;
      ASSERT_EQ(taken, want_taken) << label << " page " << pages << " of " << page;
      ++pages;
    }
  }

  // Many pages at once, as the display takes them while nobody can answer
  // its pauses: the same page ends as page after page of the walk, with the
  // first page of `first` steps, across calls that fill the notes, and a 26
  // ending the bytes.
  void CheckPagesAtOnce(const std::string& s, size_t stop, int32_t first, int32_t page,
                        const std::string& label) {
    const size_t end_of_text = std::min(stop, s.find('\x1A'));
    const size_t walk_stop = ModelMark(s, 0, end_of_text);
    std::vector<size_t> want_ends;
    size_t want = 0;
    int32_t want_taken = 0;
    for (int32_t allowance = first;; allowance = page) {
      want = ModelSteps(s, want, walk_stop, allowance, want_taken);
      if (want_taken < allowance) break;
      want_ends.push_back(want);
    }
    // The copy: the bytes passed, with the page-end text in front of each
    // page end.
    const std::string page_end = "<page>";
    std::string want_copy;
    for (size_t i = 0, begin = 0; i <= want_ends.size(); ++i) {
      const size_t end = i < want_ends.size() ? want_ends[i] : want;
      want_copy += s.substr(begin, end - begin);
      if (i < want_ends.size()) want_copy += page_end;
      begin = end;
    }
    std::vector<size_t> got_ends;
    std::string got_copy;
    const unsigned char* got = Bytes(s);
    int32_t taken = 0;
    static PageEnds ends;
    // Room as the contract asks, and not a byte more, in memory of its own,
    // so that a write past it is caught.
    std::vector<unsigned char> room(stop + page_end.size() * PageEnds::kCapacity +
                                    PageCopy::kOverrun);
    for (int32_t allowance = first;; allowance = page) {
      PageCopy copy{room.data(), page_end};
      got = PassPages(got, Bytes(s) + stop, allowance, page, ends, taken, copy);
      got_copy.append(reinterpret_cast<const char*>(room.data()), size_t(copy.written - room.data()));
      for (int32_t i = 0; i < ends.count; ++i) got_ends.push_back(size_t(ends.at[i] - Bytes(s)));
      if (ends.count < PageEnds::kCapacity) break;
      ASSERT_EQ(taken, 0) << label;
      ASSERT_EQ(size_t(got - Bytes(s)), got_ends.back()) << label;
    }
    ASSERT_EQ(got_ends, want_ends) << label << " first " << first << " page " << page;
    ASSERT_EQ(size_t(got - Bytes(s)), want) << label << " first " << first << " page " << page;
    ASSERT_EQ(taken, want_taken) << label << " first " << first << " page " << page;
    ASSERT_TRUE(got_copy == want_copy) << label << " first " << first << " page " << page;
  }

  int saved_ = -1;
};

INSTANTIATE_TEST_SUITE_P(Forms, ScanStepsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Vector") : std::string("Plain");
                         });

TEST_P(ScanStepsTest, StepsOfBoardText) {
  std::mt19937 rng(9241);
  for (int round = 0; round < 40; ++round) {
    std::string s = BoardText(rng, 300 + rng() % 400, false);
    size_t stop = ModelMark(s, 0, s.size());
    CheckSteps(s, stop, 200, "round " + std::to_string(round));
  }
}

TEST_P(ScanStepsTest, PagesOfBoardText) {
  std::mt19937 rng(7117);
  for (int round = 0; round < 20; ++round) {
    std::string s = BoardText(rng, 20000 + rng() % 20000, false);
    size_t stop = ModelMark(s, 0, s.size());
    for (int32_t page : {1, 2, 3, 7, 63, 64, 65, 127, 449, 450, 1000})
      CheckPages(s, stop, page, "round " + std::to_string(round));
  }
}

TEST_P(ScanStepsTest, ManyPagesAtOnceOfBoardText) {
  std::mt19937 rng(6421);
  for (int round = 0; round < 12; ++round) {
    std::string s = BoardText(rng, 3000 + rng() % 30000, false);
    // Now and then the readable text ends early, also right behind a dash.
    if (round % 3 == 1) s[s.size() / 2 + rng() % 64] = '\x1A';
    if (round % 3 == 2) {
      const size_t dash = s.find('-', s.size() / 3);
      if (dash != std::string::npos && dash + 1 < s.size()) s[dash + 1] = '\x1A';
    }
    const size_t stop = ModelMark(s, 0, s.size());
    const std::string label = "round " + std::to_string(round);
    for (int32_t page : {1, 2, 3, 7, 63, 64, 65, 449})
      for (int32_t first : {1, 5, 64, 450}) CheckPagesAtOnce(s, stop, first, page, label);
  }
}

// A 26 right behind the start of a broken mark, where the mark's bytes
// cross the edge of a block.
TEST_P(ScanStepsTest, EndOfTextInsideAMarkAtEveryPlace) {
  for (size_t at = 120; at <= 136; ++at) {
    for (const char* mark : {"-", "--", "-[", "-[@", "-[@]", "---["}) {
      const std::string s =
          std::string(at, 'a') + mark + "\x1A" + "[@] more -[@] " + std::string(70, 'b');
      const size_t stop = ModelMark(s, 0, s.size());
      const std::string label = std::string(mark) + " at " + std::to_string(at);
      for (int32_t page : {1, 7, 449})
        for (int32_t first : {1, 64, 125, 450}) CheckPagesAtOnce(s, stop, first, page, label);
    }
  }
}

// Runs of dashes across block edges: every length of run at every place.
TEST_P(ScanStepsTest, DashRunsAtEveryPlace) {
  for (size_t run = 1; run <= 5; ++run) {
    for (size_t at = 55; at <= 72; ++at) {
      for (const char* after : {"x", "[x", "[@x", "[@]x", "-"}) {
        std::string s = std::string(at, 'a') + std::string(run, '-') + after + std::string(140, 'b');
        size_t stop = ModelMark(s, 0, s.size());
        CheckSteps(s, stop, 140, "run " + std::to_string(run) + " at " + std::to_string(at) + " then " + after);
      }
    }
  }
}

TEST_P(ScanStepsTest, PassWithoutMarkOfBoardText) {
  std::mt19937 rng(5503);
  for (int round = 0; round < 200; ++round) {
    std::string s = BoardText(rng, 50 + rng() % 3000, true);
    for (size_t from : {size_t(0), size_t(1), size_t(2)}) {
      if (from > s.size() || (from > 0 && ModelMark(s, 0, from) != from)) continue;
      const unsigned char* got = PassWithoutMark(Bytes(s) + from, Bytes(s) + s.size());
      size_t want = ModelMark(s, from, s.size());
      // The pass may stop short of an undecided end, at a start state.
      size_t at = size_t(got - Bytes(s));
      ASSERT_LE(at, want) << "round " << round;
      ASSERT_EQ(ModelMark(s, from, at), at) << "round " << round;
      if (want + 5 <= s.size() && s.compare(want, 5, "-[@] ") == 0) {
        ASSERT_EQ(at, want) << "round " << round << ": a whole mark is found";
      }
    }
  }
}

// After `from`: a mark's head right after a CR or an LF, or a 26.
size_t ModelLineMarkOrEnd(const std::string& s, size_t from) {
  for (size_t p = from + 1; p < s.size(); ++p) {
    if (s[p] == '\x1A') return p;
    if (s.compare(p, 3, "-[@") == 0 && (s[p - 1] == '\r' || s[p - 1] == '\n')) return p;
  }
  return s.size();
}

TEST_P(ScanStepsTest, NextLineMarkHeadOrEnd) {
  std::mt19937 rng(8807);
  for (int round = 0; round < 400; ++round) {
    std::string s = BoardText(rng, 1 + rng() % 600, true);
    // Line starts with marks, and now and then a 26.
    for (size_t at = 0; at < s.size(); at += 1 + rng() % 90) {
      if (rng() % 4 == 0) s.insert(at, rng() % 2 ? "\r\n-[@" : "\n-[@x");
      if (rng() % 40 == 0) s[at] = '\x1A';
    }
    for (size_t from = 0; from < s.size() && from < 80; from += 1 + rng() % 7) {
      const unsigned char* got = NextLineMarkHeadOrEnd(Bytes(s) + from, Bytes(s) + s.size());
      ASSERT_EQ(got == nullptr ? s.size() : size_t(got - Bytes(s)), ModelLineMarkOrEnd(s, from))
          << "round " << round << " from " << from;
    }
  }
}

}  // namespace
