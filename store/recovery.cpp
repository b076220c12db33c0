// The healing of a stopped change, each time a run takes the store lock: a
// change that a kill or a power cut stopped part way is finished or undone,
// as its journal says, before the run's own work reads the store. What the
// store files hold decides which: a deletion or a promotion has passed its
// point of no return once the index it replaces has its new size (or is
// gone, when the store runs empty), and is then finished; before that it is
// undone. An intake is finished once its journal says every article is on
// disk, and undone before. A note is believed only as far as the files bear
// it out: a file is cut back or rebuilt only while it still begins as the
// change found it (its fingerprint) and what lies past that point can be
// the change's own; a note that the files contradict changes nothing and is
// set aside for the sysop. Every step can be taken again: a recovery that
// is stopped itself is taken up by the next run.
#include <algorithm>
#include <cstring>

#include "store/journal.h"
#include "store/scan.h"

namespace {

constinit RecordFile index_file;
constinit TextFile old_text;
constinit TextFile new_text;

const char* const kShortNames[4] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};
bool IsText(int file) { return file % 2 == 1; }

// A file the change appended to goes back to where the change began, with
// its data on disk before the journal goes (a power cut must not bring the
// appended articles back without the journal that says to cut them); one
// that the change created goes. A file as the change found it stays.
void TryCutBack(const char* name, int64_t size, int64_t append_point) {
  const int64_t now = FileSize(name);
  if (now < 0 || now == size) return;
  if (size < 0) {
    TryEraseFile(name);
    return;
  }
  if (now <= append_point) return;  // shorter than it was: not this change's doing
  TryTruncateFile(name, append_point);
  if (PendingIoError() == 0) TrySyncFile(name);
}

// The files an undo cuts back: all four for an intake, the newspaper's for
// a promotion (its waiting list was not touched yet).
int UndoneFiles(const ChangeNote& note) { return note.kind == ChangeKind::kIntake ? 4 : 2; }

int64_t NotedSize(const ChangeNote& note, int file) {
  const int64_t sizes[4] = {note.newspaper_index, note.newspaper_text, note.waiting_index,
                            note.waiting_text};
  return sizes[file];
}

// Whether the bytes from `from` to the file's end can be what the change
// added: a text's begin with a separator line, and neither holds more than
// the change had to give (an intake no more than NEWS.NEW, a promotion no
// more than the waiting list). Empty when they can; else the reason.
std::string NotTheChanges(const ChangeNote& note, int file, int64_t from, int64_t now) {
  const int64_t added = now - from;
  const std::string name = kShortNames[file];
  if (IsText(file)) {
    const int64_t limit = note.kind == ChangeKind::kIntake
                              ? 2 * note.incoming_size + 1024
                              : note.waiting_text + 128 * int64_t(note.promoted);
    if (added > limit) return name + " holds more past the change's point than the change had to add";
    char head[5] = {};
    const int64_t want = added < 5 ? added : 5;
    static constinit TextFile file_bytes;
    TryOpenRead(file_bytes, kNotedFiles[file]);
    int64_t got = PendingIoError() == 0 ? TryReadTextAt(file_bytes, head, size_t(want), from) : 0;
    if (TextOpen(file_bytes)) TryCloseText(file_bytes);
    FatalIoCheck();
    if (got != want || kSeparatorMark.substr(0, size_t(want)) != std::string_view(head, size_t(want)))
      return name + " does not go on with an article where the change began to add";
    return "";
  }
  const int64_t records = (added + kRecordSize - 1) / kRecordSize;
  const int64_t limit = note.kind == ChangeKind::kIntake ? note.incoming_size / 16 + 1
                                                         : int64_t(note.promoted);
  if (records > limit) return name + " holds more records past the change's point than it had to add";
  // Every whole record the change added is stamped the day of the note, or
  // the next (a run that went past midnight).
  static constinit TextFile index_bytes;
  TryOpenRead(index_bytes, kNotedFiles[file]);
  bool stamped = PendingIoError() == 0;
  unsigned char block[64 * kRecordSize];
  for (int64_t at = from; stamped && at + kRecordSize <= now;) {
    const int64_t want = std::min<int64_t>(int64_t(sizeof block), (now - at) / kRecordSize * kRecordSize);
    const int64_t got = TryReadTextAt(index_bytes, block, size_t(want), at);
    if (got < int64_t(kRecordSize)) break;
    for (int64_t r = 0; r + kRecordSize <= got && stamped; r += kRecordSize) {
      ArticleRecord record;
      std::memcpy(&record, block + r, kRecordSize);
      Date date;
      stamped = record.stamp.length <= 6 && StampDate(record.stamp, date) &&
                DayNumber(date) >= note.day && DayNumber(date) <= note.day + 1;
    }
    at += got / kRecordSize * kRecordSize;
  }
  if (TextOpen(index_bytes)) TryCloseText(index_bytes);
  FatalIoCheck();
  if (!stamped) return name + " holds records past the change's point that it did not stamp";
  return "";
}

