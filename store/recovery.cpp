// The recovery at the start of every run: a change that a kill or a power
// cut stopped part way is finished or undone, as its journal says, before
// anything reads the store. What the store files hold decides which: a
// deletion or a promotion has passed its point of no return once the index
// it replaces has its new size (or is gone, when the store runs empty), and
// is then finished; before that it is undone. An intake is finished once its
// journal says every article is on disk, and undone before. Every step can
// be taken again: a recovery that is stopped itself is taken up by the next
// run.
#include "store/journal.h"
#include "store/scan.h"

namespace {

constinit RecordFile index_file;
constinit TextFile old_text;
constinit TextFile new_text;

// A file the change appended to goes back to where the change began, with
// its data on disk before the journal goes (a power cut must not bring the
// appended articles back without the journal that says to cut them); one
// that the change created goes. A file as the change found it stays.
void CutBack(const char* name, int64_t size, int64_t append_point) {
  const int64_t now = FileSize(name);
  if (now < 0 || now == size) return;
  if (size < 0) {
    EraseFile(name);
    return;
  }
  if (now <= append_point) return;  // shorter than it was: not this change's doing
  TruncateFile(name, append_point);
  SyncFile(name);
}

void UndoAppends(const ChangeNote& note) {
  // Each index before its text: no record stands without its text.
  CutBack(kNewspaperIndex, note.newspaper_index, note.newspaper_index);
  CutBack(kNewspaperText, note.newspaper_text, note.newspaper_text_end);
  CutBack(kWaitingIndex, note.waiting_index, note.waiting_index);
  CutBack(kWaitingText, note.waiting_text, note.waiting_text_end);
}

// Puts a rebuilt text, complete and on disk, in the place of the old one.
void PutInPlace(const char* temporary, const char* name) {
  SyncText(new_text);
  CloseText(new_text);
  CloseText(old_text);
  ReplaceFile(temporary, name);
}

// The deletion replaced the newspaper's index and not yet its text: the new
// text is made again from the old one, the dropped articles left out and
// every kept article's separator line rebuilt from its record, as the
// deletion writes it. (The deletion's own new text may lie in another
// directory, or be lost to a power cut.)
void RebuildNewspaperText(const ChangeNote& note) {
  OpenRecords(index_file, kNewspaperIndex, kRecordSize);
  OpenRead(old_text, kNewspaperText);
  SkipLine(old_text);  // article 1's separator line, with its line end
  CreateText(new_text, kDeleteTextTemporary);
  const int32_t articles = RecordCount(index_file) + int32_t(note.dropped.size());
  size_t next_drop = 0;
  ArticleRecord record;
  for (int32_t position = 1; position <= articles; ++position) {
    if (next_drop < note.dropped.size() && note.dropped[next_drop] == position) {
      ++next_drop;
      SeparatorScan(old_text, ScanMode::kSkip, nullptr);
      continue;
    }
    ReadRecord(index_file, &record);
    WriteText(new_text, SeparatorLine(record));
    WriteLineEnd(new_text);
    SeparatorScan(old_text, ScanMode::kCopy, &new_text, position != 1);
  }
  CloseRecords(index_file);
  PutInPlace(kDeleteTextTemporary, kNewspaperText);
}

// The promotion replaced the waiting list's index and not yet its text: the
// new text is the old one without the promoted articles, its first
// separator line rebuilt from the first remaining record, as the promotion
// writes it.
void RebuildWaitingText(const ChangeNote& note) {
  ArticleRecord first;
  OpenRecords(index_file, kWaitingIndex, kRecordSize);
  ReadRecord(index_file, &first);
  CloseRecords(index_file);
  OpenRead(old_text, kWaitingText);
  PassArticles(old_text, note.promoted);
  CreateText(new_text, kWaitingTextTemporary);
  WriteText(new_text, SeparatorLine(first));
  CopyTextRest(old_text, new_text);
  PutInPlace(kWaitingTextTemporary, kWaitingText);
}

// A store whose index and text a change replaces (the deletion's newspaper,
// the promotion's waiting list) has passed the change's point of no return
// once its index has its new size or, when the store runs empty, is gone.
bool Replaced(const ChangeNote& note, const char* index, int64_t old_index) {
  const int64_t now = FileSize(index);
  if (note.index_after == 0) return now < 0;
  return now == note.index_after && now != old_index;
}

// The rest of the replacement: the text follows the index.
void FinishReplacement(const ChangeNote& note, const char* text, int64_t old_text_size,
                       void (*rebuild)(const ChangeNote&)) {
  if (note.index_after == 0) {
    if (FileSize(text) >= 0) EraseFile(text);
    return;
  }
  // A text of the size it had was not replaced yet (a text that the change
  // would not have changed in size needs nothing either).
  if (FileSize(text) == old_text_size && old_text_size != note.text_after) rebuild(note);
}

void Recover(const ChangeNote& note, RecoveryStep step) {
  switch (note.kind) {
    case ChangeKind::kDeletion:
      // Before its index was replaced, a deletion had not changed the store.
      if (step == RecoveryStep::kFinish)
        FinishReplacement(note, kNewspaperText, note.newspaper_text, RebuildNewspaperText);
      break;
    case ChangeKind::kPromotion:
      // Before the waiting list's index was replaced, the promoted articles
      // are taken back out of the newspaper: they wait still.
      if (step == RecoveryStep::kFinish)
        FinishReplacement(note, kWaitingText, note.waiting_text, RebuildWaitingText);
      else if (step == RecoveryStep::kUndo)
        UndoAppends(note);
      break;
    case ChangeKind::kIntake: {
      // NEWS.NEW is erased only while it is certainly the file that was
      // taken in: the run's own lock kept the board from writing it since.
      // Otherwise it is taken in again, and what is filed already is
      // refused as a duplicate.
      const bool own_lock = CheckToken(note.lock, note.token.view()) == TokenCheck::kOurs;
      FatalIoCheck();
      if (step == RecoveryStep::kUndo) {
        UndoAppends(note);
      } else if (own_lock && FileSize(kIncomingFile) == note.incoming_size) {
        if (note.set_aside)
          ReplaceFile(kIncomingFile, kSetAsideIncoming);
        else
          EraseFile(kIncomingFile);
      }
      if (own_lock) EraseFile(note.lock);
      if (FileSize(kLockTemporary) >= 0) EraseFile(kLockTemporary);
      break;
    }
    case ChangeKind::kNone:
      break;
  }
}

}  // namespace

