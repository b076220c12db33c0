// The checker's word on a pending journal: which change a stopped run left
// part way, and what the next run of either program will do with it.
#include "store/journal.h"
#include "tools/storecheck.h"

std::string PendingJournalReport() {
  ChangeNote note;
  JournalRead read = ReadJournal(note);
  if (read == JournalRead::kNone) return "";
  if (read == JournalRead::kUnreadable)
    return "A journal NEWS.JNL is pending but cannot be read (error " +
           std::to_string(TakeIoError()) + "); the next run will stop on it\n";
  if (read == JournalRead::kDamaged)
    return "A journal NEWS.JNL is pending that describes no change (its writing was cut "
           "short); the next run will remove it\n";
  const std::string change = ChangeName(note.kind);
  switch (NextStep(note, read)) {
    case RecoveryStep::kFinish:
      return "A journal of " + std::string(note.kind == ChangeKind::kIntake ? "an " : "a ") +
             change + " is pending (NEWS.JNL); the next run will finish it\n";
    case RecoveryStep::kUndo:
      return "A journal of " + std::string(note.kind == ChangeKind::kIntake ? "an " : "a ") +
             change + " is pending (NEWS.JNL); the next run will undo it\n";
    case RecoveryStep::kRemoveOnly:
      break;
  }
  return "A journal of " + std::string(note.kind == ChangeKind::kIntake ? "an " : "a ") + change +
         " is pending (NEWS.JNL), but the store no longer stands as that change left it; the "
         "next run will remove the journal and change nothing\n";
}
