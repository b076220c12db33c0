// The article store shared by the server and the reader: the files, the
// index record, the separator line and the scan that walks an article's body.
#pragma once

#include <cstdint>

#include "platform/io.h"

inline constexpr const char* kStoreDirectory = "\\FBB\\KORVUN";
inline constexpr const char* kNewspaperIndex = "\\FBB\\KORVUN\\NEWS.DT1";
inline constexpr const char* kNewspaperText = "\\FBB\\KORVUN\\NEWS.TX1";
inline constexpr const char* kWaitingIndex = "\\FBB\\KORVUN\\NEWS.DT2";
inline constexpr const char* kWaitingText = "\\FBB\\KORVUN\\NEWS.TX2";
inline constexpr const char* kIncomingFile = "\\FBB\\KORVUN\\NEWS.NEW";
inline constexpr const char* kIncomingLock = "\\FBB\\KORVUN\\NEWS.LCK";
inline constexpr const char* kConfigFile = "\\FBB\\KORVUN\\NEWS.CFG";
inline constexpr const char* kDenyListFile = "\\FBB\\KORVUN\\CallSign.NOT";
inline constexpr const char* kServerHelpFile = "\\FBB\\KORVUN\\QUIRAX.HLP";

// Temporaries, in the current directory.
inline constexpr const char* kBodyTemporary = "quirax.$$$";
inline constexpr const char* kDeleteIndexTemporary = "Dat.$$$";
inline constexpr const char* kDeleteTextTemporary = "temp.$$$";
inline constexpr const char* kWaitingIndexTemporary = "temp$$$.dat";
inline constexpr const char* kWaitingTextTemporary = "temp$$$.txt";

inline constexpr const char* kSeparatorMark = "-[@] ";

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

bool FileExists(const String& path);
String UpperCase(const String& text);
// Records of an index file, modulo 256; 0 when the file does not exist.
uint8_t CountRecords(const String& path);
// Six digits YYMMDD.
ShortString<6> TodayStamp();

// The walk over an article's body.
enum class ScanMode { kCopy, kSkip };
enum class ScanEnd { kSeparatorFound, kFileEnded };

// Called after each step of a scan (a character, a broken mark, or the
// found mark with the rest of its line).
struct ScanSteps {
  void (*after_step)(void* context) = nullptr;
  void* context = nullptr;
};

// Walks from the file's position: copies (or skips) the body up to the next
// separator mark, whose line is consumed up to its CR, or to the end.
// With skip_line_end, a CR (and the byte after it) read first is dropped:
// the line end of a separator line that an earlier scan left unread.
ScanEnd SeparatorScan(TextFile& in, ScanMode mode, TextFile* out, bool skip_line_end = false,
                      const ScanSteps* steps = nullptr);

// Over bytes where the scan is in its start state (no partial mark pending):
// how far they pass without a whole separator mark. Gives either the place
// of the first whole mark, or a place in front of a possible mark that the
// bytes up to `stop` cannot decide; in both the scan is in its start state.
const unsigned char* PassWithoutMark(const unsigned char* from, const unsigned char* stop);

// The store lock: writers exclusive, readers shared.
void LockStore(LockKind kind);

// The newspaper table; the page limit is the one value in which the server
// (18) and the reader (22) differ. Stops the program when it is empty.
void ListNewspaper(int page_limit);

// Removes article n (1-based) from the newspaper.
void DeleteArticle(uint16_t n);

// The rule under each program's banner title: 35 single lines of code page
// 437.
inline constexpr char kBannerRule[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

// The article number of a READ or KILL command, as both programs take it:
// typed at the prompt when the command word stands alone, else the second
// word of the command line (0 when there are more words).
int16_t ObtainArticleNumber(const char* prompt);

// The number when it names an article of the newspaper; otherwise writes a
// blank line and "Number ERROR..." and ends the run with status 0. Zero and
// negative numbers fail as the large unsigned values they are.
uint16_t ArticleNumberOrStop(int16_t number);

// Writes "OK deleting message N" after a blank line and deletes article N.
void KillArticle(uint16_t n);