// Whether the files bear out an undo: every file to cut still begins as
// the change found it and what it holds past that point can be the
// change's own. Empty when they do; else the reason.
std::string UndoContradiction(const ChangeNote& note) {
  for (int file = 0; file < UndoneFiles(note); ++file) {
    const char* name = kNotedFiles[file];
    const std::string short_name = kShortNames[file];
    const int64_t size = NotedSize(note, file);
    const int64_t point = NotedPoint(note, file);
    const int64_t now = FileSize(name);
    if (size < 0) {
      // Made by the change: all of it is the change's, or none may go.
      if (now >= 0) {
        std::string why = NotTheChanges(note, file, 0, now);
        if (!why.empty()) return why;
      }
      continue;
    }
    if (point < 0 || point > size) return "its sizes of " + short_name + " do not make sense";
    if (now < 0) return short_name + " is gone, which the change did not do";
    if (now < point) return short_name + " is shorter than the change found it";
    const uint32_t mark = TryMarkBefore(name, point);
    FatalIoCheck();
    if (mark != note.marks[file])
      return short_name + " does not begin as the change found it";
    if (now > point && now != size) {
      std::string why = NotTheChanges(note, file, point, now);
      if (!why.empty()) return why;
    }
  }
  return "";
}

// Whether the text that a finished replacement rebuilds is still the old
// one the change read. Empty when it is; else the reason.
std::string OldTextContradiction(const ChangeNote& note, int file) {
  const int64_t size = NotedSize(note, file);
  const int64_t now = FileSize(kNotedFiles[file]);
  const std::string short_name = kShortNames[file];
  if (now < 0) return "";
  if (note.index_after != 0 && now == note.text_after && now != size) return "";  // replaced
  if (now != size) return short_name + " has neither the size the change found nor the one it makes";
  const uint32_t mark = TryMarkBefore(kNotedFiles[file], NotedPoint(note, file));
  FatalIoCheck();
  if (mark != note.marks[file]) return short_name + " is not the text the change found";
  return "";
}

// What the replacement of a store's index says of its records: the
// deletion's positions within the old newspaper, the promotion's count
// within the old waiting list. Empty when it fits; else the reason.
std::string ReplacementContradiction(const ChangeNote& note) {
  const bool deletion = note.kind == ChangeKind::kDeletion;
  const int64_t old_index = deletion ? note.newspaper_index : note.waiting_index;
  const int64_t new_index = note.index_after;
  if (old_index < 0 || new_index < 0 || old_index % kRecordSize != 0 ||
      new_index % kRecordSize != 0)
    return "its index sizes do not make sense";
  const int64_t old_records = old_index / kRecordSize;
  const int64_t new_records = new_index / kRecordSize;
  if (deletion) {
    if (int64_t(note.dropped.size()) != old_records - new_records)
      return "it drops another number of articles than the index lost";
    for (size_t i = 0; i < note.dropped.size(); ++i)
      if (note.dropped[i] < 1 || note.dropped[i] > old_records ||
          (i > 0 && note.dropped[i] <= note.dropped[i - 1]))
        return "its positions to drop do not make sense";
  } else if (note.promoted < 1 || note.promoted != old_records - new_records) {
    return "it promotes another number of articles than the waiting list lost";
  }
  return "";
}

// Puts a rebuilt text, complete and on disk, in the place of the old one.
void PutInPlace(const char* name) {
  SyncText(new_text);
  CloseText(new_text);
  CloseText(old_text);
  ReplaceFile(kRebuildTemporary, name);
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
  CreateTemporary(new_text, kRebuildTemporary);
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
  PutInPlace(kNewspaperText);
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
  CreateTemporary(new_text, kRebuildTemporary);
  WriteText(new_text, SeparatorLine(first));
  CopyTextRest(old_text, new_text);
  PutInPlace(kWaitingText);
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
        TryUndoAppends(note);
      FatalIoCheck();
      break;
    case ChangeKind::kIntake: {
      // NEWS.NEW is erased only while it is certainly the file that was
      // taken in: the run's own lock kept the board from writing it since.
      // Otherwise it is taken in again, and what is filed already is
      // refused as a duplicate.
      const bool own_lock = CheckToken(note.lock, note.token.view()) == TokenCheck::kOurs;
      FatalIoCheck();
      if (step == RecoveryStep::kUndo) {
        TryUndoAppends(note);
        FatalIoCheck();
      } else if (own_lock && FileSize(kIncomingFile) == note.incoming_size) {
        if (note.set_aside)
          ReplaceFile(kIncomingFile, kIncomingBad);
        else
          EraseFile(kIncomingFile);
      }
      if (own_lock) EraseFile(note.lock);
      // Where the version before this one was killed while it made its lock.
      if (EntryExists(kLockTemporary)) EraseFile(kLockTemporary);
      break;
    }
    case ChangeKind::kNone:
      break;
  }
}

