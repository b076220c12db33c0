// The checker's word on a pending journal: which change a stopped run left
// part way, and what the next run of either program will do with it,
// reckoned as the recovery reckons; for a note the store's files
// contradict, what was found and what the sysop may do.
#include "store/journal.h"
#include "tools/storecheck.h"

std::string PendingJournalReport() {
  ChangeNote note;
  JournalRead read = ReadJournal(note);
  if (read == JournalRead::kNone) return "";
  const std::string_view full = JournalName();
  const std::string name(full.substr(full.rfind('\\') + 1));
  if (read == JournalRead::kUnreadable)
    return "A journal " + name + " is pending but cannot be read (error " +
           std::to_string(TakeIoError()) + "); the next run will stop on it\n";
  if (read == JournalRead::kDamaged)
    return "A journal " + name + " is pending that describes no change (its writing was cut "
           "short); the next run will remove it\n";
  const std::string change = ChangeName(note.kind);
  const std::string a_change =
      std::string(note.kind == ChangeKind::kIntake ? "an " : "a ") + change;
  std::string why;
  switch (NextStep(note, read, &why)) {
    case RecoveryStep::kFinish:
      return "A journal of " + a_change + " is pending (" + name + "); the next run will finish it\n";
    case RecoveryStep::kUndo:
      return "A journal of " + a_change + " is pending (" + name + "); the next run will undo it\n";
    case RecoveryStep::kRemoveOnly:
    case RecoveryStep::kSetAside:
      break;
  }
  if (read == JournalRead::kNotAFile)
    return name + " is not a regular file (a link, a directory or a FIFO); the next run will "
           "set it aside as NEWSJNL.BAD and change nothing\n"
           "  advice: look at what planted it there\n";
  return "A journal of " + a_change +
         " is pending (" + name + ") that the store's files contradict: " + why +
         "; the next run will set it aside as NEWSJNL.BAD and change nothing\n"
         "  advice: if the store was restored from a backup or mended by hand, that is what "
         "it should do; otherwise keep a copy of the store and of " + name + " before any run\n";
}
