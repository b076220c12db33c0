// The journal of a store change: NEWS.JNL in the store directory says which
// change is under way and what the store looked like when it began, so that
// the next run of either program can finish or undo a change that a kill or
// a power cut stopped part way. It is on disk before the change touches the
// store and goes when the change is done; doc/robustness.md gives the order
// of every step and why.
#pragma once

#include <cstdint>
#include <vector>

#include "store/store.h"

inline constexpr const char* kJournalFile = "\\FBB\\KORVUN\\NEWS.JNL";
// The intake writes its NEWS.LCK under this name first, then gives it the
// lock's name in one step.
inline constexpr const char* kLockTemporary = "\\FBB\\KORVUN\\NEWSLOCK.$$$";

enum class ChangeKind : uint8_t { kNone, kIntake, kDeletion, kPromotion };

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
  // An intake: every article is on disk, and NEWS.NEW is to be erased, or,
  // when part of it was not taken in, set aside as NEWS.BAD.
  bool filed = false;
  bool set_aside = false;
};

// Where an intake sets aside a NEWS.NEW that it did not take in whole.
inline constexpr const char* kSetAsideIncoming = "\\FBB\\KORVUN\\NEWS.BAD";

// "intake", "deletion", "promotion".
const char* ChangeName(ChangeKind kind);

// Writes the note as NEWS.JNL and forces it to disk (a journal left by an
// earlier run is replaced). The place names the caller.
void WriteJournal(const ChangeNote& note, Where where = Where::current());
// Adds to the journal that the intake's articles are all on disk, and
// whether NEWS.NEW is then to be set aside instead of erased.
void NoteFiled(bool set_aside = false, Where where = Where::current());
void RemoveJournal(Where where = Where::current());
bool JournalPending();

enum class JournalRead { kNone, kDamaged, kNote, kUnreadable };
// Reads NEWS.JNL. kDamaged: a journal whose note is not whole (its writing
// was cut off before it reached the disk), which describes no change that
// began. kUnreadable leaves the error pending.
JournalRead ReadJournal(ChangeNote& note);

// What the next run does with the change a journal describes, as the
// store's files stand now: finish it, undo it, or only remove the journal
// (a journal that describes nothing, or a store that no longer stands as
// the change left it, as after a mend by hand).
enum class RecoveryStep { kRemoveOnly, kFinish, kUndo };
RecoveryStep NextStep(const ChangeNote& note, JournalRead read);

// Whether the file holds the token: whether a NEWS.LCK is the intake's own.
// kUnreadable leaves the error pending.
enum class TokenCheck { kAbsent, kOther, kOurs, kUnreadable };
TokenCheck CheckToken(const String& name, std::string_view token);

// The recovery at the start of every run of either program: a change that
// a stopped run left part way is finished or undone under the exclusive
// store lock, and its journal removed, before anything reads the store.
void RecoverStore();
