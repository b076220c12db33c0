// Helpers of the robustness tests: the store checker and the inventory of a
// store (store_inventory.h), the jobs that change it (jobs.h), programs
// started apart (spawn.h), and the figures the tests leave for the
// robustness page.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/jobs.h"
#include "tests/support/spawn.h"
#include "tests/support/store_inventory.h"

namespace robust {

// The path of the newscheck program, beside the servers it checks.
inline std::string CheckerPath() {
#ifdef NEWSCHECK_PATH
  return NEWSCHECK_PATH;
#else
  return std::string(kQuirax).substr(0, std::string(kQuirax).rfind('/')) + "/newscheck";
#endif
}

// The failures the running test has recorded so far: a table of cases
// counts how many of its cases failed.
inline int FailuresSoFar() {
  const ::testing::TestResult* result =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed()) ++n;
  return n;
}

// The figures of a test for the robustness page: lines appended to the
// file named by ROBUST_FIGURES, when it is set.
inline void Figure(const std::string& line) {
  const char* path = getenv("ROBUST_FIGURES");
  if (path == nullptr || *path == 0) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

}  // namespace robust
