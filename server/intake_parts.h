// The intake's parts: quirax.$$$, the body of the message in hand; reading
// NEWS.NEW; and the intake as a store change (its journal, the board's
// lock, its stop).
#pragma once

#include "server/server.h"

// quirax.$$$, the body of the message in hand.
//
// It is created once per intake and rewritten in place for each message, so
// that it holds the body in hand at its start; creating and erasing it for
// every message would cost more system calls than all the rest of a
// message's intake. A body that one block holds is never written to it (see
// EndBody); a longer one is written and read back by positioned calls, in
// blocks.

struct BodyFile {
  TextFile file;        // open for reading and writing (CreateTemporary)
  bool open = false;
  int64_t written = 0;  // bytes of the body in the file
  uint32_t held = 0;    // bytes of the body in `block`, not yet written
  int64_t block_at = 0; // where the bytes in `block` lie in the file
  int64_t read_at = 0;  // where the filing reads on
  // Where the whole body lies when the file holds none of it: in `block`,
  // or in the bytes read ahead of NEWS.NEW, and it is filed from there.
  const unsigned char* in_place = nullptr;
  int64_t length = 0;          // bytes of the body in all
  bool discard = false;        // the bodies are only counted (the first pass)
  unsigned char block[kTextBlock] = {};  // constant-initialised: no work at start
};
extern BodyFile body_file;

void BeginBody(BodyFile& body);
void PutBody(BodyFile& body, const unsigned char* bytes, size_t count);
// The body is complete.
void EndBody(BodyFile& body);
// The body is the `length` bytes at `bytes`, which stay in place until it is
// filed.
void BodyInPlace(BodyFile& body, const unsigned char* bytes, int64_t length);
// The body in chunks for the filing (a BodyReader), and back to its start.
uint32_t NextFromBody(void* context, const unsigned char** bytes);
void RewindBody(void* context);

// Reading NEWS.NEW (incoming.cpp): the first pass reads it in `incoming`,
// the filing takes the bodies from `filed_incoming`, a batch behind.
extern TextFile incoming;
extern TextFile filed_incoming;

struct MessageHead {
  ShortString<6> author;
  ShortString<80> title;
  ShortString<6> date;
};

// Whether NEWS.NEW starts with a well-formed message: a "From:" line before
// the first "/EX" line. Opens it in `incoming`, and leaves it open at its
// first byte when it is (closed when it is not).
bool IncomingIsWellFormed();
// Why a NEWS.NEW that is not well formed was not taken in; nullptr when it
// holds no message at all (only blanks, line ends, a byte 26), which is
// nothing to keep (incoming_cause.cpp).
const char* WhyIncomingIsNotTakenIn();
// The three header lines: the author from the first, the title, the date.
MessageHead ReadMessageHead();
// Lines up to and including the first "To  :" line; false when the file
// ends first.
bool SkipToAddressLine();
// Copies the body up to its end marker "/EX" CR LF at a line start; kCutOff
// when the end of the file cuts the message off.
enum class BodyEnd { kMarker, kCutOff };
BodyEnd CopyBody(BodyFile& body);
// Whether nothing but blank bytes stands between the reading place and the
// end of the readable text.
bool RestIsBlank();
// Whether the intake, where it ended, leaves bytes of NEWS.NEW unread.
bool IncomingLeftUnread();
// The first pass's reading place in NEWS.NEW as a file offset.
int64_t IncomingPlace();
// The body of `length` bytes at the file offset `at`, where the first pass
// found it, read in `filed_incoming`: from the bytes read ahead when they
// hold it whole, else through quirax.$$$. A NEWS.NEW that ends first stops the run as a failed read.
void TakeIncomingBody(BodyFile& body, int64_t at, int64_t length);

// The board's lock for the NEWS.NEW entry that stands (news.new gives
// news.lck); whether a lock stands that is not stale (a stale one goes).
FileName LockName();
bool BoardIsWriting(const FileName& lock);
// Writes the intake's journal and takes the board's lock: false, with
// nothing left behind, when the board holds it.
bool TakeLock();
// Adds to the journal that every article is on disk (and whether NEWS.NEW
// is then set aside): from then on a stop leaves the intake to be finished.
void NoteIntakeFiled(bool set_aside);
// The lock goes while it is the run's own, and the journal with it.
void ReleaseLock();
