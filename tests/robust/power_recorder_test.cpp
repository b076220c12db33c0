// The power-loss recorder itself: what each sync made durable, and a real run
// recorded without changing it.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/robust/power_fixture.h"

namespace {

using namespace power_test;

// ---------------------------------------------------------------------------
// The recorder itself.

// A small program through the seam: it erases GONE, writes a new file under
// a temporary name, syncs it, renames it over TARGET, syncs the store
// directory, and last writes LATE without any sync.
int ReplaceProgram(int, char**) {
  // NEWS_DRIVE must be set, since a null from getenv cannot become a string. This directory is the
  // one the expected files list under `store/`. The numbers at the ends of the lines are cut
  // points: adding or moving a call shifts them, and the `cut` values in RecorderCases with them.
  std::string store = std::string(getenv("NEWS_DRIVE")) + "/FBB/KORVUN";
  host.unlink((store + "/GONE").c_str());                                         // 1
  // The relative name lands in the working directory, so until the rename the file appears as
  // `work/new.tmp`.
  int fd = host.open("new.tmp", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);    // 2
  host.write(fd, "fresh", 5);                                                     // 3
  // Makes the bytes durable before the rename, so that TARGET cannot come out empty once its new
  // name is on disk.
  host.fsync(fd);                                                                 // 4
  host.close(fd);                                                                 // 5
  host.rename("new.tmp", (store + "/TARGET").c_str());                            // 6
  // The directory is opened only to be synced: that one fsync makes both the erase of GONE and the
  // rename durable.
  int dir = host.open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);      // 7
  host.fsync(dir);                                                                // 8
  host.close(dir);                                                                // 9
  // Created after the directory's sync, so neither this name nor its data is ever durable.
  fd = host.open((store + "/LATE").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);  // 10
  host.write(fd, "late", 4);                                                      // 11
  host.close(fd);                                                                 // 12
  return 0;
}

// One expectation: the files a power cut after call `cut` leaves under `combination`.
struct RecorderCase {
  std::string name;
  // Which fsync succeeds without effect: 0 for none, 1 for the new file's, 2 for the directory's.
  int skip_fsync;
  int cut;
  Combination combination;
  Files files;
};

// Cut 3, after the write and before its fsync, separates all three combinations: `lost` gives the
// starting files back, `names` shows new.tmp empty, `kept` shows it holding "fresh". With fsync 1
// removed, the directory's sync still makes the rename durable, so at cut 8 TARGET is empty even
// under `lost`.
std::vector<RecorderCase> RecorderCases() {
  // Must match what the test below writes to the drive.
  const Files start = {{"store/GONE", "gone"}, {"store/TARGET", "old"}};
  const Combination lost = Combination::kAllUnsyncedLost;
  const Combination names = Combination::kNamesKeptDataLost;
  const Combination kept = Combination::kUnsyncedKept;
  return {
      {"before the first call", 0, 0, lost, start},
      {"before the first call, kept", 0, 0, kept, start},
      {"an erase not yet synced is undone", 0, 1, lost, start},
      {"an erase kept", 0, 1, names, {{"store/TARGET", "old"}}},
      {"a new file's name is not yet on disk", 0, 3, lost, start},
      {"a new file's data is not yet on disk",
       0,
       3,
       names,
       {{"store/TARGET", "old"}, {"work/new.tmp", ""}}},
      {"a new file's data as written",
       0,
       3,
       kept,
       {{"store/TARGET", "old"}, {"work/new.tmp", "fresh"}}},
      {"the synced data", 0, 4, names, {{"store/TARGET", "old"}, {"work/new.tmp", "fresh"}}},
      {"a rename not yet synced is undone", 0, 6, lost, start},
      {"a rename kept", 0, 6, names, {{"store/TARGET", "fresh"}}},
      {"the directory synced: rename and erase on disk", 0, 8, lost, {{"store/TARGET", "fresh"}}},
      {"a file never synced by name is absent", 0, 12, lost, {{"store/TARGET", "fresh"}}},
      {"a file never synced is empty",
       0,
       12,
       names,
       {{"store/LATE", ""}, {"store/TARGET", "fresh"}}},
      {"at the end, kept", 0, 12, kept, {{"store/LATE", "late"}, {"store/TARGET", "fresh"}}},
      {"without the file's fsync, the renamed file is empty", 1, 8, lost, {{"store/TARGET", ""}}},
      {"without the directory's fsync, nothing changed", 2, 12, lost, start},
  };
}