RecoveryStep NextStep(const ChangeNote& note, JournalRead read) {
  if (read != JournalRead::kNote) return RecoveryStep::kRemoveOnly;
  switch (note.kind) {
    case ChangeKind::kDeletion:
      if (Replaced(note, kNewspaperIndex, note.newspaper_index)) return RecoveryStep::kFinish;
      return FileSize(kNewspaperIndex) == note.newspaper_index ? RecoveryStep::kUndo
                                                               : RecoveryStep::kRemoveOnly;
    case ChangeKind::kPromotion:
      if (Replaced(note, kWaitingIndex, note.waiting_index)) return RecoveryStep::kFinish;
      return FileSize(kWaitingIndex) == note.waiting_index ? RecoveryStep::kUndo
                                                           : RecoveryStep::kRemoveOnly;
    case ChangeKind::kIntake:
      return note.filed ? RecoveryStep::kFinish : RecoveryStep::kUndo;
    case ChangeKind::kNone:
      break;
  }
  return RecoveryStep::kRemoveOnly;
}

void RecoverStore() {
  if (!JournalPending()) return;
  // A run that is still at work holds the lock; once it has it, the journal
  // is looked at again.
  LockStore(LockKind::kExclusive);
  ChangeNote note;
  JournalRead read = ReadJournal(note);
  FatalIoCheck();
  if (read != JournalRead::kNone) {
    Recover(note, NextStep(note, read));
    RemoveJournal();
  }
  UnlockDirectory();
}
