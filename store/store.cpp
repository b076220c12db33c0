#include "store/store.h"

String SeparatorLine(const ArticleRecord& record) {
  return kSeparatorMark + record.author + " " + record.date + " " + record.title;
}

bool FileExists(const String& path) {
  if (path.empty()) return false;
  bool readable = ProbeReadable(path);
  uint16_t error = TakeIoError();
  // Too many open files or a failing device says nothing about the file:
  // answering "absent" would let the caller create it anew over its
  // articles, so the run stops with the error instead.
  if (error == kTooManyOpenFiles || error >= kWriteProtected)
    FatalStop(error, std::source_location::current());
  return error == 0 && readable;
}

String UpperCase(const String& text) {
  String upper = text;
  for (int i = 0; i < upper.size(); ++i)
    upper.chars[i] = char(UpperChar(static_cast<unsigned char>(upper.chars[i])));
  return upper;
}

uint8_t CountRecords(const String& path) {
  ShortString<80> name(path);
  if (!FileExists(name)) return 0;
  static RecordFile index;
  OpenRecords(index, name, kRecordSize);
  FatalIoCheck();
  int32_t count = RecordCount(index);
  FatalIoCheck();
  CloseRecords(index);
  FatalIoCheck();
  return uint8_t(count);
}

ShortString<6> TodayStamp() {
  Date today = SystemDate();
  char digits[6];
  int parts[3] = {today.year % 100, today.month, today.day};
  for (int i = 0; i < 3; ++i) {
    digits[2 * i] = char('0' + (parts[i] / 10) % 10);
    digits[2 * i + 1] = char('0' + parts[i] % 10);
  }
  return ShortString<6>(std::string_view(digits, 6));
}

namespace {

constexpr char kScanMark[] = "-[@] ";

bool InMark(unsigned char c) { return c == '-' || c == '[' || c == '@' || c == ']'; }

// A place at or before `to` where the byte-wise walk is in its start state:
// right after a byte that cannot belong to a partial mark. (A blank could
// only complete a mark, and the caller has found none before `to`.)
const unsigned char* QuietPlace(const unsigned char* from, const unsigned char* to) {
  while (to > from && InMark(to[-1])) --to;
  return to;
}

}  // namespace

// Marks are rare and need an '@', so candidates are found by it; a
// "-[@] " whose dash is itself the breaking byte of a partial mark (as in
// "--[@] ") is no mark, so the walk over the few mark bytes in front of a
// candidate decides.
const unsigned char* PassWithoutMark(const unsigned char* from, const unsigned char* stop) {
  const unsigned char* search = from;
  for (;;) {
    const void* found = std::memchr(search, '@', size_t(stop - search));
    if (found == nullptr) return QuietPlace(from, stop);
    const unsigned char* at_sign = static_cast<const unsigned char*>(found);
    search = at_sign + 1;
    if (at_sign - from < 2) continue;  // a mark cannot have begun before `from`
    const unsigned char* dash = at_sign - 2;
    if (stop - dash < 5) return QuietPlace(from, dash);
    if (std::memcmp(dash, kScanMark, 5) != 0) continue;
    const unsigned char* quiet = QuietPlace(from, dash);
    int matched = 0;
    for (const unsigned char* p = quiet; p < dash; ++p) {
      if (matched == 0)
        matched = *p == '-' ? 1 : 0;
      else if (*p == static_cast<unsigned char>(kScanMark[matched]))
        ++matched;
      else
        matched = 0;  // the breaking byte starts nothing
      if (matched == 5) return quiet;  // cannot happen; the byte-wise walk would see it
    }
    if (matched == 0) return dash;  // the walk meets the mark here
  }
}

ScanEnd SeparatorScan(TextFile& in, ScanMode mode, TextFile* out, bool skip_line_end,
                      const ScanSteps* steps) {
  static const char kMark[] = "-[@] ";
  const bool copy = mode == ScanMode::kCopy && out != nullptr;
  bool skip_pending = skip_line_end;
  const bool counted = steps != nullptr && steps->after_step != nullptr;
  for (;;) {
    // Without a step count, a run of held bytes that are neither '-' nor 26
    // (nor a CR while the line-end skip is pending) passes in one go: one by
    // one, each would only be copied or skipped, and the end test after it
    // would fail since another held byte follows. Broken marks pass with the
    // run: they and their breaking bytes are copied as they stand and start
    // nothing, as in the byte-wise walk below. A whole mark is left to that
    // walk.
    if (!counted && in.mode == TextFile::Mode::kInput && !in.console && in.head < in.tail &&
        PendingIoError() == 0) {
      const unsigned char* from = in.buffer + in.head;
      const unsigned char* stop = in.buffer + in.tail;
      if (const void* eof = std::memchr(from, kEndOfFile, size_t(stop - from)))
        stop = static_cast<const unsigned char*>(eof);
      if (skip_pending) {
        if (const void* cr = std::memchr(from, kCR, size_t(stop - from)))
          stop = static_cast<const unsigned char*>(cr);
      }
      const unsigned char* at = PassWithoutMark(from, stop);
      if (at > from) {
        if (copy)
          WriteText(*out, std::string_view(reinterpret_cast<const char*>(from), size_t(at - from)));
        in.head = uint32_t(at - in.buffer);
        if (AtEnd(in)) return ScanEnd::kFileEnded;
        continue;
      }
    }
    unsigned char c = ReadChar(in);
    if (skip_pending && c == kCR) {
      ReadChar(in);  // the LF of the separator line
      c = ReadChar(in);
      skip_pending = false;
    }
    if (c != '-') {
      if (copy) WriteChar(*out, c);
    } else {
      int matched = 1;
      while (matched < 5) {
        unsigned char d = ReadChar(in);
        if (d != static_cast<unsigned char>(kMark[matched])) {
          // The breaking byte goes with the broken mark and starts nothing.
          if (copy) {
            char piece[5];
            std::memcpy(piece, kMark, size_t(matched));
            piece[matched] = char(d);
            WriteText(*out, std::string_view(piece, size_t(matched + 1)));
          }
          break;
        }
        ++matched;
      }
      if (matched == 5) {
        ReadChar(in);
        while (!AtLineEnd(in)) ReadChar(in);
        if (steps != nullptr && steps->after_step != nullptr) steps->after_step(steps->context);
        return ScanEnd::kSeparatorFound;
      }
    }
    if (steps != nullptr && steps->after_step != nullptr) steps->after_step(steps->context);
    if (AtEnd(in)) return ScanEnd::kFileEnded;
  }
}

void LockStore(LockKind kind) {
  LockDirectory(kStoreDirectory, kind);
  FatalIoCheck();
}
