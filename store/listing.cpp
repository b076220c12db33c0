// The newspaper table: one row per record of NEWS.DT1, in file order, with
// the article's number, title, author and date.
#include "store/store.h"

namespace {

const char kTopBorder[] =
    "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD1"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD1"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD1"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8";
const char kHeading[] =
    "\xB3 NUM.# \xB3                     TITLE                      \xB3 AUTHER \xB3   DATE   \xB3";
const char kHeadingRule[] =
    "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD8"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD8"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xD8"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5";
const char kBottomBorder[] =
    "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCF"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCF"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCF"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE";

static_assert(sizeof(kTopBorder) == 79 && sizeof(kHeading) == 79 && sizeof(kHeadingRule) == 79 &&
                  sizeof(kBottomBorder) == 79,
              "the table's fixed lines are 78 columns");

const char kColumnRule[] = "\xB3";

// Adds blanks until the text holds `width` characters.
void PadTo(String& text, int width) {
  while (text.size() < width) text.Append(' ');
}

// The characters of `s` from the 1-based `index` on, at most `count`, as
// CopyText gives them; without building a String for each piece of a row.
std::string_view Piece(std::string_view s, size_t index, size_t count) {
  return index > s.size() ? std::string_view() : s.substr(index - 1, count);
}

// One row of the table, without its line end. Every row keeps the columns of
// the heading: the number's cell is seven characters wide for one, two and
// three digits alike.
String TableRow(int16_t number, const ArticleRecord& record) {
  String row("\xB3 ");
  row.Append(ToText(number).view());
  if (number >= 1 && number <= 9)
    row.Append("     ");
  else if (number >= 10 && number <= 99)
    row.Append("    ");
  else
    row.Append("   ");
  row.Append(kColumnRule);
  row.Append(' ');
  int title_start = row.size();
  row.Append(Piece(record.title.view(), 1, 46));
  PadTo(row, title_start + 46);
  row.Append(" \xB3 ");
  int author_start = row.size();
  row.Append(record.author.view());
  PadTo(row, author_start + 6);
  row.Append(" \xB3 ");
  // YYMMDD shows as DD-MM-YY; missing characters are simply missing.
  row.Append(Piece(record.date.view(), 5, 2));
  row.Append('-');
  row.Append(Piece(record.date.view(), 3, 2));
  row.Append('-');
  row.Append(Piece(record.date.view(), 1, 2));
  row.Append(" \xB3");
  return row;
}

}  // namespace

void ListNewspaper(int page_limit) {
  if (!FileExists(kNewspaperIndex)) {
    SayLineEnd();
    SayLine("Newspaper is empty.");
    StopProgram(0);
  }
  SayLineEnd();
  SayLine(kTopBorder);
  SayLine(kHeading);
  SayLine(kHeadingRule);
  int16_t page_counter = 4;

  static RecordFile index;
  OpenRecords(index, kNewspaperIndex, kRecordSize);
  FatalIoCheck();
  int16_t number = 0;
  ArticleRecord record;
  bool at_end = false;
  do {
    ++number;
    ReadRecord(index, &record);
    FatalIoCheck();
    SayLine(TableRow(number, record));
    ++page_counter;
    if (page_counter > page_limit) {
      PauseScreen();
      FatalIoCheck();
      page_counter = 1;
    }
    at_end = RecordsAtEnd(index);
    FatalIoCheck();
  } while (!at_end);
  CloseRecords(index);
  FatalIoCheck();

  SayLine(kBottomBorder);
  SayLineEnd();
}
