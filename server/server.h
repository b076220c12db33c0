// The news server: settings, intake, filing and promotion.
#pragma once

#include <cstdint>

#include "store/store.h"

// Settings loaded from NEWS.CFG at the start of every run.
struct NewsConfig {
  uint8_t num_of_news = 0;
  bool verbose = false;
  // MaxAge: newspaper articles stamped more days ago than this are retired
  // by the batch job; 0 or less, none is.
  int32_t max_age_days = 0;
  // MaxSize: an incoming article whose stored body is longer than this
  // many KiB is not filed; 0 or less, no limit.
  int32_t max_size_kib = 0;
  // MaxWaiting: an article that would wait while this many already wait is
  // not filed; 0 or less, no limit.
  int32_t max_waiting = 0;
};
extern NewsConfig news_config;

// The server's page limit for the newspaper table.
inline constexpr int kServerPageLimit = 18;

// False, after its message, when there is no NEWS.CFG.
bool LoadNewsConfig();

void ShowTextFile(const ShortString<80>& path);

// The batch job's intake of NEWS.NEW. False when the run must end here (the
// deny list is missing); the stop then leaves NEWS.NEW for a later run.
bool CheckIncoming();

enum class FilingResult {
  kAccepted, kCallsignRefused, kDuplicate, kQueued, kNoDenyList, kTooLong, kWaitingFull
};

// Where the body of an article comes from while it is filed: chunks of
// bytes, until an empty one. A byte 26 ends the body's readable text. A
// chunk that fails leaves the error pending and gives 0. `rewind` starts
// the chunks again from the body's first byte.
struct BodyReader {
  uint32_t (*next)(void* context, const unsigned char** bytes);
  void* context;
  void (*rewind)(void* context);
};

// The intake's filing: the deny list, the duplicate test over both stores
// and the append of the record and the text. The deny list and the index
// of each store are read once per intake, each where the first article
// needs it, for the run's own articles; the stores' files stay open until
// the intake ends.
void BeginIntakeFiling();
// The first pass over NEWS.NEW names each article that the intake will
// file, so that the deny list and the indexes are read once and only what
// concerns the run's articles is kept. It says first how many it will
// name, so that the tables of their keys are made once at their size.
void ExpectIncomingArticles(size_t count);
void NoteIncomingArticle(const ShortString<6>& author, const ShortString<80>& title,
                         const ShortString<6>& date);
// A long NEWS.NEW is filed a batch at a time: before the first pass names
// the next batch's articles, the filings so far are written out to the
// stores (not forced to disk), and the deny list and the indexes are read
// again for the next batch at its first filing, its filings included.
void NextIntakeBatch();
// kNoDenyList, after its message, when CallSign.NOT is missing: nothing is
// filed and the run must end.
FilingResult FileIncomingArticle(bool to_waiting_list, const BodyReader& body,
                                 int64_t body_length, const ShortString<6>& author,
                                 const ShortString<80>& title, const ShortString<6>& date);
// Whether the newspaper's text exists, as FileExists says, for the intake's
// first filing: opened as its append opens it, it is kept open for that.
bool NewspaperTextExists();
// The newspaper's records (modulo 256, as CountRecords counts them), for
// the intake's first filing: the index is left open for the reading of its
// keys and its append.
uint8_t NewspaperRecords();
// Writes out what the filings hold, forces the stores' files to disk and
// closes them (the names of those it created go to disk with the intake's
// end, which syncs the store directory).
void EndIntakeFiling();
// For a stop in the middle of filings: cuts every store that filings are
// appending to back to its last commit, and removes a store file that this
// run created and that comes to hold nothing.
void FinishFilingsAtStop();

void CheckWaitingList();
void PromoteWaitingArticles();
// With Verbose on: the article line of the record ("Article "TITLE" of
// AUTHOR (DATE): "), then the outcome ("Actived.").
void TellArticle(const ArticleRecord& record, std::string_view outcome,
                 Where where = Where::current());

// The batch job's retirement of the newspaper articles older than MaxAge,
// before its room test.
void RetireOldArticles();

// The program's entry: quirax [? | LIST | L | KILL | K [number]].
int QuiraxMain(int argc, char** argv);
