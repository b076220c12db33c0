// The power-loss sweep: a store-changing job recorded once under the
// recording host (durable_host.h), and the next ordinary run (the batch job)
// tried on every state that a power cut could leave; then the store must be
// sound, hold every article exactly once (in the newspaper, the waiting
// list, or still in NEWS.NEW) with its body intact, and no NEWS.LCK may be
// left to hold off the board. A cut after the run has ended must not take
// back the change it reported done, as the batch job or a reader sees it.
//
// The recorded run is the job itself, or, for the sweeps of the recovery,
// the batch job that follows a run of the job killed at a chosen call: its
// recovery is then swept as well.
#pragma once

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/durable_host.h"
#include "tests/support/fault_tools.h"

namespace power {

inline constexpr Combination kAllCombinations[] = {
    Combination::kAllUnsyncedLost, Combination::kNamesKeptDataLost, Combination::kUnsyncedKept};

enum class Wrong { kNextRun, kUnsound, kLost, kTwice, kChanged, kLockLeft, kJournalLeft, kUndone };
inline constexpr int kWrongKinds = 8;
extern const char* const kWrongNames[kWrongKinds];

// Where a first run of the job is killed (SIGKILL) before the recorded run.
struct KillAt {
  std::string call;      // "rename", "unlink", "link", "fsync", "write" or "open"
  std::string path_end;  // the call's file (for rename and link, the first), by its name
  int occurrence = 1;    // the n-th such call of the run
  bool after = true;     // right after the call, or right before it
  // The next run starts in another directory: the killed run's temporaries
  // are not where it looks (a reader's kill, then the board's batch job).
  bool elsewhere = false;
};

struct Sweep {
  int status = -1;  // of the recorded run
  int cuts = 0;
  int fsyncs = 0;
  int next_runs = 0;  // distinct states tried (cut points that leave the same
                      // files share one next run)
  // Per cut point and combination, what is wrong after the next run ("" when
  // nothing is).
  std::vector<std::array<std::string, kCombinations>> wrong;
  std::vector<std::string> calls;        // per cut point, the call it follows
  int failing[kCombinations] = {};       // failing cut points per combination
  int kinds[kWrongKinds] = {};           // failing (cut point, combination) by kind
  std::vector<std::string> failures;     // one line per run of cut points that fail alike
  std::vector<std::string> fsync_calls;  // the run's fsyncs, in order
  std::vector<std::string> fsync_sites;  // and the places in the programs that asked for them
  std::string trouble;
};

// Runs the job on the drive and kills it at the call; false when the run
// was not killed there.
bool RunKilled(const robust::Job& job, const KillAt& at, const Drive& drive);

// Sweeps the job (with `first`: the batch job after the job killed there).
// The n-th fsync of the recorded run is removed when skip_fsync is n.
Sweep SweepJob(const robust::Job& job, int skip_fsync, const KillAt* first = nullptr);
std::string Summary(const std::string& name, const Sweep& sweep);

// The jobs of the sweeps: small stores, one article per author, so that a
// call sign names an article.
std::vector<robust::Job> SweptJobs();

// A run of a job killed at a call, and the batch job after it.
struct RecoveryCase {
  robust::Job job;  // its name names the case
  KillAt kill;
};
std::vector<RecoveryCase> RecoveryCases();
inline void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.job.name; }

}  // namespace power
