// The journal of a store change: NEWS.JNL in the store directory says which
// change is under way and what the store looked like when it began, so that
// the next run of either program can finish or undo a change that a kill or
// a power cut stopped part way. It is on disk before the change touches the
// store and goes when the change is done; doc/robustness.md gives the order
// of every step and why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

inline constexpr const char* kJournalFile = "\\FBB\\KORVUN\\NEWS.JNL";
// A note that the store's files contradict is set aside under this name
// (replacing an older one), for the sysop to read.
inline constexpr const char* kSetAsideJournal = "\\FBB\\KORVUN\\NEWSJNL.BAD";
// The name under which the version before this one wrote its intake's
// NEWS.LCK before giving it the lock's name; a killed run of that version
// may have left it, and the recovery removes it.
inline constexpr const char* kLockTemporary = "\\FBB\\KORVUN\\NEWSLOCK.$$$";
// Once its articles are on disk, the intake's note takes this name: a
// rename in the store directory reaches the disk before any later change of
// a name there (NEWS.NEW's erasure), so the step needs no sync of its own.
inline constexpr const char* kFiledJournal = "\\FBB\\KORVUN\\NEWSJNL.FLD";
// The recovery rebuilds a text under this name in the store directory, so
// that it can rename it into place from whatever directory the run started
// in, and never touches the working directory's temporaries.
inline constexpr const char* kRebuildTemporary = "\\FBB\\KORVUN\\NEWSTEXT.$$$";

enum class ChangeKind : uint8_t { kNone, kIntake, kDeletion, kPromotion };

// The store files in the order of the note's "sizes" and "marks".
inline constexpr const char* kNotedFiles[4] = {kNewspaperIndex, kNewspaperText, kWaitingIndex,
                                               kWaitingText};

struct ChangeNote {
  ChangeKind kind = ChangeKind::kNone;
  // The store files' sizes when the change began, -1 for a file that did not
  // exist.
  int64_t newspaper_index = -1;
  int64_t newspaper_text = -1;
  int64_t waiting_index = -1;
  int64_t waiting_text = -1;
  // Where an append to each text began or would begin (a trailing 26 left
  // out): an undo cuts a text that grew back to it, so that no byte of the
  // change stays.
  int64_t newspaper_text_end = -1;
  int64_t waiting_text_end = -1;
  // A deletion (of the newspaper) and a promotion (of the waiting list)
  // replace a store's index, then its text: their sizes once replaced. An
  // index of size 0 means the store runs empty and both files are erased.
  int64_t index_after = -1;
  int64_t text_after = -1;
  // A deletion: the 1-based positions of the articles it drops, ascending.
  // A change that drops a set of articles in one pass writes the same note.
  std::vector<uint16_t> dropped;
  // A promotion: how many articles move from the front of the waiting list.
  int32_t promoted = 0;
  // An intake: the size of NEWS.NEW it takes in, the board's lock it holds
  // and the token written in that lock, which tells the lock for its own.
  int64_t incoming_size = -1;
  FileName lock;
  ShortString<40> token;
  // A fingerprint of the bytes before each file's noted point (its size, a
  // text's append point), in the order of kNotedFiles: the recovery acts
  // only on files that still begin as the change found them. WriteJournal
  // takes them from the files; a note read without them is not believed.
  uint32_t marks[4] = {};
  bool marked = false;
  // The day the note was written (days since 1 January 1970, by the run's
  // clock): the records a change adds are stamped that day or the next.
  int32_t day = 0;
  // An intake: every article is on disk, and NEWS.NEW is to be erased, or,
  // when part of it was not taken in, set aside as NEWS.BAD.
  bool filed = false;
  bool set_aside = false;
  // Read from NEWSJNL.FLD, the name only a filed intake's note takes.
  bool under_filed_name = false;
};

// "intake", "deletion", "promotion".
const char* ChangeName(ChangeKind kind);

// The point of a noted file before which its fingerprint is taken: an
// index's size, a text's append point (its size where none is noted).
int64_t NotedPoint(const ChangeNote& note, int file);
// The fingerprint of the (at most 64) bytes of the file before the point.
// Leaves the error pending when the file cannot be read.
uint32_t TryMarkBefore(const char* name, int64_t point);

// Writes the note as NEWS.JNL, with the fingerprints of the files as they
// stand, and forces it to disk. It never takes the place of anything: an
// entry of that name (another run's note) stops the run with error 5. The
// place names the caller.
void WriteJournal(const ChangeNote& note, Where where = Where::current());
// Notes that the intake's articles are all on disk, and whether NEWS.NEW is
// then to be set aside instead of erased: the note is renamed NEWSJNL.FLD,
// or, where it cannot be (an entry in the way) and for a NEWS.NEW to be set
// aside, the line "filed" or "set-aside" is added to it and forced to disk.
void NoteFiled(bool set_aside = false, Where where = Where::current());
void RemoveJournal(Where where = Where::current());
// The name the journal stands under: the one this run wrote, or the one
// ReadJournal found.
const char* JournalName();
// Whether an entry of either of the journal's names stands, of whatever
// kind.
bool JournalPending();

enum class JournalRead { kNone, kDamaged, kNote, kUnreadable, kNotAFile };
// Reads NEWS.JNL. kDamaged: a journal whose note is not whole (its writing
// was cut off before it reached the disk), which describes no change that
// began. kNotAFile: the name holds a link, a directory, a FIFO or the like,
// which is never opened. kUnreadable leaves the error pending.
JournalRead ReadJournal(ChangeNote& note);

// What the next run does with the change a journal describes, as the
// store's files stand now: finish it, undo it, only remove a journal that
// describes nothing, or set aside a note that the files contradict (a
// store restored from a backup, mended by hand, or a note that names
// anything but the store's own files), changing nothing.
enum class RecoveryStep { kRemoveOnly, kFinish, kUndo, kSetAside };
// `why`, when given, receives the reason for kSetAside.
RecoveryStep NextStep(const ChangeNote& note, JournalRead read, std::string* why = nullptr);

// Whether a name is one of the spellings of the board's lock beside
// NEWS.NEW in the store directory: the only lock a note may name.
bool IsBoardLockName(std::string_view name);

// Whether a NEWS.LCK is the intake's own: the journal itself under a second
// name, a copy of it (where the file system gives no second name), or the
// token alone (as the version before this one wrote it). kUnreadable
// leaves the error pending.
enum class TokenCheck { kAbsent, kOther, kOurs, kUnreadable };
TokenCheck CheckToken(const String& name, std::string_view token);
// The token a lock holds: its first line (a token lock, as the version
// before this one wrote it), or the line "token" of the note it is (under a
// second name, or copied); empty for the board's empty lock and anything
// else. False, with the error pending, when the lock cannot be read.
bool TryReadLockToken(const String& name, std::string& token);

// The undo of a stopped change that appended to the store (an intake, or a
// promotion before the waiting list was replaced): each noted file goes
// back to its noted point and to disk, and one the change created goes.
// The recovery and the intake's own stop do this same cut-back. Every
// failure is told to the sysop; false when one remains to be done.
bool TryUndoAppends(const ChangeNote& note);

// Called each time the run takes the store lock, under that lock: a note
// that a stopped run left is acted upon first (under the exclusive lock; a
// shared one is traded up for it and back), so that no run works beside a
// change half done, and none writes a note while another's is pending.
void HealUnderLock(LockKind held);
