// The store as the PG program sees it, through the layer's names and lock.
#include "board/pg_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/pg_output.h"
#include "board/pg_reader.h"
#include "store/journal.h"
#include "store/settings_read.h"
#include "store/read_marks.h"

#ifndef NEWS_DEFAULT_DRIVE
#define NEWS_DEFAULT_DRIVE "/var/lib/ax25/fbb/news"
#endif

std::string DrivePath() {
  const char* drive = getenv("NEWS_DRIVE");
  if (drive != nullptr && *drive != 0) return drive;
  setenv("NEWS_DRIVE", NEWS_DEFAULT_DRIVE, 1);
  return NEWS_DEFAULT_DRIVE;
}

std::string StoreHostPath() {
  std::string path = HostPathFor(kStoreDirectory);
  return path.empty() ? DrivePath() : path;
}

namespace {

StoreHold TryHold(bool exclusive) {
  TakeIoError();
  TryLockDirectory(kStoreDirectory, exclusive ? LockKind::kExclusive : LockKind::kShared,
                   kStoreWaitSeconds);
  uint16_t error = TakeIoError();
  if (error == kSharingViolation) return StoreHold::kBusy;
  return error == 0 ? StoreHold::kHeld : StoreHold::kUnknown;
}

}  // namespace

StoreHold HoldStore(bool exclusive) {
  if (JournalPending()) {
    // Mended only with the store to itself, so first see that it is free.
    StoreHold hold = TryHold(true);
    if (hold == StoreHold::kBusy) return hold;
    LetGoOfStore();
    RunReaderToMend();
    TakeIoError();
  }
  StoreHold hold = TryHold(exclusive);
  // A change still pending (its mending failed) is the reader's to meet:
  // it could not while we hold the lock.
  if (hold == StoreHold::kHeld && (exclusive || JournalPending())) LetGoOfStore();
  TakeIoError();
  return hold;
}

void LetGoOfStore() { UnlockDirectory(); }

std::vector<uint64_t> NewspaperMarks() {
  std::vector<uint64_t> marks;
  static constinit RecordFile index;
  if (!TryOpenRegularRecords(index, kNewspaperIndex, kRecordSize)) {
    TakeIoError();
    return marks;
  }
  ArticleRecord record;
  while (marks.size() < kMaxMarks && !TryRecordsAtEnd(index)) {
    TryReadRecord(index, &record);
    if (PendingIoError() != 0) break;
    marks.push_back(MarkOf(record));
  }
  TakeIoError();
  TryCloseRecords(index);
  TakeIoError();
  return marks;
}

namespace {
void IgnoreSlip(void*, std::string_view) {}  // the server tells the sysop of them
}  // namespace

// NEWS.CFG as the server reads it; a missing file keeps the marks on.
bool ReadMarksOn() { return ReadSettingsForSysop(IgnoreSlip, nullptr).read_marks; }
