// The store checker. It walks each text file with the same separator scan
// the programs use (the mark is recognised anywhere, a broken mark takes its
// breaking byte with it) and pairs the i-th separator with the i-th record,
// so that what it calls sound is what the deletion, the promotion and the
// display can rely on. Every file is opened for reading only.
#include "tools/storecheck.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/io.h"
#include "store/store.h"
#include "tools/stamp_range.h"

namespace {

// Problems of one kind listed before the rest are only counted.
constexpr int kMaxListed = 20;

struct StoreNames {
  const char* label;        // "Newspaper"
  const char* index;        // DOS names in the store directory
  const char* text;
  const char* index_short;  // for the report
  const char* text_short;
  const char* index_temporary;  // where the run that rebuilds it writes
  const char* text_temporary;
};

const StoreNames kNewspaper = {"Newspaper",         kNewspaperIndex, kNewspaperText,
                               "NEWS.DT1",          "NEWS.TX1",      kDeleteIndexTemporary,
                               kDeleteTextTemporary};
const StoreNames kWaitingList = {"Waiting list",         kWaitingIndex, kWaitingText,
                                 "NEWS.DT2",             "NEWS.TX2",    kWaitingIndexTemporary,
                                 kWaitingTextTemporary};

std::string Quoted(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c < 32 || c == 127 || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
  return out;
}

template <int N>
std::string Quoted(const ShortString<N>& s) {
  return Quoted(s.view());
}

// A field whose length byte claims more than its room is damaged; it is
// read with its room only.
template <int N>
bool WithinRoom(ShortString<N>& field) {
  if (field.length <= N) return true;
  field.length = uint8_t(N);
  return false;
}

// The duplicate key as the server compares it, held as a string.
std::string KeyText(const ArticleRecord& r) { return std::string(KeyOf(r).view()); }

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
  std::vector<int64_t> mark_offsets;  // where each separator begins
  std::vector<std::string> keys;      // each record's key, in order
};

// Reads the next record of the index; false when it could not be read.
bool ReadIndexRecord(TextFile& index, ArticleRecord& record) {
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (uint32_t i = 0; i < kRecordSize; ++i) bytes[i] = ReadChar(index);
  return PendingIoError() == 0;
}

class TextWalk {
 public:
  TextWalk(TextFile& file, int64_t size) : file_(file), size_(size) {}

  bool AtPhysicalEnd() const { return offset_ >= size_; }
  int64_t offset() const { return offset_; }
  bool line_start() const { return line_start_; }

  unsigned char Next() {
    unsigned char c = ReadChar(file_);
    if (offset_ < size_) {
      if (!(c == kEndOfFile && offset_ + 1 == size_)) {
        before_last_ = last_;
        last_ = c;
      }
      if (c == kEndOfFile && offset_ + 1 < size_ && inner_end_at_ < 0) inner_end_at_ = offset_;
      ++offset_;
      line_start_ = c == kCR || (c == kLF && after_cr_);
      after_cr_ = c == kCR;
    }
    return c;
  }
  bool NextIsLineEnd() { return TryAtLineEnd(file_); }
  int64_t inner_end_at() const { return inner_end_at_; }
  // Whether the text (before a final 26) ends in a line end.
  bool ends_in_line_end() const {
    return offset_ == 0 || last_ == kCR || (last_ == kLF && before_last_ == kCR);
  }

 private:
  TextFile& file_;
  int64_t size_;
  int64_t offset_ = 0;
  bool line_start_ = true;
  bool after_cr_ = false;
  int64_t inner_end_at_ = -1;  // first byte 26 that is not the last byte
  unsigned char last_ = 0;
  unsigned char before_last_ = 0;
};

void Fault(PairScan& scan, std::string text) { scan.faults.push_back(std::move(text)); }

