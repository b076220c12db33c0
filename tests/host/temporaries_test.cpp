// The fixed-name temporaries: created fresh over whatever stands under the
// name (a link, a hard link, a FIFO) without following or opening it, and
// removed by a run that stops, however it stops, unless a half-done change
// still needs them. And the heap overflow, which stops like any fatal error.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "host/host.h"
#include "runtime/io.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

using ::PrintTo;

// Creates the temporary named by the first word, as text or (second word
// "records") as records, writes to it and moves it to "made" for a look.
int CreateEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  static TextFile text;
  static RecordFile records;
  const String name = Arg(1);
  if (Arg(2) == "records") {
    CreateTemporary(records, name, 4);
    WriteRecord(records, "rec!");
    CloseRecords(records);
  } else {
    CreateTemporary(text, name);
    WriteText(text, "fresh");
    CloseText(text);
  }
  ReplaceFile(name, "made");
  SayLine("made");
  StopProgram(0);
}

struct Planted {
  std::string name;
  // Lays out what stands under the name in the work directory; `victim` is
  // a path outside it that must come through untouched.
  std::function<void(const std::string& at, const std::string& victim)> plant;
  int status;  // 0: the temporary is made; 5: refused, the entry stays
};

const std::string kVictimBytes = "the victim's own bytes\n";

void WriteVictim(const std::string& victim) {
  FILE* f = fopen(victim.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(kVictimBytes.data(), 1, kVictimBytes.size(), f);
  fclose(f);
}

std::vector<Planted> PlantedCases() {
  return {
      {"nothing", [](const std::string&, const std::string& v) { WriteVictim(v); }, 0},
      {"an older temporary, longer",
       [](const std::string& at, const std::string& v) {
         WriteVictim(v);
         WriteVictim(at);
       },
       0},
      {"a symbolic link to another file",
       [](const std::string& at, const std::string& v) {
         WriteVictim(v);
         ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0);
       },
       0},
      {"a dangling symbolic link",
       [](const std::string& at, const std::string& v) {
         ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0);
       },
       0},
      {"a hard link to another file",
       [](const std::string& at, const std::string& v) {
         WriteVictim(v);
         ASSERT_EQ(link(v.c_str(), at.c_str()), 0);
       },
       0},
      {"a FIFO",
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
       },
       0},
      {"a symbolic link to a FIFO",
       [](const std::string& at, const std::string& v) {
         ASSERT_EQ(mkfifo(v.c_str(), 0666), 0);
         ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0);
       },
       0},
      {"a symbolic link to a directory",
       [](const std::string& at, const std::string& v) {
         ASSERT_EQ(mkdir(v.c_str(), 0755), 0);
         ASSERT_EQ(symlink(v.c_str(), at.c_str()), 0);
       },
       0},
      {"a directory",
       [](const std::string& at, const std::string&) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0); },
       5},
      {"a read-only file",
       [](const std::string& at, const std::string&) {
         WriteVictim(at);
         ASSERT_EQ(chmod(at.c_str(), 0444), 0);
       },
       5},
  };
}

// What the path holds, readably: its kind, and a file's bytes.
std::string Look(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISLNK(st.st_mode)) return "link";
  FILE* f = fopen(path.c_str(), "rb");
  std::string bytes;
  char buffer[256];
  size_t n;
  while (f != nullptr && (n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  if (f != nullptr) fclose(f);
  return "file " + Hex(bytes);
}

TEST(Temporaries, AreCreatedFreshOverWhateverStandsUnderTheirName) {
  for (const Planted& c : PlantedCases()) {
    for (const char* as : {"text", "records"}) {
      SCOPED_TRACE(c.name + std::string(" / ") + as);
      Drive drive;
      const std::string at = drive.work() + "/Dat.$$$";
      const std::string victim = drive.root() + "/../victim";
      c.plant(at, victim);
      const std::string victim_before = Look(victim);
      const std::string entry_before = Look(at);
      RunOptions options;
      options.input_is_null = true;
      options.timeout_seconds = 20;
      RunResult r = RunEntry(CreateEntry, {"Dat.$$$", as}, drive, options);
      EXPECT_EQ(r.status, c.status) << Hex(r.out);
      EXPECT_EQ(Look(victim), victim_before);
      if (c.status == 0) {
        EXPECT_EQ(drive.Read("work/made"), std::string(as) == "text" ? "fresh" : "rec!");
        EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{"made"});
      } else {
        EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << Hex(r.out);
        EXPECT_EQ(Look(at), entry_before);
        EXPECT_FALSE(drive.Exists("work/made"));
      }
    }
  }
}

// An entry spelled in another case is the temporary's entry, as for any
// created file: it is replaced under its own spelling.
TEST(Temporaries, AnEntryOfAnotherCaseIsTheOneReplaced) {
  Drive drive;
  const std::string victim = drive.root() + "/../victim";
  WriteVictim(victim);
  ASSERT_EQ(symlink(victim.c_str(), (drive.work() + "/DAT.$$$").c_str()), 0);
  RunResult r = RunEntry(CreateEntry, {"Dat.$$$"}, drive);
  EXPECT_EQ(r.status, 0) << Hex(r.out);
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{"made"});
  EXPECT_EQ(Look(victim), "file " + Hex(kVictimBytes));
}

