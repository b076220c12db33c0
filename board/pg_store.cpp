// The store as the PG program sees it, through the layer's names and lock.
#include "board/pg_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board/pg_output.h"
#include "board/pg_reader.h"
#include "host/host.h"
#include "store/journal.h"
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
  std::string path = HostPathFor(kNewspaperIndex);
  TakeIoError();
  if (path.empty()) return marks;
  int fd = host.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return marks;
  ArticleRecord records[64];
  size_t have = 0;  // bytes in `records`
  for (;;) {
    ssize_t n = host.read(fd, reinterpret_cast<char*>(records) + have, sizeof records - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += size_t(n);
    size_t whole = have / kRecordSize;
    for (size_t i = 0; i < whole && marks.size() < kMaxMarks; ++i) marks.push_back(MarkOf(records[i]));
    if (marks.size() >= kMaxMarks) break;
    size_t rest = have - whole * kRecordSize;
    memmove(records, reinterpret_cast<char*>(records) + whole * kRecordSize, rest);
    have = rest;
  }
  host.close(fd);
  return marks;
}

bool ReadMarksOn() {
  std::string path = HostPathFor(kConfigFile);
  TakeIoError();
  if (path.empty()) return true;
  int fd = host.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return true;
  // A line of the file as the server reads it: at most 80 characters, the
  // rest of the line skipped; CR, LF or both end it.
  constexpr std::string_view kKey = "READMARKS";
  std::string line;
  std::string value;
  bool on = true;
  auto take_line = [&] {
    if (!line.empty() && line[0] != '#' && line[0] != ';') {
      std::string upper = line;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      }
      if (upper.compare(0, kKey.size(), kKey) == 0) {
        size_t equals = upper.find('=');
        value = equals == std::string::npos ? upper : upper.substr(equals + 1);
        if (value == "OFF") on = false;
        if (value == "ON") on = true;
      }
    }
    line.clear();
  };
  char buffer[4096];
  size_t total = 0;
  for (;;) {
    ssize_t n = host.read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\r' || c == '\n') {
        take_line();
      } else if (c == '\x1A') {
        n = 0;  // the end of the readable text
        break;
      } else if (line.size() < 80) {
        line.push_back(c);
      }
    }
    total += size_t(n);
    // A settings file is small; a huge one is read no further than this.
    if (n == 0 || total > (1 << 20)) break;
  }
  take_line();
  host.close(fd);
  return on;
}