// Scans an index file and a text file as one store. Records are handed to
// `each_record` (for the duplicate test) when it is set.
PairScan ScanPair(const String& index_name, const String& text_name, const char* index_short,
                  const char* text_short,
                  const std::function<void(int64_t, const ArticleRecord&)>* each_record) {
  static TextFile index;
  static TextFile text;
  PairScan scan;
  int64_t index_bytes = FileSize(index_name);
  int64_t text_bytes = FileSize(text_name);
  TakeIoError();
  scan.index_exists = index_bytes >= 0;
  scan.index_bytes = index_bytes;
  scan.text_exists = text_bytes >= 0;
  if (!scan.index_exists && !scan.text_exists) return scan;
  // A run that made a store's text and was killed before its first record
  // leaves an empty text: it holds no article, every program takes the
  // store for empty, and the next filing writes into it.
  if (!scan.index_exists && text_bytes == 0) {
    scan.empty_text_alone = true;
    return scan;
  }

  if (scan.index_exists) {
    scan.records = index_bytes / kRecordSize;
    if (index_bytes == 0)
      Fault(scan, std::string(index_short) + " is empty (an index file exists only while it " +
                      "holds a record)");
    if (index_bytes % kRecordSize != 0)
      Fault(scan, std::string(index_short) + " ends in a partial record of " +
                      std::to_string(index_bytes % kRecordSize) + " bytes");
    TryOpenRead(index, index_name);
    if (TakeIoError() != 0) {
      scan.unreadable = true;
      Fault(scan, std::string("cannot read ") + index_short);
      return scan;
    }
  }
  if (!scan.text_exists) {
    Fault(scan, std::string(index_short) + " exists without " + text_short);
  } else if (!scan.index_exists) {
    Fault(scan, std::string(text_short) + " exists without " + index_short);
  }

  int64_t records_read = 0;
  int listed = 0;
  auto next_record = [&](ArticleRecord& record) -> bool {
    if (records_read >= scan.records) return false;
    if (!ReadIndexRecord(index, record)) {
      TakeIoError();
      scan.unreadable = true;
      return false;
    }
    ++records_read;
    bool whole = WithinRoom(record.author);
    whole = WithinRoom(record.date) && whole;
    whole = WithinRoom(record.title) && whole;
    whole = WithinRoom(record.stamp) && whole;
    if (!whole)
      Fault(scan, std::string(index_short) + " record " + std::to_string(records_read) +
                      ": a field's length is beyond its room");
    if (each_record != nullptr) (*each_record)(records_read, record);
    scan.keys.push_back(KeyText(record));
    return true;
  };

  if (scan.text_exists) {
    TryOpenRead(text, text_name);
    if (TakeIoError() != 0) {
      scan.unreadable = true;
      Fault(scan, std::string("cannot read ") + text_short);
      if (scan.index_exists) TryCloseText(index);
      TakeIoError();
      return scan;
    }
    if (text_bytes == 0) Fault(scan, std::string(text_short) + " is empty");
    static const char kMark[] = "-[@] ";
    TextWalk walk(text, text_bytes);
    while (!walk.AtPhysicalEnd()) {
      bool mark_at_line_start = walk.line_start();
      int64_t mark_offset = walk.offset();
      unsigned char c = walk.Next();
      if (c != '-') continue;
      int matched = 1;
      while (matched < 5 && !walk.AtPhysicalEnd()) {
        if (walk.Next() != static_cast<unsigned char>(kMark[matched])) break;
        ++matched;
      }
      if (matched < 5) continue;
      // The rest of the separator line, as the scan consumes it: one byte,
      // then bytes up to the line end.
      String line(kMark);
      if (!walk.AtPhysicalEnd()) line.Append(char(walk.Next()));
      while (!walk.AtPhysicalEnd() && !walk.NextIsLineEnd()) line.Append(char(walk.Next()));
      ++scan.separators;
      scan.mark_offsets.push_back(mark_offset);
      if (scan.separators == scan.records + 1) scan.orphan_from = mark_offset;
      if (scan.separators == 1 && mark_offset != 0)
        Fault(scan, std::string(text_short) + " does not begin with a separator line: " +
                        std::to_string(mark_offset) + " bytes stand before the first");
      bool has_line_end = false;
      if (!walk.AtPhysicalEnd() && walk.Next() == kCR && !walk.AtPhysicalEnd() &&
          walk.Next() == kLF)
        has_line_end = true;
      ArticleRecord record;
      if (next_record(record)) {
        String wanted = SeparatorLine(record);
        bool differs = !(wanted == line) || !mark_at_line_start || !has_line_end;
        if (differs) {
          ++scan.mismatches;
          if (listed++ < kMaxListed) {
            std::string why;
            if (!(wanted == line))
              why = "separator line differs: the record gives " + Quoted(wanted) +
                    ", the text holds " + Quoted(line);
            else if (!mark_at_line_start)
              why = "separator line does not begin a line (the display cannot find it)";
            else
              why = "separator line has no CR LF after it";
            Fault(scan, std::string(index_short) + " record " + std::to_string(records_read) +
                            ": " + why);
          }
        }
      } else if (scan.unreadable) {
        break;
      }
    }
    if (PendingIoError() != 0) {
      TakeIoError();
      scan.unreadable = true;
      Fault(scan, std::string("cannot read ") + text_short);
    }
    if (walk.inner_end_at() >= 0)
      Fault(scan, std::string(text_short) + " holds the end-of-file byte 26 at offset " +
                      std::to_string(walk.inner_end_at()) +
                      ": readers see nothing of the text behind it");
    scan.open_end = scan.separators > 0 && !walk.ends_in_line_end();
    if (text_bytes > 0 && scan.separators == 0)
      Fault(scan, std::string(text_short) + " holds no separator line");
    TryCloseText(text);
    TakeIoError();
  }
  // The records that no separator reached still count for their keys.
  ArticleRecord record;
  while (scan.index_exists && next_record(record)) {
  }
  if (listed > kMaxListed)
    Fault(scan, "... and " + std::to_string(listed - kMaxListed) +
                    " more records whose separator line differs");
  if (scan.index_exists) {
    TryCloseText(index);
    TakeIoError();
  }
  if (scan.index_exists && scan.text_exists && scan.records != scan.separators) {
    scan.counts_differ = true;
    Fault(scan, std::string(index_short) + " holds " + std::to_string(scan.records) +
                    " records but " + text_short + " " + std::to_string(scan.separators) +
                    " separators");
  }
  return scan;
}

