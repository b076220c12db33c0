// The news server: settings, intake, filing and promotion.
#pragma once

#include <cstdint>

#include "store/store.h"

// Settings loaded from NEWS.CFG at the start of every run.
struct NewsConfig {
  uint8_t num_of_news = 0;
  bool verbose = false;
};
extern NewsConfig news_config;

// The server's page limit for the newspaper table.
inline constexpr int kServerPageLimit = 18;

void ConfigLookup(const ShortString<80>& path, const ShortString<80>& key, ShortString<80>& value);
void LoadNewsConfig();

void ShowTextFile(const ShortString<80>& path);

enum class FilingResult { kAccepted, kCallsignRefused, kDuplicate, kQueued };
FilingResult FileArticle(const ShortString<80>& body_file, const ShortString<80>& index_file,
                         const ShortString<80>& text_file, const ShortString<6>& author,
                         const ShortString<80>& title, const ShortString<6>& date);
bool CallsignAllowed(const String& author);
bool ArticleExists(const ShortString<80>& index_file, const ShortString<6>& author,
                   const ShortString<80>& title, const ShortString<6>& date);

void CheckIncoming();
void ValidateIncoming();
void IntakeMessages();

// Where the body of an article comes from while it is filed: chunks of
// bytes, until an empty one. A byte 26 ends the body's readable text.
struct BodyReader {
  uint32_t (*next)(void* context, const unsigned char** bytes);
  void* context;
};

// The intake's filing: the checks and the append of FileArticle, with the
// deny list and the duplicate keys of both stores read once per intake and
// kept up to date, and the stores' files kept open until the intake ends.
void BeginIntakeFiling();
FilingResult FileIncomingArticle(bool to_waiting_list, const BodyReader& body,
                                 int64_t body_length, const ShortString<6>& author,
                                 const ShortString<80>& title, const ShortString<6>& date);
// Writes out what the filings hold and closes the stores' files.
void EndIntakeFiling();
// For a stop in the middle of filings: cuts every store that filings are
// appending to back to its last commit, and removes a store file that this
// run created and that comes to hold nothing.
void FinishFilingsAtStop();

void CheckWaitingList();
void PromoteWaitingArticles();

// The program's entry: quirax [? | LIST | L | KILL | K [number]].
int QuiraxMain(int argc, char** argv);
