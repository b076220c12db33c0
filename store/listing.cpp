// The newspaper table: one row per record of NEWS.DT1, in file order, with
// the article's number, title, author and date.
#include "store/frames.h"
#include "store/store.h"

namespace {

// Adds blanks until the text holds `width` characters.
void PadTo(String& text, int width) {
  while (text.size() < width) text.Append(' ');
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
  row.Append(frames::kTableColumnRule);
  row.Append(' ');
  int title_start = row.size();
  row.Append(record.title.view().substr(0, 46));
  PadTo(row, title_start + 46);
  row.Append(" \xB3 ");
  int author_start = row.size();
  row.Append(record.author.view());
  PadTo(row, author_start + 6);
  row.Append(" \xB3 ");
  row.Append(DateText(record.date).view());
  row.Append(" \xB3");
  return row;
}

}  // namespace

bool ListNewspaper(int page_limit) {
  if (!FileExists(kNewspaperIndex)) {
    TellSysopWhyNoNewspaper();
    SayLineEnd();
    SayLine("Newspaper is empty.");
    return false;
  }
  SayLineEnd();
  SayLine(frames::kTableTop);
  SayLine(frames::kTableHeading);
  SayLine(frames::kTableHeadingRule);
  int16_t page_counter = 4;

  static RecordFile index;
  OpenRecords(index, kNewspaperIndex, kRecordSize);
  int16_t number = 0;
  ArticleRecord record;
  do {
    ++number;
    ReadRecord(index, &record);
    SayLine(TableRow(number, record));
    ++page_counter;
    if (page_counter > page_limit) {
      PauseScreen();
      page_counter = 1;
    }
  } while (!RecordsAtEnd(index));
  CloseRecords(index);

  SayLine(frames::kTableBottom);
  SayLineEnd();
  return true;
}