bool PairsSoundly(const PairScan& scan) {
  return scan.index_exists && scan.text_exists && scan.faults.empty() && !scan.unreadable;
}

bool EndsInPartialRecord(const PairScan& scan) { return scan.index_bytes % kRecordSize != 0; }

// The store as an append killed part way leaves it: every record that met a
// separator matches it, the text may run ahead of the records, the index may
// end in a partial record, and nothing else is wrong.
bool OnlyAnAppendCutShort(const PairScan& scan) {
  if (!scan.index_exists || !scan.text_exists || scan.unreadable) return false;
  if (scan.mismatches != 0 || scan.separators < scan.records) return false;
  size_t expected = (EndsInPartialRecord(scan) ? 1 : 0) + (scan.counts_differ ? 1 : 0);
  return scan.faults.size() == expected;
}

// When a store is broken and its run's temporaries are at hand, tells which
// combination of files would make it sound again.
void HintRepair(const StoreNames& names, const PairScan& scan, std::string& report) {
  bool index_temp = EntryExists(names.index_temporary);
  bool text_temp = EntryExists(names.text_temporary);
  if (scan.index_exists && scan.index_bytes == 0) {
    // A new index is created right before its first records are written:
    // a run killed in between leaves it empty, and the text beside it holds
    // only articles that no record names (still in NEWS.NEW, or still
    // waiting).
    report += std::string("  repair: ") + names.index_short + " holds no record (a run stopped " +
              "between creating it and writing its first records); remove " + names.index +
              (scan.text_exists ? std::string(" and ") + names.text : std::string()) + "\n";
    return;
  }
  if (!scan.index_exists && scan.text_exists && !index_temp) {
    // What empties a store erases the index first: a text left alone holds
    // only articles that were deleted or promoted, and the next filing
    // would add to it.
    report += std::string("  repair: no index names the articles of ") + names.text_short +
              " (a run stopped between erasing the two files); remove " + names.text + "\n";
    return;
  }
  if (scan.records > 0 && scan.separators > scan.records && scan.orphan_from > 0 &&
      OnlyAnAppendCutShort(scan)) {
    // Every record has its text, and the text goes on with articles that
    // no record names: an append stopped between the text and the index,
    // perhaps in the middle of writing a record.
    std::string partial = EndsInPartialRecord(scan)
                              ? std::string(" and ") + names.index + " to " +
                                    std::to_string(scan.records) + " records"
                              : std::string();
    report += std::string("  repair: ") + names.text_short + " goes on after the text of its " +
              "last record (a run stopped between appending the text and the index); cut " +
              names.text + " to " + std::to_string(scan.orphan_from) + " bytes" + partial + "\n";
    return;
  }
  if (!index_temp && !text_temp) return;
  struct Trial {
    const char* index;
    const char* text;
    bool needs_index_temp;
    bool needs_text_temp;
  } trials[] = {
      {names.index, names.text_temporary, false, true},
      {names.index_temporary, names.text, true, false},
      {names.index_temporary, names.text_temporary, true, true},
  };
  for (const Trial& t : trials) {
    if ((t.needs_index_temp && !index_temp) || (t.needs_text_temp && !text_temp)) continue;
    if (!t.needs_index_temp && !scan.index_exists) continue;
    if (!t.needs_text_temp && !scan.text_exists) continue;
    PairScan trial = ScanPair(t.index, t.text, "index", "text", nullptr);
    if (!PairsSoundly(trial)) continue;
    std::string moves;
    if (t.needs_index_temp)
      moves += std::string(names.index_temporary) + " to " + names.index;
    if (t.needs_text_temp) {
      if (!moves.empty()) moves += " and ";
      moves += std::string(names.text_temporary) + " to " + names.text;
    }
    report += "  repair: the current directory holds the matching file(s) of a run that "
              "stopped between its renames; move " + moves + "\n";
    return;
  }
}

