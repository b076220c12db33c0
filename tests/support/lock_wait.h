// Runs that wait, told apart without sleeping: a run started apart in a
// forked child (a program's entry, with the seam changed there as the test
// wants), whose standard input the test types into while it runs and whose
// standard output it reads as it comes; and the signal a run gives when it
// begins to wait for the store lock. So a test of two runs at once orders
// them by what they have done, not by how long it took, and tests the same
// thing on a slow machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace lock_wait {

// In the child, before the entry: the first time a non-blocking flock of the
// run meets EWOULDBLOCK (the lock is held, the run begins to wait for it),
// the file at `marker` is created. Wraps whatever flock the seam has.
void SignalLockWait(const std::string& marker);

// In the test: waits until the file exists; false after the time bound.
bool AwaitSignal(const std::string& marker, int timeout_seconds = 60);

// A run going on beside the test.
struct LiveRun {
  pid_t pid = -1;
  int input = -1;   // the run's standard input, written by Type; -1 once closed
  int output = -1;  // its standard output, read by AwaitOutput and Finish
  int error = -1;   // its standard error
  std::string out;  // what it has written so far
  std::string err;
};

// Starts the entry with the arguments on the drive (working directory and
// NEWS_DRIVE as RunEntry sets them), standard input a pipe the test holds.
LiveRun StartEntry(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                   const std::function<void()>& prepare = nullptr);

// Reads the run's output until it holds `text`; false when the run ended
// or the time bound passed first.
bool AwaitOutput(LiveRun& run, const std::string& text, int timeout_seconds = 60);

// Writes bytes to the run's standard input.
void Type(LiveRun& run, const std::string& bytes);

// Closes the run's input, reads the rest of its output and waits for it
// (killing it after the time bound); the status is 1000 + signal for a
// killed run.
RunResult Finish(LiveRun& run, int timeout_seconds = 60);

}  // namespace lock_wait
