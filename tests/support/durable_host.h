// A recording host for power-loss tests. It runs a program entry in a
// forked child with every file call of the seam wrapped: the real call is
// made, and the recorder keeps, per file (by inode) and per directory, what
// a power cut would keep. A file's data is on disk up to its last fsync; a
// name (created, renamed, removed) is on disk once its directory was
// fsynced after it. After every call the recorder notes the files a power
// cut right there would leave, in three combinations the kernel allows, so
// that each state can be laid out on a fresh drive and the next run tried
// on it. Only the store directory and the current directory are followed;
// files elsewhere are not part of a state.
//
// Every entry of the seam that reads or changes files is wrapped here; a
// new one (fdatasync, say) must be wrapped too, or the states miss what it
// does. An fsync is known by its number in the run and by the place in the
// programs that asked for it (host_sync_caller).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace power {

enum class Combination {
  // Every file as of its last fsync, every directory's names as of its last
  // directory fsync: a file never made durable by name is absent.
  kAllUnsyncedLost,
  // The names as they stand, the data as of each file's last fsync (a file
  // never synced is empty): metadata journaled, data not yet written back.
  kNamesKeptDataLost,
  // Everything as it stands: the cut came after the kernel wrote it all.
  kUnsyncedKept,
};
inline constexpr int kCombinations = 3;
const char* CombinationName(Combination combination);

// The files of the store directory and of the current directory by name
// ("store/NEWS.DT1", "work/quirax.$$$") with their bytes.
using Files = std::map<std::string, std::string>;

struct CutPoint {
  int index = 0;                  // calls made when the power fails; 0 is before the first
  std::string call;               // the last call made, readably ("fsync store/NEWS.TX1")
  int fsync_number = 0;           // when that call is an fsync: which one of the run (1-based)
  std::string fsync_site;         // and the place in the programs that asked for it
                                  // ("deletion.cpp:71"), as the layer names it
  int state[kCombinations] = {};  // per combination, an index into Recording::states
};

struct Recording {
  std::vector<Files> states;   // each distinct state once
  std::vector<CutPoint> cuts;  // one per call, and one before the first
  int fsyncs = 0;              // the run's fsync calls, the removed one included
  RunResult run;               // the recorded run's own status and output
  std::string trouble;         // what kept the recorder from doing its work
};

struct RecordOptions {
  // The n-th fsync of the run (1-based) succeeds without making anything
  // durable: a run that lost that fsync. 0 removes none.
  int skip_fsync = 0;
  std::string input;  // standard input of the run
};

// Runs the entry on the drive (its store directory and work/ as the current
// directory) and records every cut point.
Recording RecordRun(ProgramEntry entry, const std::vector<std::string>& args, const Drive& drive,
                    const RecordOptions& options = {});

// The files of a drive's store and work directories as a state holds them.
Files FilesOf(const Drive& drive);
// Lays a state out on a fresh drive.
void Materialise(const Files& files, const Drive& drive);
// "store/NEWS.DT1 (204) work/temp.$$$ (0)", for failure messages.
std::string Describe(const Files& files);

}  // namespace power