void Describe(const StoreNames& names, const PairScan& scan, StorePartFigures& figures,
              StoreCheckResult& result) {
  figures.index_exists = scan.index_exists;
  figures.text_exists = scan.text_exists;
  figures.records = scan.records;
  figures.separators = scan.separators;
  figures.open_end = scan.open_end;
  std::string& r = result.report;
  r += names.label;
  r += ": ";
  if (!scan.index_exists && !scan.text_exists) {
    r += "no files (empty)\n";
    return;
  }
  if (scan.empty_text_alone) {
    r += std::string(names.index_short) + " missing, " + names.text_short + " of 0 bytes (empty)\n";
    r += std::string("  note: an empty ") + names.text_short +
         " without its index holds no article; the next filing writes into it\n";
    return;
  }
  r += std::string(names.index_short) + " ";
  r += scan.index_exists ? std::to_string(scan.records) + " records" : "missing";
  r += std::string(", ") + names.text_short + " ";
  r += scan.text_exists ? std::to_string(scan.separators) + " separators" : "missing";
  r += "\n";
  bool unpaired = scan.index_exists != scan.text_exists || scan.counts_differ;
  if (unpaired) {
    result.unpaired = true;
    r += std::string("  UNPAIRED: ") + names.index_short + " and " + names.text_short +
         " do not belong together\n";
  }
  for (const std::string& fault : scan.faults) r += "  problem: " + fault + "\n";
  if (scan.open_end)
    r += std::string("  note: the last article of ") + names.text_short +
         " does not end in a line end; an article added after it would not begin a line\n";
  result.problems += int(scan.faults.size());
  if (scan.unreadable) result.unreadable = true;
  if (!scan.faults.empty()) HintRepair(names, scan, r);
}

}  // namespace

