// The newspaper table: one row per record of NEWS.DT1, in file order, with
// the article's number, title, author and date.
#include <cstring>

#include "store/frames.h"
#include "store/store.h"

namespace {

// One row of the table with its line end, made in place: the rows of a full
// newspaper are most of a listing's work.
class TableRow {
 public:
  // Every row keeps the columns of the heading: the number's cell is seven
  // characters wide for one, two and three digits alike.
  TableRow(int16_t number, const ArticleRecord& record) {
    Put("\xB3 ");
    Put(ToText(number).view());
    Blanks(number >= 1 && number <= 9 ? 5 : number >= 10 && number <= 99 ? 4 : 3);
    Put(frames::kTableColumnRule);
    Put(" ");
    PutCell(record.title.view().substr(0, 46), 46);
    Put(" \xB3 ");
    PutCell(record.author.view(), 6);
    Put(" \xB3 ");
    Put(DateText(record.date).view());
    Put(" \xB3\r\n");
  }
  std::string_view view() const { return std::string_view(bytes_, length_); }

 private:
  void Put(std::string_view text) {
    std::memcpy(bytes_ + length_, text.data(), text.size());
    length_ += text.size();
  }
  void Blanks(size_t count) {
    std::memset(bytes_ + length_, ' ', count);
    length_ += count;
  }
  // The text, then blanks up to the cell's width.
  void PutCell(std::string_view text, size_t width) {
    Put(text);
    if (text.size() < width) Blanks(width - text.size());
  }

  // The widest row: a number of six characters, the cells at their widths.
  char bytes_[96];
  size_t length_ = 0;
};

}  // namespace

bool ListNewspaper(int page_limit) {
  static constinit RecordFile index;
  // One open answers both questions when the index opens as it is; when it
  // does not, the existence test and the open give their own answers.
  const bool opened = TryOpenRegularRecords(index, kNewspaperIndex, kRecordSize);
  if (!opened && !FileExists(kNewspaperIndex)) {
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

  if (!opened) OpenRecords(index, kNewspaperIndex, kRecordSize);
  int16_t number = 0;
  ArticleRecord record;
  do {
    ++number;
    ReadRecord(index, &record);
    Say(TableRow(number, record).view());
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