TEST(RobustPowerRecorder, KeepsWhatEachSyncMadeDurable) {
  for (const RecorderCase& c : RecorderCases()) {
    SCOPED_TRACE(c.name);
    // The program changes the store, so each case needs a fresh drive and a recording of its own.
    Drive drive;
    drive.Write("GONE", "gone");
    drive.Write("TARGET", "old");
    power::RecordOptions options;
    options.skip_fsync = c.skip_fsync;
    power::Recording recording = power::RecordRun(ReplaceProgram, {}, drive, options);
    ASSERT_EQ(recording.trouble, "");
    ASSERT_EQ(recording.run.status, 0);
    // Twelve calls and the moment before the first; this also keeps the index `c.cut` (0 to 12) in
    // range.
    ASSERT_EQ(recording.cuts.size(), size_t(13));
    // A removed fsync is still counted, so the number is 2 in every case.
    EXPECT_EQ(recording.fsyncs, 2);
    // A cut point holds no files itself: for each combination it has an index into
    // `recording.states`.
    const power::CutPoint& cut = recording.cuts[size_t(c.cut)];
    EXPECT_EQ(power::Describe(recording.states[size_t(cut.state[int(c.combination)])]),
              power::Describe(c.files));
    // The text comparison above gives a readable failure; this one compares the files themselves.
    EXPECT_TRUE(recording.states[size_t(cut.state[int(c.combination)])] == c.files);
  }
}

// The cut points name their calls, and the recorder leaves the run as it
// would be without it: the same output, the same files; the first cut point
// is the drive as it was, the last one, kept, the drive as the run left it.
TEST(RobustPowerRecorder, RecordsARealRunWithoutChangingIt) {
  // The first scenario has to be one that QuiraxMain runs and that erases NEWS.NEW, as the last
  // check looks for that call.
  const Job job = Scenarios()[0];
  Drive plain;
  job.Build(plain);
  RunOptions null_input;
  null_input.input_is_null = true;
  RunResult unrecorded = RunEntry(QuiraxMain, job.args, plain, null_input);

  Drive drive;
  job.Build(drive);
  // Taken before the recording, because the run changes this drive.
  Files before = power::FilesOf(drive);
  power::Recording recording = power::RecordRun(QuiraxMain, job.args, drive);
  ASSERT_EQ(recording.trouble, "");
  EXPECT_EQ(recording.run.status, unrecorded.status);
  EXPECT_EQ(Hex(recording.run.out), Hex(unrecorded.out));
  EXPECT_EQ(power::Describe(power::FilesOf(drive)), power::Describe(power::FilesOf(plain)));
  EXPECT_TRUE(power::FilesOf(drive) == power::FilesOf(plain));
  ASSERT_GT(recording.cuts.size(), size_t(20));
  // Before the first call nothing is unsynced, so the three combinations must agree.
  for (Combination combination : kAllCombinations)
    EXPECT_TRUE(recording.states[size_t(recording.cuts[0].state[int(combination)])] == before);
  // Only the kept combination can equal the finished drive; the other two may drop whatever the
  // run left unsynced.
  const power::CutPoint& last = recording.cuts.back();
  EXPECT_TRUE(recording.states[size_t(last.state[int(Combination::kUnsyncedKept)])] ==
              power::FilesOf(drive));
  bool erased = false;
  for (const power::CutPoint& cut : recording.cuts)
    if (cut.call == "unlink store/NEWS.NEW") erased = true;
  EXPECT_TRUE(erased) << "the intake's erase of NEWS.NEW is among the calls";
}

}  // namespace
