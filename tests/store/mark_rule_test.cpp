// The separator-mark rule itself, as the reference walker gives it: the
// steps and marks of small texts that show each part of the rule. The fast
// walkers are held to this walker in scan_test, scan_steps_test and the
// filing and checker tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/mark_rule.h"

namespace {

// The steps of a text, one letter each: t a byte of text, b a broken mark
// with its breaking byte, M a whole mark, u a mark the end leaves undecided.
std::string Steps(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  std::string steps;
  while (p < end) {
    switch (ReferenceStep(p, end)) {
      case MarkStep::kText: steps += 't'; break;
      case MarkStep::kBroken: steps += 'b'; break;
      case MarkStep::kWhole: steps += 'M'; break;
      case MarkStep::kUndecided: steps += 'u'; break;
    }
  }
  return steps;
}

struct RuleCase {
  const char* label;
  std::string text;
  std::string steps;
};

TEST(MarkRule, StepsOfSmallTexts) {
  const std::vector<RuleCase> cases = {
      {"a whole mark", "-[@] ", "M"},
      {"text around it", "a-[@] b", "tMt"},
      {"one dash more is text", "--[@] ", "btttt"},
      {"two dashes more hold a mark", "---[@] ", "bM"},
      {"three dashes more are text", "----[@] ", "bbtttt"},
      {"a breaking dash starts nothing", "-[-[@] ", "btttt"},
      {"broken at each byte", "-x-[x-[@x-[@]x", "bbbb"},
      {"cut off at the end", "ab-[@]", "ttu"},
      {"a lone dash at the end", "-", "u"},
      {"a mark after a line end", "\r\n-[@] R:", "ttMtt"},
      {"routing text", "N0BBS.#TST.USA-NOAM", std::string(14, 't') + "bttt"},
  };
  for (const RuleCase& c : cases) EXPECT_EQ(Steps(c.text), c.steps) << c.label;
}

TEST(MarkRule, TheWalkIsInItsStartStateAfterEveryStep) {
  MarkWalk walk;
  const std::string text = "--[@] x-[@] -[@-";
  std::vector<int> held;
  for (char c : text) {
    walk.Take(static_cast<unsigned char>(c));
    held.push_back(walk.held);
  }
  EXPECT_EQ(held, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 1, 2, 3, 0}));
}

}  // namespace
