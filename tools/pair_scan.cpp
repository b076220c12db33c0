// The scan of one store: the index record by record, the text through the
// store's own separator scan (the runs that hold no whole mark pass in
// bulk, the places where a mark may stand byte by byte, a broken mark
// taking its breaking byte with it), the i-th separator paired with the
// i-th record. Every file is opened for reading only, and only when it is a
// regular file (or a link to one): a FIFO put in its place must not hang
// the checker.
#include <cstring>

#include "store/mark_rule.h"
#include "store/scan.h"
#include "tools/check_parts.h"

namespace check {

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

namespace {

// Reads the next record of the index; false when it could not be read.
bool ReadIndexRecord(TextFile& index, ArticleRecord& record) {
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (uint32_t i = 0; i < kRecordSize; ++i) bytes[i] = ReadChar(index);
  return PendingIoError() == 0;
}

// The walk over a text's bytes to its physical end (past a 26, which the
// programs' reads stop at and the report names): the offset, whether the
// next byte begins a line, the first 26 that is not the last byte, and the
// text's last two bytes before a final 26.
class TextWalk {
 public:
  TextWalk(TextFile& file, int64_t size) : file_(file), size_(size) {}

  bool AtPhysicalEnd() const { return offset_ >= size_ || PendingIoError() != 0; }
  int64_t offset() const { return offset_; }
  bool line_start() const { return line_start_; }
  int64_t inner_end_at() const { return inner_end_at_; }
  // Whether the text (before a final 26) ends in a line end.
  bool ends_in_line_end() const {
    return offset_ == 0 || last_ == kCR || (last_ == kLF && before_last_ == kCR);
  }

  // The held bytes up to the next place where a whole mark may stand pass
  // at once; gives false when there are none to pass.
  bool PassInBulk() {
    const std::span<const unsigned char> held = HeldText(file_);
    if (held.empty()) return false;
    const unsigned char* from = held.data();
    const unsigned char* stop = from + held.size();
    if (stop - from > size_ - offset_) stop = from + (size_ - offset_);
    const unsigned char* at = PassWithoutMark(from, stop);
    if (at == from) return false;
    Took(from, size_t(at - from));
    TakeText(file_, uint32_t(at - from));
    return true;
  }

  unsigned char Next() {
    if (offset_ >= size_) return kEndOfFile;
    unsigned char c = ReadChar(file_);
    Took(&c, 1);
    return c;
  }
  bool NextIsLineEnd() { return TryAtLineEnd(file_); }

 private:
  void Took(const unsigned char* bytes, size_t n) {
    if (inner_end_at_ < 0) {
      if (const void* eof = std::memchr(bytes, kEndOfFile, n)) {
        int64_t at = offset_ + (static_cast<const unsigned char*>(eof) - bytes);
        if (at + 1 < size_) inner_end_at_ = at;
      }
    }
    const bool prev_cr = n >= 2 ? bytes[n - 2] == kCR : after_cr_;
    const unsigned char c = bytes[n - 1];
    line_start_ = c == kCR || (c == kLF && prev_cr);
    after_cr_ = c == kCR;
    // A final 26 is no text.
    size_t text = offset_ + int64_t(n) == size_ && c == kEndOfFile ? n - 1 : n;
    if (text >= 2) {
      before_last_ = bytes[text - 2];
      last_ = bytes[text - 1];
    } else if (text == 1) {
      before_last_ = last_;
      last_ = bytes[0];
    }
    offset_ += int64_t(n);
  }

  TextFile& file_;
  int64_t size_;
  int64_t offset_ = 0;
  bool line_start_ = true;
  bool after_cr_ = false;
  int64_t inner_end_at_ = -1;
  unsigned char last_ = 0;
  unsigned char before_last_ = 0;
};

void Fault(PairScan& scan, std::string text) { scan.faults.push_back(std::move(text)); }

// Opens a store file for the scan; false, with the fault noted, when it
// cannot be read. A link to a regular file is read as the programs read it.
bool OpenStoreFile(PairScan& scan, TextFile& file, const String& name, const char* short_name) {
  if (!RegularFileEntry(name, true)) {
    scan.unreadable = true;
    Fault(scan, std::string(short_name) + " is not a regular file");
    return false;
  }
  TryOpenRead(file, name);
  if (TakeIoError() == 0) return true;
  scan.unreadable = true;
  Fault(scan, std::string("cannot read ") + short_name);
  return false;
}

// The steps of one store's scan, and what they carry from one to the next:
// the store's files, the records read so far, the mismatches listed.
struct PairScanner {
  PairScan& scan;
  TextFile& index;
  TextFile& text;
  const char* index_short;
  const char* text_short;
  int64_t records_read = 0;
  int listed = 0;

