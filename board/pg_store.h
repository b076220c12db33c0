// What the PG program itself looks at in the store: the lock, which it
// takes for a few seconds at most so that the board (which runs PG
// programs one at a time) is never held up; the newspaper's index, for
// what is new to a user; and its own NEWS.CFG key. It changes no file of
// the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// NEWS_DRIVE as the board's environment gives it, else the usual place next
// to the board's data; also set in the environment, for the layer's names.
std::string DrivePath();

// How long a line of the user's waits for the store lock.
inline constexpr int kStoreWaitSeconds = 3;

enum class StoreHold {
  kHeld,     // the lock is ours until LetGoOfStore or the end
  kBusy,     // another run has held it for the whole wait
  kUnknown,  // no store, or no lock to be had: the reader tells what it finds
};
// Takes the store lock, shared for a reader's command or exclusive to see
// that a writer may go ahead; first lets a change that a stopped run left
// part way be mended (by a reader run of its own), since the reader mends
// it before anything else and could not while we hold the lock.
StoreHold HoldStore(bool exclusive);
void LetGoOfStore();

// The host path of the store directory, for the sysop's lines.
std::string StoreHostPath();

// The fingerprints of the newspaper's articles, in their order, read from
// its index (at most kMaxMarks); none when there is no newspaper.
std::vector<uint64_t> NewspaperMarks();

// ReadMarks=OFF in NEWS.CFG turns the read marks off; the same line rules
// as the server's keys (a case-blind key at the start of a line, the value
// after the first '=', the last line wins, # and ; lines are comments).
bool ReadMarksOn();
