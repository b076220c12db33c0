// Retirement of old articles: with MaxAge set, the batch job removes every
// newspaper article stamped more than MaxAge days before today, in one pass
// of the deletion, before its room test; the waiting articles then move up
// into the places that frees.
#include <vector>

#include "server/server.h"

namespace {

constinit RecordFile newspaper_index;

// A stamp that is not a valid date never expires, nor one that lies ahead.
bool Expired(const ShortString<6>& stamp, int32_t today, int32_t max_age_days) {
  Date date;
  if (!StampDate(stamp, date)) return false;
  return int64_t(today) - DayNumber(date) > max_age_days;
}

}  // namespace

void RetireOldArticles() {
  const int32_t max_age_days = news_config.max_age_days;
  if (max_age_days <= 0 || !FileExists(kNewspaperIndex)) return;
  const int32_t today = DayNumber(SystemDate());
  // The positions of the expired articles, in store order: at most one
  // 16-bit number per article.
  std::vector<uint16_t> expired;
  OpenRecords(newspaper_index, kNewspaperIndex, kRecordSize);
  const int32_t count = RecordCount(newspaper_index);
  // Article numbers are 16 bits: a newspaper beyond them is left as it is.
  if (count <= 65535) {
    ArticleRecord record;
    for (int32_t position = 1; position <= count; ++position) {
      ReadRecord(newspaper_index, &record);
      if (!Expired(record.stamp, today, max_age_days)) continue;
      expired.push_back(uint16_t(position));
      if (news_config.verbose) TellArticle(record, "Expired.");
    }
  }
  CloseRecords(newspaper_index);
  if (!expired.empty()) DeleteArticles(expired);
}