  // The index's records counted, its size told when it is wrong, and the
  // index opened; false when it cannot be read.
  bool OpenIndex(const String& index_name, int64_t index_bytes) {
    scan.records = index_bytes / kRecordSize;
    if (index_bytes == 0)
      Fault(scan, std::string(index_short) + " is empty (an index file exists only while it " +
                      "holds a record)");
    if (index_bytes % kRecordSize != 0)
      Fault(scan, std::string(index_short) + " ends in a partial record of " +
                      std::to_string(index_bytes % kRecordSize) + " bytes");
    return OpenStoreFile(scan, index, index_name, index_short);
  }

  // The next record of the index, its fields checked and its key and line
  // kept; false when there is none or it cannot be read.
  bool NextRecord(ArticleRecord& record) {
    if (records_read >= scan.records) return false;
    if (!ReadIndexRecord(index, record)) {
      TakeIoError();
      scan.unreadable = true;
      return false;
    }
    ++records_read;
    scan.records_read = records_read;
    if (!KeepWithinRoom(record))
      Fault(scan, std::string(index_short) + " record " + std::to_string(records_read) +
                      ": a field's length is beyond its room");
    if (records_read <= int64_t(kKeptKeys)) scan.leading_keys.push_back(KeyText(record));
    if (records_read > scan.records - int64_t(kKeptKeys))
      scan.trailing_keys.push_back(KeyText(record));
    if (records_read <= int64_t(kLeadingLines))
      scan.record_lines.emplace_back(SeparatorLine(record).view());
    return true;
  }

  // The text walked to its physical end, each separator paired with the
  // next record; false (the index closed) when the text cannot be read.
  bool ScanText(const String& text_name, int64_t text_bytes) {
    if (!OpenStoreFile(scan, text, text_name, text_short)) {
      if (scan.index_exists) TryCloseText(index);
      TakeIoError();
      return false;
    }
    if (text_bytes == 0) Fault(scan, std::string(text_short) + " is empty");
    TextWalk walk(text, text_bytes);
    while (!walk.AtPhysicalEnd()) {
      if (walk.PassInBulk()) continue;
      bool mark_at_line_start = walk.line_start();
      int64_t mark_offset = walk.offset();
      if (!TakeWholeMark(walk, mark_at_line_start, mark_offset)) continue;
      if (!TakeSeparatorLine(walk, mark_at_line_start, mark_offset)) break;
    }
    TellTextEnd(walk, text_bytes);
    TryCloseText(text);
    TakeIoError();
    return true;
  }

  // One step of the reference walk: a byte, a broken mark with its
  // breaking byte, or a whole mark; true for a whole mark.
  bool TakeWholeMark(TextWalk& walk, bool mark_at_line_start, int64_t mark_offset) {
    MarkWalk marks;
    MarkByte got = marks.Take(walk.Next());
    if (got == MarkByte::kText) return false;
    int breaking = -1;  // the byte that broke the mark
    while (got == MarkByte::kHeld && !walk.AtPhysicalEnd()) {
      const unsigned char d = walk.Next();
      got = marks.Take(d);
      if (got == MarkByte::kBroken) breaking = d;
    }
    if (got != MarkByte::kWhole) {
      // A mark that the end of the text (or a final 26) cuts short, at a
      // line start: the separator line of an article being appended.
      if (mark_at_line_start && walk.AtPhysicalEnd() && PendingIoError() == 0 &&
          (breaking < 0 || breaking == kEndOfFile))
        scan.cut_mark_at = mark_offset;
      return false;
    }
    return true;
  }

