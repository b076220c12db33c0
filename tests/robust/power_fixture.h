// What the power-loss tests share: the three ways a cut leaves the disk and
// the store-changing jobs that run under the recording host.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/durable_host.h"
#include "tests/support/fault_tools.h"
#include "tests/support/power_sweep.h"

namespace power_test {

using power::Combination;
using power::Files;
using robust::Held;
using robust::Job;

using power::kAllCombinations;

inline std::vector<Job> Scenarios() { return power::SweptJobs(); }

}  // namespace power_test
