// The intake as a store change: its journal, the board's lock file beside
// NEWS.NEW, and the stop that cuts back what a stopped intake filed.
#include <charconv>

#include "server/intake_parts.h"
#include "store/journal.h"

namespace {

// While the board writes NEWS.NEW it holds a lock file beside it: the name
// of the NEWS.NEW entry with the extension LCK in the same case (news.new
// gives news.lck). One unchanged for more than an hour (by its ctime) is
// stale, the board's own rule.
// The lock is tested by its name alone: a lock the run may not read is a
// lock all the same.
constexpr int64_t kStaleLockSeconds = 60 * 60;

constinit ChangeNote intake_note;
bool lock_created = false;
bool journal_written = false;
StopHook outer_hook = nullptr;

// For a stop: removes the run's own lock. False when it may still stand.
bool DropOwnLock() {
  if (!lock_created) return true;
  lock_created = false;
  switch (CheckToken(intake_note.lock, intake_note.token.view())) {
    case TokenCheck::kAbsent:
    case TokenCheck::kOther:
      return true;
    case TokenCheck::kOurs:
      TryEraseFile(intake_note.lock);
      return TakeIoError() == 0;
    case TokenCheck::kUnreadable:
      break;
  }
  TakeIoError();
  return false;
}

// However the intake ends before its articles are all on disk, the store
// goes back to what the note says the intake found: the same cut-back the
// next run's recovery makes of this note, so that a stopped intake leaves
// one state whether it ends by itself or is killed. Then the lock goes,
// and the note with it once nothing is left to undo. An intake stopped
// after it began to note them filed leaves its note for the next run.
void IntakeStop() {
  FinishFilingsAtStop();
  if (body_file.open) {
    // The body in hand, without the tail of a longer earlier one.
    TryCutText(body_file.file, body_file.written);
    TakeIoError();
  }
  bool undone = !journal_written || intake_note.filed;
  if (journal_written && !intake_note.filed) {
    undone = TryUndoAppends(intake_note);
    if (uint16_t error = TakeIoError(); error != 0)
      TellSysopAbout(kJournalFile, "the stopped intake stays noted for the next run to undo", error);
  }
  bool lock_gone = DropOwnLock();
  if (journal_written && !intake_note.filed && undone && lock_gone) TryEraseFile(kJournalFile);
  TakeIoError();
  if (outer_hook != nullptr) outer_hook();
}

// A lock that a run of these programs made and whose maker is gone: its
// token ("run PID TIME") names a process that no longer lives. The token
// is the lock's first line, or, where the lock is an intake's note (whose
// journal was set aside or removed by hand since), its line "token".
// Under the store's exclusive lock no run of ours can be at work on it.
bool LeftByGoneRun(const FileName& lock) {
  if (!RegularFileEntry(lock)) return false;
  std::string token;
  const bool read = TryReadLockToken(lock, token);
  if (TakeIoError() != 0 || !read) return false;
  std::string_view text = token;
  if (text.substr(0, 4) != "run ") return false;
  text.remove_prefix(4);
  int32_t process = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), process);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != ' ')
    return false;
  return ProcessGone(process);
}

// A text the run may not read is noted at its size: the run cannot append
// to it, and meets the refusal where its filing opens the text, after that
// message's news line. An error that says nothing about the file (too many
// open files, a failing device) stops the run, as the existence test does.
// `size` is the text's size as the caller has just found it (-1: none).
int64_t AppendPointOf(const char* text, int64_t size) {
  if (size < 0) return -1;
  int64_t point = TryTextAppendPoint(text);
  const uint16_t error = PendingIoError();
  if (error == kTooManyOpenFiles || error >= kWriteProtected) FatalIoCheck();
  if (TakeIoError() != 0) return size;
  return point;
}

}  // namespace

