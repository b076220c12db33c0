// What the power-loss tests share: the three ways a cut leaves the disk and
// the store-changing jobs that run under the recording host.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/durable_host.h"
#include "tests/support/fault_tools.h"

namespace power_test {

using power::Combination;
using power::Files;
using robust::Held;
using robust::Job;

inline constexpr Combination kAllCombinations[] = {
    Combination::kAllUnsyncedLost, Combination::kNamesKeptDataLost, Combination::kUnsyncedKept};

// Small stores, one article per author, so that a call sign names an article.
inline std::vector<Job> Scenarios() {
  using robust::Articles;
  return {
      {"IntakeWithRoom", false, {}, 6, Articles(1, 2), {}, Articles(10, 3, 2)},
      {"IntakeIntoFullNewspaper", false, {}, 2, Articles(1, 2), Articles(5, 1), Articles(10, 3, 2)},
      // An empty drive: the intake creates the newspaper's files, then the
      // waiting list's.
      {"FilingIntoNewFiles", false, {}, 2, {}, {}, Articles(20, 3, 2)},
      // Three of four move up; the waiting list is rebuilt with the fourth.
      {"PromotionOfSome", false, {}, 4, Articles(30, 1), Articles(40, 4, 2), {}},
      // No newspaper: the promotion creates its files.
      {"PromotionIntoNewNewspaper", false, {}, 3, {}, Articles(80, 4, 2), {}},
      // Both move up; the waiting list's files are erased.
      {"PromotionOfAll", false, {}, 5, Articles(30, 1), Articles(40, 2, 2), {}},
      // The server's kill: the deletion, then a promotion into the freed place.
      {"ServerKill", false, {"K", "2"}, 3, Articles(50, 3, 2), Articles(60, 2, 2), {}, 2},
      {"ReaderKill", true, {"K", "1"}, 5, Articles(70, 3, 2), {}, {}, 1},
  };
}

}  // namespace power_test
