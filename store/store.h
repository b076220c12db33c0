// The article store shared by the server and the reader: the files, the
// index record, the separator line, the duplicate key and the small helpers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/io.h"

inline constexpr const char* kStoreDirectory = "\\FBB\\KORVUN";
inline constexpr const char* kNewspaperIndex = "\\FBB\\KORVUN\\NEWS.DT1";
inline constexpr const char* kNewspaperText = "\\FBB\\KORVUN\\NEWS.TX1";
inline constexpr const char* kWaitingIndex = "\\FBB\\KORVUN\\NEWS.DT2";
inline constexpr const char* kWaitingText = "\\FBB\\KORVUN\\NEWS.TX2";
inline constexpr const char* kIncomingFile = "\\FBB\\KORVUN\\NEWS.NEW";
inline constexpr const char* kIncomingLock = "\\FBB\\KORVUN\\NEWS.LCK";
// NEWS.NEW kept for the sysop when it was not taken in whole.
inline constexpr const char* kIncomingBad = "\\FBB\\KORVUN\\NEWS.BAD";
inline constexpr const char* kConfigFile = "\\FBB\\KORVUN\\NEWS.CFG";
inline constexpr const char* kDenyListFile = "\\FBB\\KORVUN\\CallSign.NOT";
inline constexpr const char* kServerHelpFile = "\\FBB\\KORVUN\\QUIRAX.HLP";

// Temporaries, in the current directory.
inline constexpr const char* kBodyTemporary = "quirax.$$$";
inline constexpr const char* kDeleteIndexTemporary = "Dat.$$$";
inline constexpr const char* kDeleteTextTemporary = "temp.$$$";
inline constexpr const char* kWaitingIndexTemporary = "temp$$$.dat";
inline constexpr const char* kWaitingTextTemporary = "temp$$$.txt";

// The mark that opens every article's separator line.
inline constexpr std::string_view kSeparatorMark = "-[@] ";

// One record of an index file: 102 bytes, no header, zero filler.
struct ArticleRecord {
  ShortString<6> author;
  ShortString<6> date;
  ShortString<80> title;
  ShortString<6> stamp;
};
static_assert(sizeof(ArticleRecord) == 102, "an index record is 102 bytes");
inline constexpr uint32_t kRecordSize = sizeof(ArticleRecord);

// "-[@] " + author + " " + date + " " + title.
String SeparatorLine(const ArticleRecord& record);

// What makes two articles the same: author, title and date, compared
// exactly (the stamp takes no part). Each field goes in with its length in
// front, so that no two different triples give the same key.
struct DuplicateKey {
  char bytes[3 + 6 + 6 + 80];
  uint32_t length = 0;
  std::string_view view() const { return std::string_view(bytes, length); }
};
DuplicateKey KeyOf(std::string_view author, std::string_view title, std::string_view date);
inline DuplicateKey KeyOf(const ArticleRecord& record) {
  return KeyOf(record.author.view(), record.title.view(), record.date.view());
}

// A YYMMDD date shown as DD-MM-YY; missing characters are simply missing.
ShortString<8> DateText(const ShortString<6>& date);

bool FileExists(const String& path);
String UpperCase(const String& text);
// Records of an index file, modulo 256; 0 when the file does not exist.
uint8_t CountRecords(const String& path);
// Six digits YYMMDD.
ShortString<6> TodayStamp();
// The date a stamp names, read as YYMMDD with the years 70-99 as 19YY and
// 00-69 as 20YY; false when the stamp is not a valid date.
bool StampDate(const ShortString<6>& stamp, Date& date);
// Days from 1 January 1970 to the date (negative before it).
int32_t DayNumber(const Date& date);

// Every line of a text file, as ReadLine gives it (at most `max`
// characters), the rest of each line skipped.
// ForEachLineOf reads a file already open, and closes it.
template <typename Each>
void ForEachLineOf(TextFile& file, int max, Each each) {
  do {
    String line = ReadLine(file, max);
    SkipLine(file);
    each(line);
  } while (!AtEnd(file));
  CloseText(file);
}
template <typename Each>
void ForEachLine(const String& path, int max, Each each, LineEnds ends = LineEnds::kCR) {
  static constinit TextFile file;
  OpenRead(file, path, ends);
  ForEachLineOf(file, max, each);
}

// Right after FileExists has found no newspaper index: a missing store
// (or drive), or an index the run may not read, is told to the sysop on
// standard error; a store with no newspaper yet is nobody's fault.
void TellSysopWhyNoNewspaper();

// The store lock: writers exclusive, readers shared. Under it, before the
// run's work, a change that a stopped run left part way is finished or
// undone (store/recovery.cpp).
void LockStore(LockKind kind);

// The newspaper table; the page limit is the one value in which the server
// (18) and the reader (22) differ. False, after "Newspaper is empty.", when
// there is no newspaper.
bool ListNewspaper(int page_limit);

// Removes article n (1-based) from the newspaper.
void DeleteArticle(uint16_t n);
// Removes the articles at the given positions (1-based, ascending) from the
// newspaper in one pass, as DeleteArticle removes one.
void DeleteArticles(const std::vector<uint16_t>& positions);

// The article number of a READ or KILL command, as both programs take it:
// typed at the prompt when the command word stands alone, else the second
// word of the command line (0 when there are more words).
int16_t ObtainArticleNumber(const char* prompt);

// Whether the number names an article of the newspaper; otherwise writes a
// blank line and "Number ERROR...". Zero and negative numbers fail as the
// large unsigned values they are.
bool IsArticleNumber(int16_t number);

// True when the name is an existing directory; otherwise tells the sysop on
// standard error what is missing (the drive itself, or the directory).
bool TellSysopUnlessDirectory(const String& name);

// Writes "OK deleting message N" after a blank line and deletes article N.
void KillArticle(uint16_t n);