// The lock's name for the NEWS.NEW entry that stands; without one, NEWS.LCK
// (which finds a lock in any case).
FileName LockName() {
  if (!EntryExists(kIncomingFile)) return FileName(kIncomingLock);
  String entry = EntrySpelling(kIncomingFile);
  static const char kLock[] = "LCK";
  for (int i = 0; i < 3 && i < entry.size(); ++i) {
    char& c = entry.chars[entry.size() - 3 + i];
    c = (c >= 'a' && c <= 'z') ? char(kLock[i] - 'A' + 'a') : kLock[i];
  }
  return FileName(kStoreDirectory + ("\\" + entry));
}

// Whether a lock stands that is not stale; a stale one is removed. A lock
// whose time lies ahead (a clock set back) counts as fresh.
bool BoardIsWriting(const FileName& lock) {
  int64_t age = 0;
  if (!FileAge(lock, age)) return false;
  if (age <= kStaleLockSeconds) return true;
  EraseFile(lock);
  return false;
}

// Takes the board's lock for the intake: false when the board holds it.
// The lock is the journal itself under a second name, given in one
// exclusive step once the journal is on disk: a lock this run holds is
// never on disk without the note that names it, is never seen empty, and is
// told for the run's own by being the note's very file.
bool TakeLock() {
  ChangeNote& note = intake_note;
  note = ChangeNote();
  lock_created = false;
  journal_written = false;
  note.kind = ChangeKind::kIntake;
  note.newspaper_index = FileSize(kNewspaperIndex);
  note.newspaper_text = FileSize(kNewspaperText);
  note.waiting_index = FileSize(kWaitingIndex);
  note.waiting_text = FileSize(kWaitingText);
  note.newspaper_text_end = AppendPointOf(kNewspaperText, note.newspaper_text);
  note.waiting_text_end = AppendPointOf(kWaitingText, note.waiting_text);
  note.incoming_size = FileSize(kIncomingFile);
  note.lock = LockName();
  note.token = RunToken();
  outer_hook = SetStopHook(IntakeStop);
  WriteJournal(note);
  journal_written = true;
  // The journal's name on disk before the store changes. Synced before the
  // lock's name is made, the directory has nothing new to write but what
  // the journal's own sync wrote already; the lock's name needs no sync of
  // its own (one lost to a power cut holds nobody off, and the recovery
  // takes a NEWS.NEW that the board wrote since in again whole).
  SyncDirectory(kJournalFile);
  // A lock that a killed run of these programs left is taken over at once,
  // and a stale one removed, and the step tried again; a lock that stands
  // on after that is the board's.
  for (int attempt = 0; attempt < 3 && !lock_created; ++attempt) {
    lock_created = TryLinkNew(kJournalFile, note.lock);
    FatalIoCheck();
    if (lock_created) break;
    if (LeftByGoneRun(note.lock)) {
      EraseFile(note.lock);
      continue;
    }
    if (BoardIsWriting(note.lock)) break;
  }
  if (!lock_created) {
    journal_written = false;
    RemoveJournal();
    SetStopHook(outer_hook);
    outer_hook = nullptr;
    return false;
  }
  return true;
}

void NoteIntakeFiled(bool set_aside) {
  // From the first byte of the line on, a stop leaves the filings to the
  // next run, which finishes them if the line reached the disk and undoes
  // them if not: never both an undo here and a finish there.
  intake_note.filed = true;
  NoteFiled(set_aside);
}

// The lock goes only while it is the run's own: one that is gone already,
// or that another has taken since, is left as it is. The store directory
// then goes to disk: the intake is reported done only once its note's
// filed name (or NEWS.NEW's erasure after it) is on disk.
void ReleaseLock() {
  TokenCheck lock = CheckToken(intake_note.lock, intake_note.token.view());
  FatalIoCheck();
  if (lock == TokenCheck::kOurs) EraseFile(intake_note.lock);
  lock_created = false;
  journal_written = false;
  RemoveJournal();
  SyncDirectory(kJournalFile);
  SetStopHook(outer_hook);
  outer_hook = nullptr;
}
