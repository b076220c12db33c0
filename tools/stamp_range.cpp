// The oldest and newest stamps of each store, for the checker's report:
// what a MaxAge setting would retire shows here first.
#include "tools/stamp_range.h"

#include <cstdio>

#include "runtime/io.h"
#include "store/store.h"

namespace {

// The oldest and newest fields hold real values only while records exceeds not_dates; that
// difference is the number of valid dates seen so far.
struct StampRange {
  int64_t records = 0;
  int64_t not_dates = 0;  // stamps that are not valid dates (they never expire)
  int32_t oldest_day = 0;
  int32_t newest_day = 0;
  ShortString<6> oldest;
  ShortString<6> newest;
  Date oldest_date = {};
  Date newest_date = {};
};

std::string DateShown(const ShortString<6>& stamp, const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, " (%04d-%02d-%02d)", date.year, date.month, date.day);
  return std::string(stamp.view()) + text;
}

// False when the index cannot be read whole.
bool ReadStamps(const char* index_name, int64_t size, StampRange& range) {
  static constinit TextFile index;
  TryOpenRead(index, index_name);
  if (TakeIoError() != 0) return false;
  ArticleRecord record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  // The division leaves out a partial record at the end of the file.
  for (int64_t n = 0; n < size / kRecordSize; ++n) {
    for (uint32_t i = 0; i < kRecordSize; ++i) bytes[i] = ReadChar(index);
    // The error is only looked at here, so the TakeIoError after the loop still finds it and the
    // whole read fails; the half-filled record is not counted.
    if (PendingIoError() != 0) break;
    ++range.records;
    Date date;
    // The length byte comes raw from the file, so it is checked before StampDate uses the stamp.
    if (record.stamp.length > 6 || !StampDate(record.stamp, date)) {
      ++range.not_dates;
      continue;
    }
    const int32_t day = DayNumber(date);
    // The first valid date sets both ends, whatever the zero defaults: a bad stamp followed by
    // 261101 gives 2 - 1 == 1. On equal days the earlier record stays.
    if (range.records - range.not_dates == 1 || day < range.oldest_day) {
      range.oldest_day = day;
      range.oldest = record.stamp;
      range.oldest_date = date;
    }
    if (range.records - range.not_dates == 1 || day > range.newest_day) {
      range.newest_day = day;
      range.newest = record.stamp;
      range.newest_date = date;
    }
  }
  // The outcome is taken before the close, whose own error is then dropped.
  const bool read = TakeIoError() == 0;
  TryCloseText(index);
  TakeIoError();
  return read;
}

std::string StampLine(const char* label, const char* index_name) {
  const int64_t size = FileSize(index_name);
  TakeIoError();
  StampRange range;
  // Past this check at least one record was read, so parts cannot stay empty: each record is
  // either a date or counted in not_dates.
  if (size < int64_t(kRecordSize) || !ReadStamps(index_name, size, range)) return std::string();
  std::string parts;
  if (range.records > range.not_dates)
    parts = "oldest " + DateShown(range.oldest, range.oldest_date) + ", newest " +
            DateShown(range.newest, range.newest_date);
  if (range.not_dates > 0)
    parts += (parts.empty() ? "" : ", ") + std::to_string(range.not_dates) +
             " not a date (never retired)";
  return std::string(label) + " stamps: " + parts + "\n";
}

}  // namespace

std::string StampRangeLines() {
  return StampLine("Newspaper", kNewspaperIndex) + StampLine("Waiting list", kWaitingIndex);
}
