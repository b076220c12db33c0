// Appending articles to a store: the text through the text file's buffer,
// the records held back until a commit writes them, text first, so that the
// disk never holds a record without its text. A stop cuts both files back to
// the last commit, so a failed filing leaves them as they were before it.
#pragma once

#include "server/server.h"

// A commit writes the text that the buffer holds, then the held records in
// one piece; only then are the filings since the commit before on disk.
// A stop cuts the store back to where the intake found it, as the intake's
// note says and as the next run's recovery of that note would: nothing of
// a stopped intake stays, and a store file that this run created goes. The
// messages are all still in NEWS.NEW, which a stopped intake leaves.

inline constexpr int kStagedRecords = 600;  // fewer than a record window holds
// Every so many bytes of text the host is asked to begin writing them to
// the disk, so that the disk works while the intake reads on and the fsync
// at its end waits only for the rest.
inline constexpr int64_t kWritebackBytes = 1024 * 1024;

struct StoreAppend {
  ShortString<80> index_name;
  ShortString<80> text_name;
  bool open = false;
  bool text_created = false;   // this run created the text file
  bool index_created = false;  // this run created the index file
  bool index_open = false;
  bool text_open = false;
  bool index_written = false;  // records have been handed to the index file
  bool eof_owed = false;       // the last body was empty: the 26 that ends it is owed
  int64_t text_start = 0;      // text size when the store was opened, a trailing 26 left out
  int64_t index_start = 0;     // index size then, to the byte
  int64_t text_committed = 0;  // text size at the last commit
  int32_t records_committed = 0;
  int64_t index_committed = 0;  // index size at the last commit, to the byte
  int64_t text_done = 0;       // end of the last whole filing, on disk or held
  int64_t writeback_at = 0;    // text size when the host was last asked to write it out
  int staged_count = 0;        // records of the filings since the last commit
  ArticleRecord staged[kStagedRecords];
  TextFile text;
  RecordFile index;
};

void OpenAppend(StoreAppend& app, const ShortString<80>& index_name,
                const ShortString<80>& text_name);
void AppendArticle(StoreAppend& app, const ArticleRecord& record, const BodyReader& body,
                   int64_t body_length);
// Writes out the text and the records held (the last commit also writes
// the 26 that an empty last body owes), without forcing them to disk.
void CommitAppend(StoreAppend& app, bool last);
// Commits what the store holds, forces it to disk and closes its files.
void CloseAppend(StoreAppend& app);
// For a stop: cuts the store back to where it was opened, dropping what the
// buffers hold, and closes it.
void CutBackAtStop(StoreAppend& app);

// Copies a body into a store's text file, escaping the separator marks in it
// and ending it with a line end. Gives true when the body is empty.
bool CopyStoredBody(TextFile& out, const BodyReader& body);
// How many bytes CopyStoredBody would write for the body, which it reads
// once from where it stands.
int64_t StoredBodyLength(const BodyReader& body);
