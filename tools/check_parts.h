// What the checker's own files share: the names of a store's files, the
// scan of one store (pair_scan.cpp), the repair hints (repair_hint.cpp) and
// the report's small helpers. Nothing outside tools/ includes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/io.h"
#include "store/store.h"
#include "tools/storecheck.h"

namespace check {

// Problems of one kind listed before the rest are only counted.
inline constexpr int kMaxListed = 20;

struct StoreNames {
  const char* label;        // "Newspaper"
  const char* index;        // DOS names in the store directory
  const char* text;
  const char* index_short;  // for the report
  const char* text_short;
  const char* index_temporary;  // where the run that rebuilds it writes
  const char* text_temporary;
};

inline const StoreNames kNewspaper = {"Newspaper",         kNewspaperIndex, kNewspaperText,
                                      "NEWS.DT1",          "NEWS.TX1",      kDeleteIndexTemporary,
                                      kDeleteTextTemporary};
inline const StoreNames kWaitingList = {"Waiting list",         kWaitingIndex, kWaitingText,
                                        "NEWS.DT2",             "NEWS.TX2",    kWaitingIndexTemporary,
                                        kWaitingTextTemporary};

// The bytes in double quotes, control bytes, quotes and backslashes as \xNN.
std::string Quoted(std::string_view bytes);
template <int N>
std::string Quoted(const ShortString<N>& s) {
  return Quoted(s.view());
}

// The duplicate key as the server compares it, held as a string.
inline std::string KeyText(const ArticleRecord& r) { return std::string(KeyOf(r).view()); }

// A field whose length byte claims more than its room is damaged; it is
// read with its room only. False when one was.
template <int N>
bool WithinRoom(ShortString<N>& field) {
  if (field.length <= N) return true;
  field.length = uint8_t(N);
  return false;
}
inline bool KeepWithinRoom(ArticleRecord& record) {
  bool whole = WithinRoom(record.author);
  whole = WithinRoom(record.date) && whole;
  whole = WithinRoom(record.title) && whole;
  return WithinRoom(record.stamp) && whole;
}

// The keys that stand twice across the stores, among the first records of
// each index that its scan read: how many records repeat a key that an
// earlier record holds (the newspaper's records first), and the report's
// lines for the first kMaxListed of them.
struct DuplicateKeys {
  int count = 0;
  std::vector<std::string> lines;
};
DuplicateKeys FindDuplicateKeys(int64_t newspaper_records, int64_t waiting_records);

// The separator lines of the records the leading articles of a store need
// to be matched against: a promotion moves at most 256 at once. Of the
// records beyond the text, as many as a stopped append can have written
// (an intake commits at most 600 at once) are kept. Of the keys at a
// store's front and end, and where its last articles begin, as many as
// four promotions move (a promotion stopped after its append leaves its
// articles at both).
inline constexpr size_t kLeadingLines = 256;
inline constexpr size_t kBeyondLines = 1024;
inline constexpr size_t kKeptKeys = 1024;

struct PairScan {
  bool index_exists = false;
  bool text_exists = false;
  bool unreadable = false;
  int64_t records = 0;
  int64_t separators = 0;
  std::vector<std::string> faults;
  int mismatches = 0;   // separators that differ from their records
  bool counts_differ = false;
  bool open_end = false;
  int64_t orphan_from = -1;  // where the first separator beyond the records begins
  bool empty_text_alone = false;  // a text file of no bytes and no index
  int64_t index_bytes = 0;
  int64_t records_read = 0;  // the records that could be read
  // The keys of the first and of the last kKeptKeys records, in order, and
  // where the separators of the last kKeptKeys records begin.
  std::vector<std::string> leading_keys;
  std::vector<std::string> trailing_keys;
  std::vector<int64_t> trailing_offsets;
  // The separator lines the records give, for the first kLeadingLines
  // records and for the first kBeyondLines beyond the separators.
  std::vector<std::string> record_lines;
  std::vector<std::string> records_beyond_lines;
  // The separator lines beyond the records, as the text holds them; the
  // last one may have been cut where the text ends.
  std::vector<std::string> orphan_lines;
  bool last_orphan_cut = false;  // the text ends inside the last orphan's separator line
  // Where the text ends in a mark cut short ("-", "-[", "-[@", "-[@]")
  // that begins a line: an article's separator line cut while written.
  int64_t cut_mark_at = -1;
};

// Scans an index file and a text file as one store.
PairScan ScanPair(const String& index_name, const String& text_name, const char* index_short,
                  const char* text_short);

inline bool PairsSoundly(const PairScan& scan) {
  return scan.index_exists && scan.text_exists && scan.faults.empty() && !scan.unreadable;
}
inline bool EndsInPartialRecord(const PairScan& scan) {
  return scan.index_bytes % kRecordSize != 0;
}

// The store as an append killed part way leaves it: every record that met a
// separator matches it, the text may run ahead of the records, the index may
// end in a partial record, and nothing else is wrong.
bool OnlyAnAppendCutShort(const PairScan& scan);

// When a store is broken in a way a stopped run can leave it, adds the
// line that tells which change of files makes it sound again ("repair:"),
// or says that no change is known that loses no article's text.
// `waiting` is the waiting list's scan, for the newspaper (a promotion
// appends the waiting list's first articles to it); nullptr for the
// waiting list itself.
void HintRepair(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
                std::string& report);

// The first waiting articles standing at the end of the newspaper too: a
// promotion stopped before it replaced the waiting list. Adds its repair.
void HintPromotionRepair(const PairScan& newspaper, const PairScan& waiting, int duplicates,
                         std::string& report);

}  // namespace check
