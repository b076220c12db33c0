// The display of one article: the header block from its index record, the
// text found by its separator line and copied with a pause after each page.
#include "reader/reader.h"

namespace {

#define RULE_4(c) c c c c
#define RULE_8(c) RULE_4(c) RULE_4(c)
#define RULE_32(c) RULE_8(c) RULE_8(c) RULE_8(c) RULE_8(c)

// 78 columns each.
const char kDoubleRule[] = RULE_32("\xCD") RULE_32("\xCD") RULE_8("\xCD") RULE_4("\xCD") "\xCD\xCD";
const char kFieldLabels[] = RULE_4("\xC4") "\xC4\xC4\xC4" "(TITLE)" RULE_32("\xC4") "\xC4\xC4"
    "(AUTHER)" RULE_8("\xC4") "(DATE)" RULE_8("\xC4");
const char kEndLine[] = RULE_8("\xC4") RULE_8("\xC4") RULE_8("\xC4") RULE_4("\xC4") "\xC4\xC4"
    "(END TEXT NEWS)" RULE_32("\xC4") "\xC4";

#undef RULE_32
#undef RULE_8
#undef RULE_4

static_assert(sizeof kDoubleRule - 1 == 78 && sizeof kFieldLabels - 1 == 78 &&
                  sizeof kEndLine - 1 == 78,
              "the display's fixed lines are 78 columns");

constexpr int kTitleColumns = 46;
// The first page ends after this many steps; later pages are one step
// shorter, since the counter restarts at 1.
constexpr int16_t kPageSteps = 450;

// The page counter of the copy: one per step of the scan.
int16_t step_counter = 0;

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
  line.Append(CopyText(record.date, 5, 2).view());
  line.Append('-');
  line.Append(CopyText(record.date, 3, 2).view());
  line.Append('-');
  line.Append(CopyText(record.date, 1, 2).view());
  return line;
}

void WriteHeaderBlock(uint8_t n, ArticleRecord& record) {
  static RecordFile index;
  OpenRecords(index, kNewspaperIndex, kRecordSize);
  FatalIoCheck();
  SeekRecord(index, int32_t(n) - 1);
  FatalIoCheck();
  ReadRecord(index, &record);
  FatalIoCheck();
  // A damaged record's field that claims more than its room is read with
  // its room only: every use goes through the field's clamped view.
  SayLineEnd();
  SayLine(kDoubleRule);
  SayLine(kFieldLabels);
  SayLine(FieldLine(record));
  SayLine(kDoubleRule);
  CloseRecords(index);
  FatalIoCheck();
}

// One line of the search, read as the display reads lines: its first 255
// characters are compared, the rest of it is skipped.
enum class LineStep { kFound, kEnded, kOn };
LineStep CompareOneLine(TextFile& text, const String& wanted) {
  String line = ReadLine(text, 255);
  FatalIoCheck();
  SkipLine(text);
  FatalIoCheck();
  if (line == wanted) return LineStep::kFound;
  bool ended = AtEnd(text);
  FatalIoCheck();
  return ended ? LineStep::kEnded : LineStep::kOn;
}

// Passes over the lines held in the buffer, from the line start at its head,
// that cannot equal the wanted line; gives the buffer position of the first
// line that may (or whose end is not held, or that holds a 26), which the
// caller reads line by line. The wanted line holds no CR and no 26. A line
// starts after a CR, or after the LF that follows a CR. Candidates are found
// by one byte of the wanted line, the rarest in a body ('@' of the mark).
uint32_t PassHeldLines(TextFile& text, const String& wanted, int key) {
  const unsigned char* buffer = text.buffer;
  const uint32_t head = text.head;
  uint32_t end = text.tail;
  if (const void* eof = std::memchr(buffer + head, kEndOfFile, end - head))
    end = uint32_t(static_cast<const unsigned char*>(eof) - buffer);
  const uint32_t size = uint32_t(wanted.size());
  const unsigned char key_byte = wanted[key];
  uint32_t from = head + uint32_t(key);
  while (from < end) {
    const void* hit = std::memchr(buffer + from, key_byte, end - from);
    if (hit == nullptr) break;
    uint32_t at = uint32_t(static_cast<const unsigned char*>(hit) - buffer) - uint32_t(key);
    from = at + uint32_t(key) + 1;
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
  if (cr + 1 >= text.tail) {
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
  int key = int(view.find('@'));
  if (key < 0) key = 0;
  // A wanted line holding a CR or a 26 equals no line; it is searched line
  // by line like any other.
  const bool fast = !view.empty() && view.find(char(kCR)) == std::string_view::npos &&
                    view.find(char(kEndOfFile)) == std::string_view::npos;
  for (;;) {
    if (fast && PeekChar(text) >= 0 && text.head < text.tail) {
      FatalIoCheck();
      text.head = PassHeldLines(text, wanted, key);
    }
    FatalIoCheck();
    LineStep step = CompareOneLine(text, wanted);
    if (step != LineStep::kOn) return step == LineStep::kFound;
  }
}

// After every step of the copy: the check of what the step read and wrote
// (tested here first: this runs once a byte), and the page pause.
void AfterCopyStep(void*) {
  if (PendingIoError() != 0) FatalIoCheck();
  ++step_counter;
  if (step_counter >= kPageSteps) {
    SayLineEnd();
    SayLineEnd();
    PauseScreen();
    FatalIoCheck();
    step_counter = 1;
  }
}

}  // namespace

void ShowArticle(uint8_t n) {
  step_counter = 0;
  ArticleRecord record;
  WriteHeaderBlock(n, record);

  static TextFile text;
  OpenRead(text, kNewspaperText);
  FatalIoCheck();
  // A text that lacks the article's separator line shows no text at all
  // rather than searching on for ever.
  if (FindSeparatorLine(text, SeparatorLine(record))) {
    ScanSteps steps;
    steps.after_step = AfterCopyStep;
    SeparatorScan(text, ScanMode::kCopy, &StandardOutput(), false, &steps);
    FatalIoCheck();
  }
  CloseText(text);
  FatalIoCheck();

  SayLineEnd();
  SayLine(kEndLine);
  SayLineEnd();
}
