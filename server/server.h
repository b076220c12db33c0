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

void CheckWaitingList();
void PromoteWaitingArticles();

// The program's entry: quirax [? | LIST | L | KILL | K [number]].
int QuiraxMain(int argc, char** argv);