  // The rest of the separator line after a whole mark, paired with the next
  // record or kept as an orphan; false when the index cannot be read.
  bool TakeSeparatorLine(TextWalk& walk, bool mark_at_line_start, int64_t mark_offset) {
    // The rest of the separator line, as the scan consumes it: one byte,
    // then bytes up to the line end.
    String line(kSeparatorMark);
    if (!walk.AtPhysicalEnd()) line.Append(char(walk.Next()));
    while (!walk.AtPhysicalEnd() && !walk.NextIsLineEnd()) line.Append(char(walk.Next()));
    const bool line_cut = walk.AtPhysicalEnd();
    ++scan.separators;
    if (scan.separators <= scan.records && scan.separators > scan.records - int64_t(kKeptKeys))
      scan.trailing_offsets.push_back(mark_offset);
    if (scan.separators == scan.records + 1) scan.orphan_from = mark_offset;
    if (scan.separators == 1 && mark_offset != 0)
      Fault(scan, std::string(text_short) + " does not begin with a separator line: " +
                      std::to_string(mark_offset) + " bytes stand before the first");
    bool has_line_end = false;
    if (!walk.AtPhysicalEnd() && walk.Next() == kCR && !walk.AtPhysicalEnd() &&
        walk.Next() == kLF)
      has_line_end = true;
    ArticleRecord record;
    if (NextRecord(record)) {
      CompareWithRecord(record, line, mark_at_line_start, has_line_end);
    } else if (scan.unreadable) {
      return false;
    } else {
      scan.orphan_lines.emplace_back(line.view());
      scan.last_orphan_cut = line_cut;
    }
    return true;
  }

  // A separator line against the line its record gives; the first
  // kMaxListed that differ are told.
  void CompareWithRecord(const ArticleRecord& record, const String& line, bool mark_at_line_start,
                         bool has_line_end) {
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
  }

  // What the walk found of the text as a whole, once at its end.
  void TellTextEnd(const TextWalk& walk, int64_t text_bytes) {
    if (PendingIoError() != 0) {
      TakeIoError();
      scan.unreadable = true;
      Fault(scan, std::string("cannot read ") + text_short);
    }
    if (walk.inner_end_at() >= 0)
      Fault(scan, std::string(text_short) + " holds the end-of-file byte 26 at offset " +
                      std::to_string(walk.inner_end_at()) +
                      ": readers see nothing of the text behind it");
    if (scan.cut_mark_at >= 0)
      Fault(scan, std::string(text_short) + " ends in a separator mark cut short at offset " +
                      std::to_string(scan.cut_mark_at) +
                      ": an article appended after it would join the one before");
    scan.open_end = scan.separators > 0 && !walk.ends_in_line_end();
    if (text_bytes > 0 && scan.separators == 0)
      Fault(scan, std::string(text_short) + " holds no separator line");
  }

  // The records beyond the text, the count of mismatches not listed, and
  // the counts of records and separators compared.
  void Finish() {
    // The records that no separator reached still count for their keys.
    ArticleRecord record;
    while (scan.index_exists && NextRecord(record)) {
      if (scan.records_beyond_lines.size() < kBeyondLines)
        scan.records_beyond_lines.emplace_back(SeparatorLine(record).view());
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
  }
};

}  // namespace

PairScan ScanPair(const String& index_name, const String& text_name, const char* index_short,
                  const char* text_short) {
  static constinit TextFile index;
  static constinit TextFile text;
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

  PairScanner scanner{scan, index, text, index_short, text_short};
  if (scan.index_exists && !scanner.OpenIndex(index_name, index_bytes)) return scan;
  if (!scan.text_exists) {
    Fault(scan, std::string(index_short) + " exists without " + text_short);
  } else if (!scan.index_exists) {
    Fault(scan, std::string(text_short) + " exists without " + index_short);
  }
  if (scan.text_exists && !scanner.ScanText(text_name, text_bytes)) return scan;
  scanner.Finish();
  return scan;
}

bool OnlyAnAppendCutShort(const PairScan& scan) {
  if (!scan.index_exists || !scan.text_exists || scan.unreadable) return false;
  if (scan.mismatches != 0 || scan.separators < scan.records) return false;
  size_t expected = (EndsInPartialRecord(scan) ? 1 : 0) + (scan.counts_differ ? 1 : 0) +
                    (scan.cut_mark_at >= 0 ? 1 : 0);
  return scan.faults.size() == expected;
}

}  // namespace check