// What the note's kind and the index sizes say, before the files are
// looked at more closely.
RecoveryStep StepBySizes(const ChangeNote& note, std::string& why) {
  switch (note.kind) {
    case ChangeKind::kDeletion:
      if (Replaced(note, kNewspaperIndex, note.newspaper_index)) return RecoveryStep::kFinish;
      if (FileSize(kNewspaperIndex) == note.newspaper_index) return RecoveryStep::kUndo;
      why = "NEWS.DT1 has neither the size the deletion found nor the one it makes";
      return RecoveryStep::kSetAside;
    case ChangeKind::kPromotion:
      if (Replaced(note, kWaitingIndex, note.waiting_index)) return RecoveryStep::kFinish;
      if (FileSize(kWaitingIndex) == note.waiting_index) return RecoveryStep::kUndo;
      why = "NEWS.DT2 has neither the size the promotion found nor the one it makes";
      return RecoveryStep::kSetAside;
    case ChangeKind::kIntake:
      return note.filed ? RecoveryStep::kFinish : RecoveryStep::kUndo;
    case ChangeKind::kNone:
      break;
  }
  return RecoveryStep::kRemoveOnly;
}

// Sets the note aside under another name, tells the sysop, changes nothing.
void SetAsideNote(const ChangeNote& note, const std::string& why) {
  const std::string path = HostPathFor(JournalName());
  ReplaceFile(JournalName(), kSetAsideJournal);
  std::string what = note.kind == ChangeKind::kNone
                         ? std::string("a journal that is no note")
                         : std::string("a note of ") +
                               (note.kind == ChangeKind::kIntake ? "an " : "a ") +
                               ChangeName(note.kind) + " that the store's files contradict";
  TellSysop(path, what + " (" + why + "): set aside as NEWSJNL.BAD, nothing changed", 0);
}

// Acts on the note that stands, under the exclusive lock.
void HealPendingChange() {
  ChangeNote note;
  const JournalRead read = ReadJournal(note);
  FatalIoCheck();
  if (read == JournalRead::kNone) return;
  std::string why;
  const RecoveryStep step = NextStep(note, read, &why);
  if (step == RecoveryStep::kSetAside) {
    SetAsideNote(note, why);
    return;
  }
  Recover(note, step);
  RemoveJournal();
}

}  // namespace

bool IsBoardLockName(std::string_view name) {
  const std::string_view directory = "\\FBB\\KORVUN\\";
  if (name.substr(0, directory.size()) != directory) return false;
  name.remove_prefix(directory.size());
  const std::string_view lock = "NEWS.LCK";
  if (name.size() != lock.size()) return false;
  for (size_t i = 0; i < lock.size(); ++i)
    if (UpperChar(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(lock[i]))
      return false;
  return true;
}

bool TryUndoAppends(const ChangeNote& note) {
  // Each index before its text: no record stands without its text.
  for (int file = 0; file < UndoneFiles(note) && PendingIoError() == 0; ++file)
    TryCutBack(kNotedFiles[file], NotedSize(note, file), NotedPoint(note, file));
  return PendingIoError() == 0;
}

RecoveryStep NextStep(const ChangeNote& note, JournalRead read, std::string* why) {
  std::string reason;
  RecoveryStep step = RecoveryStep::kRemoveOnly;
  if (read == JournalRead::kNotAFile) {
    reason = "the name holds no regular file";
    step = RecoveryStep::kSetAside;
  } else if (read == JournalRead::kNote) {
    step = StepBySizes(note, reason);
    if (step != RecoveryStep::kSetAside) {
      if (!note.marked)
        reason = "it holds no fingerprints of the files: an earlier version or a hand wrote it";
      else if (note.under_filed_name && note.kind != ChangeKind::kIntake)
        reason = "it stands as NEWSJNL.FLD, which only the note of a filed intake does";
      else if (note.kind == ChangeKind::kIntake && !IsBoardLockName(note.lock.view()))
        reason = "it names a lock that is not the board's lock beside NEWS.NEW";
      else if (step == RecoveryStep::kUndo && note.kind != ChangeKind::kDeletion)
        reason = UndoContradiction(note);
      else if (step == RecoveryStep::kFinish && note.kind != ChangeKind::kIntake) {
        reason = ReplacementContradiction(note);
        if (reason.empty())
          reason = OldTextContradiction(note, note.kind == ChangeKind::kDeletion ? 1 : 3);
      }
      if (!reason.empty()) step = RecoveryStep::kSetAside;
    }
  }
  if (why != nullptr) *why = reason;
  return step;
}

void HealUnderLock(LockKind held) {
  // Each time: a run that stopped while this one waited for the lock left
  // its note since the run began.
  while (JournalPending()) {
    if (held == LockKind::kShared) ChangeLock(LockKind::kExclusive);
    HealPendingChange();
    if (held == LockKind::kShared) ChangeLock(LockKind::kShared);
  }
}
