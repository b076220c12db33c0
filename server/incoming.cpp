// Reading NEWS.NEW: its lines (in place where the bytes read ahead hold
// them whole), a message's three header lines, the body up to its end
// marker, what stands after the reading place, the check of the first
// message, and a body taken again where the first pass found it.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/intake_parts.h"

constinit TextFile incoming;
constinit TextFile filed_incoming;

namespace {


bool StartsWith(const String& line, std::string_view prefix) {
  return line.view().substr(0, prefix.size()) == prefix;
}

// Where the first CR or 26 stands among the bytes, or `count`: header lines
// are short, and one look at 16 bytes at a time costs less than a call of
// memchr for each of the two.
size_t FindCROrEndOfFile(const unsigned char* bytes, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(char(kCR));
  const __m128i eof = _mm_set1_epi8(char(kEndOfFile));
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, eof)));
    if (hits != 0) return i + size_t(__builtin_ctz(unsigned(hits)));
  }
#endif
  for (; i < count; ++i)
    if (bytes[i] == kCR || bytes[i] == kEndOfFile) return i;
  return count;
}

// The length of the line at the start of the held bytes when they hold the
// whole of it with its CR and the byte after that, and no 26 stands in it:
// then ReadLine and SkipLine need not look at its bytes again. -1 otherwise.
int64_t HeldLineLength(std::span<const unsigned char> held) {
  const size_t length = FindCROrEndOfFile(held.data(), held.size());
  if (length + 1 >= held.size() || held[length] != kCR) return -1;
  return int64_t(length);
}

// Passes over a held line of that length, its CR and an LF after it, as
// SkipLine does.
void TakeHeldLine(std::span<const unsigned char> held, int64_t length) {
  TakeText(incoming, uint32_t(length) + (held[size_t(length) + 1] == kLF ? 2 : 1));
}

String ReadIncomingLine(int max) {
  const std::span<const unsigned char> held = HeldText(incoming);
  const int64_t length = HeldLineLength(held);
  if (length >= 0) {
    String line(std::string_view(reinterpret_cast<const char*>(held.data()),
                                 size_t(length < max ? length : max)));
    TakeHeldLine(held, length);
    return line;
  }
  String line = ReadLine(incoming, max);
  SkipLine(incoming);
  return line;
}

// Whether the line at the reading place begins with the prefix (which holds
// no CR and no 26), as ReadLine would give it; the line is passed over.
bool LineStartsWith(std::string_view prefix) {
  const std::span<const unsigned char> held = HeldText(incoming);
  bool starts;
  if (held.size() >= prefix.size())
    starts = std::memcmp(held.data(), prefix.data(), prefix.size()) == 0;
  else
    starts = StartsWith(ReadLine(incoming, 255), prefix);
  const int64_t length = HeldLineLength(held);
  if (length >= 0 && held.size() >= prefix.size())
    TakeHeldLine(held, length);
  else
    SkipLine(incoming);
  return starts;
}

// What stands after the reading place once blank bytes (blanks, CR, LF and
// other control bytes) are passed over: the end of the file, a 26 (at the
// file offset `eof_at`), or text. Looks ahead without moving.
enum class Rest { kEnd, kEndOfFileByte, kText };

Rest RestAfterBlanks(int64_t& eof_at) {
  const std::span<const unsigned char> held = HeldText(incoming);
  FatalIoCheck();
  if (held.empty()) return Rest::kEnd;
  const unsigned char* bytes = held.data();
  size_t count = held.size();
  int64_t at = HeldTextEnd(incoming) - int64_t(count);
  static unsigned char ahead[4096];
  for (;;) {
    size_t i = 0;
    while (i < count && bytes[i] <= ' ' && bytes[i] != kEndOfFile) ++i;
    if (i < count) {
      if (bytes[i] != kEndOfFile) return Rest::kText;
      eof_at = at + int64_t(i);
      return Rest::kEndOfFileByte;
    }
    // The buffer ends in blanks: the rest of the file decides, read past the
    // buffer without disturbing it.
    at += int64_t(count);
    int64_t n = ReadTextAt(incoming, ahead, sizeof ahead, at);
    if (n == 0) return Rest::kEnd;
    bytes = ahead;
    count = size_t(n);
  }
}