StoreCheckResult CheckStore(bool take_lock) {
  StoreCheckResult result;
  TakeIoError();
  if (!EntryExists(kStoreDirectory)) {
    result.no_directory = true;
    result.report = "No store directory \\FBB\\KORVUN on the drive " + DriveRootPath() + "\n";
    return result;
  }
  if (take_lock) {
    TryLockDirectory(kStoreDirectory, LockKind::kShared);
    uint16_t error = TakeIoError();
    if (error != 0) {
      result.unreadable = true;
      result.report = "The store is locked by a run that does not end (error " +
                      std::to_string(error) + ")\n";
      return result;
    }
  }

  // Keys of both stores, for duplicates: the one thing held per record.
  std::unordered_map<std::string, std::string> seen;
  std::vector<std::string> duplicate_lines;
  const char* current_label = "";
  std::function<void(int64_t, const ArticleRecord&)> collect =
      [&](int64_t number, const ArticleRecord& record) {
        std::string here = std::string(current_label) + " record " + std::to_string(number);
        auto [place, fresh] = seen.emplace(KeyText(record), here);
        if (!fresh) {
          ++result.duplicates;
          if (int(duplicate_lines.size()) < kMaxListed)
            duplicate_lines.push_back(here + " repeats " + place->second + ": author " +
                                      Quoted(record.author) + ", title " + Quoted(record.title) +
                                      ", date " + Quoted(record.date));
        }
      };

  current_label = "NEWS.DT1";
  PairScan newspaper = ScanPair(kNewspaper.index, kNewspaper.text, kNewspaper.index_short,
                                kNewspaper.text_short, &collect);
  Describe(kNewspaper, newspaper, result.newspaper, result);
  current_label = "NEWS.DT2";
  PairScan waiting = ScanPair(kWaitingList.index, kWaitingList.text, kWaitingList.index_short,
                              kWaitingList.text_short, &collect);
  Describe(kWaitingList, waiting, result.waiting, result);
  result.report += StampRangeLines();

  if (result.duplicates > 0) {
    result.report += "Duplicate keys (author, title, date) across the stores: " +
                     std::to_string(result.duplicates) + "\n";
    for (const std::string& line : duplicate_lines) result.report += "  problem: " + line + "\n";
    if (result.duplicates > kMaxListed)
      result.report += "  ... and " + std::to_string(result.duplicates - kMaxListed) + " more\n";
    result.problems += result.duplicates;
    // The front of the waiting list standing at the end of the newspaper
    // too is a promotion stopped after it appended to the newspaper and
    // before it replaced the waiting list: the newspaper is cut back, and
    // the next batch job promotes them again.
    size_t k = size_t(result.duplicates);
    size_t r = newspaper.keys.size();
    // The kill may have come in the middle of the append: the newspaper's
    // text ahead of its records, its index ending in a partial record.
    bool promotion_stopped = OnlyAnAppendCutShort(newspaper) && k <= r &&
                             k <= waiting.keys.size() && newspaper.mark_offsets.size() >= r;
    for (size_t i = 0; promotion_stopped && i < k; ++i)
      promotion_stopped = waiting.keys[i] == newspaper.keys[r - k + i];
    if (promotion_stopped) {
      std::string cut = r == k ? "remove \\FBB\\KORVUN\\NEWS.DT1 and \\FBB\\KORVUN\\NEWS.TX1"
                               : "cut \\FBB\\KORVUN\\NEWS.DT1 to " + std::to_string(r - k) +
                                     " records and \\FBB\\KORVUN\\NEWS.TX1 to " +
                                     std::to_string(newspaper.mark_offsets[r - k]) + " bytes";
      result.report += "  repair: the first " + std::to_string(k) +
                       " waiting article(s) stand at the end of the newspaper too (a promotion "
                       "stopped before it replaced the waiting list); " + cut + "\n";
    }
  }

  // Temporaries are harmless (the next run cuts them), but tell the sysop.
  const char* temporaries[] = {kBodyTemporary, kDeleteIndexTemporary, kDeleteTextTemporary,
                               kWaitingIndexTemporary, kWaitingTextTemporary};
  for (const char* name : temporaries) {
    if (!EntryExists(name)) continue;
    ++result.temporaries;
    result.report += std::string("Stray temporary in the current directory: ") + name + " (" +
                     std::to_string(FileSize(name)) + " bytes)\n";
  }
  TakeIoError();
  int64_t incoming = FileSize(kIncomingFile);
  if (incoming >= 0)
    result.report += "NEWS.NEW waits for the next batch job (" + std::to_string(incoming) +
                     " bytes)\n";
  if (FileSize(kIncomingLock) >= 0)
    result.report += "NEWS.LCK is present: the board is writing NEWS.NEW, or a run stopped\n";
  TakeIoError();
  result.report += PendingJournalReport();

  if (result.unreadable)
    result.report += "No verdict: a file of the store could not be read.\n";
  else if (result.problems == 0)
    result.report += "The store is sound.\n";
  else
    result.report += "The store is NOT sound: " + std::to_string(result.problems) +
                     " problem(s).\n";
  return result;
}

int CheckExitStatus(const StoreCheckResult& result) {
  if (result.unreadable || result.no_directory) return 2;
  return result.problems == 0 ? 0 : 1;
}
