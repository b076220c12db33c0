// The intake's parts: quirax.$$$, the body of the message in hand, and the
// intake as a store change (its journal, the board's lock, its stop).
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
  bool only_in_block = false;  // the whole body is in `block`, none in the file
  // The whole body lies at `in_place`, in the bytes read ahead of NEWS.NEW,
  // and is filed from there: neither block nor file holds it.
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

// The board's lock for the NEWS.NEW entry that stands (news.new gives
// news.lck); whether a lock stands that is not stale (a stale one goes).
FileName LockName();
bool BoardIsWriting(const FileName& lock);
// Writes the intake's journal and takes the board's lock: false, with
// nothing left behind, when the board holds it.
bool TakeLock();
// The lock goes while it is the run's own, and the journal with it.
void ReleaseLock();
