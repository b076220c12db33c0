// Kills placed at chosen system calls: a run of a job, killed with SIGKILL
// right after its n-th call that changes a file (an open for writing, a
// write, a cut, a sync, a rename, an erase, a link), so that a sweep over n
// from 1 to the count of a whole run strikes at every change the job makes,
// on any machine, whatever its speed.
#pragma once

#include "tests/support/jobs.h"

namespace robust {

// Runs the job in a child, killed after its n-th change; with n = 0
// nothing is killed and `changes` is set to the count of the whole run.
RunResult RunKilledAfterChange(const Job& job, const Drive& drive, int n, int* changes = nullptr);

}  // namespace robust
