// Deletion of newspaper articles: both newspaper files are streamed once
// into new files in the current directory, without the dropped articles,
// and the new files then take the old files' places.
#include <algorithm>

#include "store/journal.h"
#include "store/scan.h"
#include "store/store.h"

namespace {

constinit RecordFile old_index;
constinit TextFile old_text;
constinit RecordFile new_index;
constinit TextFile new_text;

}  // namespace

void DeleteArticle(uint16_t n) { DeleteArticles(std::vector<uint16_t>{n}); }

void DeleteArticles(const std::vector<uint16_t>& positions) {
  // Refuse before anything is written: the new files must be able to move
  // into the store in one rename each, and no old file may be read-only.
  CheckSameDevice(kDeleteIndexTemporary, kNewspaperIndex);
  CheckNotReadOnly(kNewspaperIndex);
  CheckNotReadOnly(kNewspaperText);

  OpenRecords(old_index, kNewspaperIndex, kRecordSize);
  OpenRead(old_text, kNewspaperText);
  SkipLine(old_text);  // article 1's separator line, with its line end
  CreateTemporary(new_index, kDeleteIndexTemporary, kRecordSize);
  CreateTemporary(new_text, kDeleteTextTemporary);

  uint16_t position = 0;
  ArticleRecord record;
  do {
    ++position;
    ReadRecord(old_index, &record);
    if (std::binary_search(positions.begin(), positions.end(), position)) {
      SeparatorScan(old_text, ScanMode::kSkip, nullptr);
    } else {
      WriteRecord(new_index, &record);
      // The separator line comes from the record, not from the old text.
      WriteText(new_text, SeparatorLine(record));
      WriteLineEnd(new_text);
      // Every separator line but the first one of the file was left by the
      // previous scan on its CR: its line end is still unread.
      bool skip_line_end = RecordPosition(old_index) != 1;
      SeparatorScan(old_text, ScanMode::kCopy, &new_text, skip_line_end);
    }
  } while (!RecordsAtEnd(old_index));
  CloseRecords(old_index);
  CloseText(old_text);

  // The journal is on disk before the first old file goes: a run stopped
  // between the two steps is finished by the next run (store/recovery.cpp).
  ChangeNote note;
  note.kind = ChangeKind::kDeletion;
  note.newspaper_index = FileSize(kNewspaperIndex);
  note.newspaper_text = FileSize(kNewspaperText);
  note.dropped = positions;
  if (RecordCount(new_index) == 0) {
    CloseRecords(new_index);
    EraseFile(kDeleteIndexTemporary);
    CloseText(new_text);
    EraseFile(kDeleteTextTemporary);
    note.index_after = note.text_after = 0;
    WriteJournal(note);
    // The index goes first: a run stopped in between leaves an empty
    // newspaper beside a stray text, never a record without its text.
    EraseFile(kNewspaperIndex);
    EraseFile(kNewspaperText);
  } else {
    // Both new files are complete and on disk before an old one goes.
    SyncRecords(new_index);
    note.index_after = RecordFileBytes(new_index);
    CloseRecords(new_index);
    SyncText(new_text);
    note.text_after = TextWriteOffset(new_text);
    CloseText(new_text);
    WriteJournal(note);
    // Each rename puts a new file in the old one's place in one step. The
    // index goes first: a run stopped between the two renames leaves the
    // new index beside the old text, which still holds every listed
    // article's text (the display finds a text by its separator line) plus
    // the deleted one's. The other order would leave the deleted article
    // listed with its text gone, inviting a second deletion that would take
    // the next article's text with it.
    ReplaceFile(kDeleteIndexTemporary, kNewspaperIndex);
    ReplaceFile(kDeleteTextTemporary, kNewspaperText);
  }
  // The new names on disk: only then is the deletion done.
  SyncDirectory(kNewspaperIndex);
  RemoveJournal();
}