// Whether the line at the reading place is an R: line (a board's routing
// line); looks ahead without moving.
bool NextLineIsRouting() {
  const std::span<const unsigned char> held = HeldText(incoming);
  FatalIoCheck();
  unsigned char ahead[2];
  const unsigned char* first = held.data();
  if (held.size() < sizeof ahead) {
    if (ReadTextAt(incoming, ahead, sizeof ahead, IncomingPlace()) < int64_t(sizeof ahead))
      return false;
    first = ahead;
  }
  return first[0] == 'R' && first[1] == ':';
}

// FindText(" < ", line), by the '<' alone: a header line has few of them
// and many blanks.
uint16_t FindAuthorMark(std::string_view line) {
  for (size_t from = 1;;) {
    const size_t at = line.find('<', from);
    if (at == std::string_view::npos || at + 1 >= line.size()) return 0;
    if (line[at - 1] == ' ' && line[at + 1] == ' ') return uint16_t(at);  // 1-based, of the blank
    from = at + 1;
  }
}

// The second pass's bytes read ahead, which must not have ended: a
// NEWS.NEW that ends in front of bytes the first pass read has changed
// since, and the run stops as on a failed read.
std::span<const unsigned char> HeldIncoming() {
  const std::span<const unsigned char> held = HeldText(filed_incoming);
  FatalIoCheck();
  if (held.empty()) {
    RaiseIoError(kDiskReadError);
    FatalIoCheck();
  }
  return held;
}

// The reading place in a file as a file offset.
int64_t PlaceIn(TextFile& file) {
  const std::span<const unsigned char> held = HeldText(file);
  FatalIoCheck();
  return HeldTextEnd(file) - int64_t(held.size());
}

}  // namespace

// Lines up to and including the first "To  :" line; false when the file
// ends first.
bool SkipToAddressLine() {
  for (;;) {
    if (LineStartsWith("To  :")) return true;
    if (AtEnd(incoming)) return false;
  }
}

// Copies the body up to the end marker "/EX" CR LF, which counts only where
// it begins a line: at the body's first byte or right after an LF. Anywhere
// else its bytes are body text, so that a user's "type /EX to end" neither
// cuts the article nor turns the rest of it into a message header. In
// capitals only; the byte that breaks a partial marker goes with it and
// starts nothing. A final "/EX" that lacks its line end (at the end of the
// file, or in front of a 26, which stays unread) ends the body too; any
// other end of the file cuts the message off.
BodyEnd CopyBody(BodyFile& body) {
  static const unsigned char kEnd[] = {'/', 'E', 'X', kCR, kLF};
  int matched = 0;
  bool line_start = true;  // the next byte begins a line of the body
  for (;;) {
    const std::span<const unsigned char> held = HeldText(incoming);
    FatalIoCheck();
    if (held.empty()) return matched >= 3 ? BodyEnd::kMarker : BodyEnd::kCutOff;
    if (matched == 0) {
      // The bytes up to the next "/" that begins a line at once.
      const unsigned char* from = held.data();
      const uint32_t count = uint32_t(held.size());
      uint32_t run = count;
      bool found = false;
      for (uint32_t next = 0; next < count;) {
        const void* slash = std::memchr(from + next, '/', count - next);
        if (slash == nullptr) break;
        const uint32_t at = uint32_t(static_cast<const unsigned char*>(slash) - from);
        if (at == 0 ? line_start : from[at - 1] == kLF) {
          run = at;
          found = true;
          break;
        }
        next = at + 1;
      }
      PutBody(body, from, run);
      if (run > 0) line_start = from[run - 1] == kLF;
      TakeText(incoming, run);
      if (found) {
        TakeText(incoming, 1);
        matched = 1;
      }
      FatalIoCheck();
      continue;
    }
    unsigned char c = held[0];
    if (matched >= 3 && c == kEndOfFile) return BodyEnd::kMarker;
    TakeText(incoming, 1);
    if (c == kEnd[matched]) {
      if (++matched == 5) return BodyEnd::kMarker;
      continue;
    }
    PutBody(body, kEnd, size_t(matched));
    PutBody(body, &c, 1);
    matched = 0;
    line_start = c == kLF;
    FatalIoCheck();
  }
}

// Whether nothing but blank bytes stands between the reading place and the
// end of the readable text: such bytes after the last end marker are no
// message. A blank line in front of a further message is that message's
// header line, as it is in front of the first one.
bool RestIsBlank() {
  int64_t eof_at = 0;
  return RestAfterBlanks(eof_at) != Rest::kText;
}

