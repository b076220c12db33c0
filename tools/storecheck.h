// The store checker: reads the newspaper and the waiting list of the drive
// (NEWS_DRIVE) and the temporaries in the current directory, changes
// nothing, and tells whether the store is sound.
#pragma once

#include <cstdint>
#include <string>

struct StorePartFigures {
  bool index_exists = false;
  bool text_exists = false;
  int64_t records = 0;     // whole records of the index file
  int64_t separators = 0;  // separator marks the scan finds in the text file
  // The last article's body does not end in a line end (a store written
  // before stored bodies got one): sound, but an article appended to it
  // would not begin a line.
  bool open_end = false;
};

struct StoreCheckResult {
  std::string report;       // the report, lines ending in LF
  int problems = 0;         // faults that make the store unsound
  bool unreadable = false;  // a file could not be read, or the store is locked: no verdict
  bool no_directory = false;
  bool unpaired = false;    // the two files of a store do not belong together
  int duplicates = 0;       // records whose key stands in the stores already
  int temporaries = 0;      // temporaries found in the current directory
  // What stops the board from working though the store is consistent (no
  // settings, no deny list, files the board's user may not use).
  int cannot_work = 0;
  StorePartFigures newspaper;
  StorePartFigures waiting;

  bool sound() const { return problems == 0 && !unreadable && !no_directory; }
};

// With take_lock, waits for the store lock as a reader (as the programs do)
// so that a run in progress is not caught half way. `user` names the
// board's user whose access is checked; nullptr: the store's owner.
StoreCheckResult CheckStore(bool take_lock, const char* user = nullptr);

// The lines on whether the store can work: settings, deny list, access,
// limits, NEWS.BAD, room (tools/workable.cpp).
void ReportWorkable(StoreCheckResult& result, const char* user);

// The lines on a pending journal (NEWS.JNL): the change a stopped run left
// part way and whether the next run will finish or undo it; empty when no
// journal is pending (tools/journal_report.cpp).
std::string PendingJournalReport();

// The lines on the board users' read marks (MARKS), which never make the
// store unsound; empty when there are none (tools/marks_report.cpp).
std::string ReadMarksReport();

// 0 for a sound store, 1 for an unsound one, 2 when no verdict is possible,
// 3 for a consistent store that cannot work.
int CheckExitStatus(const StoreCheckResult& result);
