// The display of one article: the header block from its index record, the
// text found by its separator line and copied with a pause after each page.
#include "reader/reader.h"
#include "store/frames.h"
#include "store/scan.h"

namespace {

constexpr int kTitleColumns = 46;
// The first page ends after this many steps; later pages are one step
// shorter, since the counter restarts at 1.
constexpr int32_t kPageSteps = 450;
// What a page ends with in front of the pause's prompt: two line ends.
constexpr std::string_view kPageEnd = "\r\n\r\n";

// Title in 46 columns, author in 7 (a six-character one in 6), the date
// YYMMDD as DD-MM-YY.
String FieldLine(const ArticleRecord& record) {
  String line = CopyText(record.title, 1, kTitleColumns);
  while (line.size() < kTitleColumns) line.Append(' ');
  line.Append("   ");
  line.Append(record.author.view());
  if (record.author.size() < 6)
    for (int i = record.author.size(); i < 7; ++i) line.Append(' ');
  line.Append("        ");
  line.Append(DateText(record.date).view());
  return line;
}

void WriteHeaderBlock(uint8_t n, ArticleRecord& record) {
  static constinit RecordFile index;
  OpenRecords(index, kNewspaperIndex, kRecordSize);
  SeekRecord(index, int32_t(n) - 1);
  ReadRecord(index, &record);
  // A damaged record's field that claims more than its room is read with
  // its room only: every use goes through the field's clamped view.
  SayLineEnd();
  SayLine(frames::kDoubleRule);
  SayLine(frames::kFieldLabels);
  SayLine(FieldLine(record));
  SayLine(frames::kDoubleRule);
  CloseRecords(index);
}

// One line of the search, read as the display reads lines: its first 255
// characters are compared, the rest of it is skipped.
enum class LineStep { kFound, kEnded, kOn };
LineStep CompareOneLine(TextFile& text, const String& wanted) {
  String line = ReadLine(text, 255);
  SkipLine(text);
  if (line == wanted) return LineStep::kFound;
  return AtEnd(text) ? LineStep::kEnded : LineStep::kOn;
}

// Passes over the held lines, from the line start at the first held byte,
// that cannot equal the wanted line; gives how many held bytes go before the
// first line that may (or whose end is not held, or that holds a 26), which
// the caller reads line by line. The wanted line begins with the separator
// mark and holds no CR and no 26. A line starts after a CR, or after the LF
// that follows a CR. Candidates are the places where a mark's head stands
// at the first held byte or after a CR or an LF; the readable text ends at
// the first 26, which the same search finds.
uint32_t PassHeldLines(std::span<const unsigned char> held, const String& wanted) {
  const unsigned char* buffer = held.data();
  const uint32_t head = 0;
  const uint32_t tail = uint32_t(held.size());
  uint32_t end = tail > head && buffer[head] == kEndOfFile ? head : tail;
  const uint32_t size = uint32_t(wanted.size());
  uint32_t from = head;
  bool first = true;
  while (from < end) {
    const unsigned char* hit = first && end - head >= 3 &&
                                       std::memcmp(buffer + head, kSeparatorMark.data(), 3) == 0
                                   ? buffer + head
                                   : NextLineMarkHeadOrEnd(buffer + from, buffer + tail);
    first = false;
    if (hit == nullptr) break;
    uint32_t at = uint32_t(hit - buffer);
    if (*hit == kEndOfFile) {
      end = at;
      break;
    }
    from = at;
    bool line_start = at == head || (buffer[at - 1] == kCR && buffer[at] != kLF) ||
                      (buffer[at - 1] == kLF && at - 1 > head && buffer[at - 2] == kCR);
    if (!line_start) continue;
    // Too close to the end of the held bytes to judge here.
    if (at + size >= end) return at;
    if (std::memcmp(buffer + at, wanted.chars, size) == 0 &&
        (size == 255 || buffer[at + size] == kCR || buffer[at + size] == kEndOfFile))
      return at;
  }
  // No candidate: on to the start of the last line whose end is held.
  if (end == head) return head;
  const void* last = memrchr(buffer + head, kCR, end - head);
  if (last == nullptr) return head;
  uint32_t cr = uint32_t(static_cast<const unsigned char*>(last) - buffer);
  if (cr + 1 >= tail) {
    // The CR is the last held byte, and whether an LF follows is not known
    // yet: the line it ends is read line by line.
    last = memrchr(buffer + head, kCR, cr - head);
    if (last == nullptr) return head;
    cr = uint32_t(static_cast<const unsigned char*>(last) - buffer);
  }
  uint32_t next = cr + 1;
  if (buffer[next] == kLF) ++next;
  return next;
}

// Positions the text just behind the article's separator line, the first
// line from the start that equals it. False when the text ends first.
bool FindSeparatorLine(TextFile& text, const String& wanted) {
  const std::string_view view = wanted.view();
  // A wanted line holding a CR or a 26 equals no line; it is searched line
  // by line like any other.
  const bool fast = view.substr(0, 3) == kSeparatorMark.substr(0, 3) &&
                    view.find(char(kCR)) == std::string_view::npos &&
                    view.find(char(kEndOfFile)) == std::string_view::npos;
  for (;;) {
    if (fast) {
      const std::span<const unsigned char> held = HeldText(text);
      FatalIoCheck();
      if (!held.empty()) TakeText(text, PassHeldLines(held, wanted));
    }
    LineStep step = CompareOneLine(text, wanted);
    if (step != LineStep::kOn) return step == LineStep::kFound;
  }
}

// The page pause of the copy, after every page of steps of the scan.
int32_t PagePause(void*) {
  Say(kPageEnd);
  PauseScreen();
  return kPageSteps - 1;  // the counter restarts at 1
}

// Whether the page pause now only writes its line ends: nobody can answer.
bool PauseOnlyEndsLines(void*) { return PauseIsSilent(); }

}  // namespace

void ShowArticle(uint8_t n) {
  ArticleRecord record;
  WriteHeaderBlock(n, record);

  static constinit TextFile text;
  OpenRead(text, kNewspaperText);
  // The reader holds the store's lock: no change of ours cuts the text.
  ReadInLongRuns(text);
  // A text that lacks the article's separator line shows no text at all
  // rather than searching on for ever.
  if (FindSeparatorLine(text, SeparatorLine(record))) {
    ReadThroughWindows(text);
    ScanSteps steps{kPageSteps, PagePause, nullptr, PauseOnlyEndsLines, kPageEnd, kPageSteps - 1};
    SeparatorScan(text, ScanMode::kCopy, &StandardOutput(), false, &steps);
  }
  CloseText(text);

  SayLineEnd();
  SayLine(frames::kEndLine);
  SayLineEnd();
}