// ---------------------------------------------------------------------------
// A run that stops removes what it created.

void MarkerHook() {
  // A stop hook still finds the temporaries in place: they go after it.
  static TextFile marker;
  TryCreateText(marker, EntryExists("temp$$$.dat") ? "hook saw temporary" : "hook saw none");
  TryCloseText(marker);
  TakeIoError();
}

// Creates both of a change's temporaries, then ends as the word says.
int StopEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SetStopHook(MarkerHook);
  static TextFile text;
  static RecordFile records;
  CreateTemporary(records, "temp$$$.dat", 102);
  CreateTemporary(text, "temp$$$.txt");
  WriteText(text, "half a change");
  const String how = Arg(1);
  if (how == "fatal") {
    RaiseIoError(kDiskWriteError);
    FatalIoCheck();
  }
  if (how == "heap") std::get_new_handler()();
  if (how == "interrupt") {
    raise(SIGTERM);
    SayLine("at the next console write");
  }
  if (how == "renamed-one") {
    CloseRecords(records);
    ReplaceFile("temp$$$.dat", "in-store.dat");
    FatalStop(kDiskWriteError, Where::current());
  }
  if (how == "erased-one") {
    CloseRecords(records);
    EraseFile("temp$$$.dat");
    FatalStop(kDiskWriteError, Where::current());
  }
  if (how == "taken-over") {
    // Someone else's file has taken the name since: it is not ours to remove.
    unlink("temp$$$.txt");
    FILE* f = fopen("temp$$$.txt", "wb");
    if (f != nullptr) fclose(f);
    FatalStop(kDiskWriteError, Where::current());
  }
  StopProgram(0);
}

struct StopCase {
  std::string name;
  int status;
  std::vector<std::string> left;  // the work directory afterwards
};

TEST(Temporaries, AStoppedRunRemovesThoseItCreated) {
  const StopCase cases[] = {
      {"fatal", 101, {"hook saw temporary"}},
      {"heap", 203, {"hook saw temporary"}},
      {"interrupt", 255, {"hook saw temporary"}},
      {"stop", 0, {"hook saw temporary"}},
      // Once a change has moved one new file into the store, its partner
      // finishes the change and stays.
      {"renamed-one", 101, {"hook saw none", "in-store.dat", "temp$$$.txt"}},
      {"erased-one", 101, {"hook saw none"}},
      {"taken-over", 101, {"hook saw temporary", "temp$$$.txt"}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    Drive drive;
    RunOptions options;
    options.input_is_null = true;
    RunResult r = RunEntry(StopEntry, {c.name}, drive, options);
    EXPECT_EQ(r.status, c.status) << Hex(r.out);
    EXPECT_EQ(drive.WorkFiles(), c.left);
  }
}

// ---------------------------------------------------------------------------
// The heap overflow: an allocation that cannot be served ends the run with
// the runtime's error 203, after the stop hooks and the removal of the
// temporaries, with one fatal line.

int HeapEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SetStopHook(MarkerHook);
  static RecordFile records;
  CreateTemporary(records, "temp$$$.dat", 102);
  SayLine("before");
  if (Arg(1) == "limit") {
    // A limit on the address space a little above what the run holds.
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr || fscanf(statm, "%ld %ld", &pages, &resident) != 2) return 250;
    fclose(statm);
    rlim_t now = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE));
    struct rlimit limit = {now + (64u << 20), now + (64u << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 251;
    std::vector<char*> held;
    for (;;) {
      char* block = new char[1 << 20];
      std::memset(block, 1, 1 << 20);
      held.push_back(block);
    }
  }
  std::get_new_handler()();
  StopProgram(0);
}

void ExpectHeapStop(const RunResult& r, const Drive& drive) {
  EXPECT_EQ(r.status, 203);
  ASSERT_EQ(r.out.size(), std::string("before\r\nRuntime error 203 at XXXX:XXXX.\r\n").size())
      << Hex(r.out);
  EXPECT_EQ(r.out.substr(0, 29), "before\r\nRuntime error 203 at ");
  EXPECT_EQ(drive.WorkFiles(), std::vector<std::string>{"hook saw temporary"});
}

TEST(HeapOverflow, EndsTheRunWith203AfterTheCleanUp) {
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  ExpectHeapStop(RunEntry(HeapEntry, {}, drive, options), drive);
}

// With a real limit on memory (not with the sanitizers, whose allocator
// neither honours the limit nor calls the handler).
TEST(HeapOverflow, UnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' allocator reports exhaustion itself";
#else
  Drive drive;
  RunOptions options;
  options.input_is_null = true;
  ExpectHeapStop(RunEntry(HeapEntry, {"limit"}, drive, options), drive);
#endif
}

}  // namespace
