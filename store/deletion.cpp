// Deletion of one newspaper article: both newspaper files are streamed once
// into new files in the current directory, which then take the old files'
// places.
#include "store/store.h"

namespace {

RecordFile old_index;
TextFile old_text;
RecordFile new_index;
TextFile new_text;

}  // namespace

void DeleteArticle(uint16_t n) {
  // Refuse before anything is written: the new files must be able to move
  // into the store in one rename each, and no old file may be read-only.
  CheckSameDevice(kDeleteIndexTemporary, kNewspaperIndex);
  FatalIoCheck();
  CheckNotReadOnly(kNewspaperIndex);
  FatalIoCheck();
  CheckNotReadOnly(kNewspaperText);
  FatalIoCheck();

  OpenRecords(old_index, kNewspaperIndex, kRecordSize);
  FatalIoCheck();
  OpenRead(old_text, kNewspaperText);
  FatalIoCheck();
  // Article 1's separator line, with its line end.
  SkipLine(old_text);
  FatalIoCheck();
  CreateRecords(new_index, kDeleteIndexTemporary, kRecordSize);
  FatalIoCheck();
  CreateText(new_text, kDeleteTextTemporary);
  FatalIoCheck();

  uint16_t position = 0;
  ArticleRecord record;
  bool at_end = false;
  do {
    ++position;
    ReadRecord(old_index, &record);
    FatalIoCheck();
    if (position == n) {
      SeparatorScan(old_text, ScanMode::kSkip, nullptr);
      FatalIoCheck();
    } else {
      WriteRecord(new_index, &record);
      FatalIoCheck();
      // The separator line comes from the record, not from the old text.
      WriteText(new_text, SeparatorLine(record));
      FatalIoCheck();
      WriteLineEnd(new_text);
      FatalIoCheck();
      // Every separator line but the first one of the file was left by the
      // previous scan on its CR: its line end is still unread.
      bool skip_line_end = RecordPosition(old_index) != 1;
      FatalIoCheck();
      SeparatorScan(old_text, ScanMode::kCopy, &new_text, skip_line_end);
      FatalIoCheck();
    }
    at_end = RecordsAtEnd(old_index);
    FatalIoCheck();
  } while (!at_end);
  CloseRecords(old_index);
  FatalIoCheck();
  CloseText(old_text);
  FatalIoCheck();

  int32_t kept = RecordCount(new_index);
  FatalIoCheck();
  if (kept == 0) {
    CloseRecords(new_index);
    FatalIoCheck();
    EraseFile(kDeleteIndexTemporary);
    FatalIoCheck();
    CloseText(new_text);
    FatalIoCheck();
    EraseFile(kDeleteTextTemporary);
    FatalIoCheck();
    // The index goes first: a run stopped in between leaves an empty
    // newspaper beside a stray text, never a record without its text.
    EraseFile(kNewspaperIndex);
    FatalIoCheck();
    EraseFile(kNewspaperText);
    FatalIoCheck();
  } else {
    // Both new files are complete and on disk before an old one goes.
    SyncRecords(new_index);
    FatalIoCheck();
    CloseRecords(new_index);
    FatalIoCheck();
    SyncText(new_text);
    FatalIoCheck();
    CloseText(new_text);
    FatalIoCheck();
    // Each rename puts a new file in the old one's place in one step. The
    // index goes first: a run stopped between the two renames leaves the
    // new index beside the old text, which still holds every listed
    // article's text (the display finds a text by its separator line) plus
    // the deleted one's. The other order would leave the deleted article
    // listed with its text gone, inviting a second deletion that would take
    // the next article's text with it.
    ReplaceFile(kDeleteIndexTemporary, kNewspaperIndex);
    FatalIoCheck();
    ReplaceFile(kDeleteTextTemporary, kNewspaperText);
    FatalIoCheck();
  }
  SyncDirectory(kNewspaperIndex);
  FatalIoCheck();
}