// Whether the intake, where it ended, leaves bytes of NEWS.NEW unread: text
// behind a 26 that is not the file's very last byte (a single 26 there is
// a clean end).
bool IncomingLeftUnread() {
  int64_t eof_at = 0;
  switch (RestAfterBlanks(eof_at)) {
    case Rest::kEnd:
      return false;
    case Rest::kEndOfFileByte: {
      unsigned char next;
      return ReadTextAt(incoming, &next, 1, eof_at + 1) > 0;
    }
    case Rest::kText:
      break;
  }
  return true;
}

// Whether NEWS.NEW starts with a well-formed message: a "From:" line before
// the first "/EX" line. The second line, the first message's title, is
// text a user typed and is passed over.
bool IncomingIsWellFormed() {
  OpenRead(incoming, kIncomingFile);
  bool passed = false;
  int line_number = 0;  // counted up to 3: only the title line matters
  for (;;) {
    String line = ReadIncomingLine(255);
    if (line_number < 3) ++line_number;
    const bool title = line_number == 2;
    if (!title && StartsWith(line, "From:")) {
      passed = true;
      break;
    }
    if (AtEnd(incoming)) break;
    if (!title && StartsWith(line, "/EX")) break;
  }
  // A file taken in stays open for the first pass, which reads it again
  // from its first byte: under the board's lock it is the same file.
  if (passed)
    RewindText(incoming);
  else
    CloseText(incoming);
  return passed;
}

// The header lines: the author from the first, the title, the date from the
// third or, where R: lines follow it, from the last of them. A bulletin that
// boards forward to each other gains an R: line on each, the newest on top,
// so the last one is its origin's: read there, the bulletin has one date,
// and one duplicate key, on every board, on whatever day it arrives. The R:
// lines are those that follow each other from the third line on; what comes
// after the first other line (the empty line before "From:", the body) never
// counts.
MessageHead ReadMessageHead() {
  MessageHead head;
  String header = ReadIncomingLine(255);
  head.title = ReadIncomingLine(80);
  String date_line = ReadIncomingLine(255);
  if (StartsWith(date_line, "R:"))
    while (NextLineIsRouting()) date_line = ReadIncomingLine(255);
  uint16_t p = FindAuthorMark(header.view());
  uint16_t q = FindText("$", header.view());
  // Cut to six, then upper-cased: the same as upper-casing the whole piece.
  head.author = CopyText(header, int16_t(p + 3), int16_t(q - p - 3));
  for (int i = 0; i < head.author.size(); ++i)
    head.author.chars[i] = char(UpperChar(static_cast<unsigned char>(head.author.chars[i])));
  head.date = CopyText(date_line, 3, 6);
  return head;
}

int64_t IncomingPlace() { return PlaceIn(incoming); }

namespace {

// Passes over NEWS.NEW up to the file offset `at`; a file that ends first
// has changed since the first pass read it, and the run stops as on a
// failed read.
void SkipIncomingTo(int64_t at) {
  for (;;) {
    const int64_t place = PlaceIn(filed_incoming);
    if (place >= at) return;
    const std::span<const unsigned char> held = HeldIncoming();
    const int64_t gap = at - place;
    TakeText(filed_incoming, gap < int64_t(held.size()) ? uint32_t(gap) : uint32_t(held.size()));
  }
}

}  // namespace

void TakeIncomingBody(BodyFile& body, int64_t at, int64_t length) {
  BeginBody(body);
  SkipIncomingTo(at);
  std::span<const unsigned char> held = HeldText(filed_incoming);
  FatalIoCheck();
  if (int64_t(held.size()) >= length) {
    // The held bytes stay where they are until NEWS.NEW is read again.
    BodyInPlace(body, held.data(), length);
    TakeText(filed_incoming, uint32_t(length));
    return;
  }
  int64_t left = length;
  while (left > 0) {
    held = HeldIncoming();
    const uint32_t n = left < int64_t(held.size()) ? uint32_t(left) : uint32_t(held.size());
    PutBody(body, held.data(), n);
    TakeText(filed_incoming, n);
    left -= n;
    FatalIoCheck();
  }
  EndBody(body);
  FatalIoCheck();
}

