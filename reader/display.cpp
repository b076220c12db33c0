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

// A damaged index record could claim more characters than a field holds;
// such a field is read with its declared room only.
template <int N>
void KeepWithinRoom(ShortString<N>& field) {
  if (field.length > N) field.length = uint8_t(N);
}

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
  KeepWithinRoom(record.author);
  KeepWithinRoom(record.date);
  KeepWithinRoom(record.title);
  KeepWithinRoom(record.stamp);
  SayLineEnd();
  SayLine(kDoubleRule);
  SayLine(kFieldLabels);
  SayLine(FieldLine(record));
  SayLine(kDoubleRule);
  CloseRecords(index);
  FatalIoCheck();
}

// Positions the text just behind the article's separator line, the first
// line from the start that equals it. False when the text ends first.
bool FindSeparatorLine(TextFile& text, const String& wanted) {
  for (;;) {
    String line = ReadLine(text, 255);
    FatalIoCheck();
    SkipLine(text);
    FatalIoCheck();
    if (line == wanted) return true;
    bool ended = AtEnd(text);
    FatalIoCheck();
    if (ended) return false;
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
