// NEWS.JNL: the note of a store change, as lines of text a sysop can read.
//
//   NEWS.JNL 1 promotion
//   sizes 2040 9120 4080 18240
//   ends 9120 18240
//   after 2040 9300
//   promote 20
//   sum 5F3A09C1
//   marks 1C0FFEE1 93A1B2C4 0A0B0C0D 77E10F02 20822 41D2C3B4
//
// "sizes" gives the store files' sizes at the start (NEWS.DT1, NEWS.TX1,
// NEWS.DT2, NEWS.TX2), "ends" where appends to the two texts begin, "after"
// the replaced index's and text's sizes, "drop" (a deletion, as many lines
// as its positions need) the dropped positions, "incoming", "lock" and
// "token" the intake's NEWS.NEW and NEWS.LCK. "sum" is a hash of every byte
// before it: a note whose writing the disk did not keep whole has no right
// sum and describes nothing. "marks" gives, for each of the four files, a
// fingerprint of the bytes before its noted point ("-" for a file that did
// not exist), the day the note was written (days since 1970), and last a
// hash of every byte before it: a note is acted upon only where the files
// still begin as the change found them. The marks
// follow the sum so that the version before them still reads the note. Once
// the intake's articles are on disk its note is renamed NEWSJNL.FLD; or it
// gets a line "filed" (where the rename cannot be made), or "set-aside" when
// NEWS.NEW is then to be kept as NEWS.BAD: neither word begins the other,
// and a last line without its line end is not there.
//
// What the note's writer (journal_write.cpp), its reader (journal_read.cpp)
// and the lock's token (lock_token.cpp) share: the note's words, its hash,
// and the journal file with the name it stands under. For store/ only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/journal.h"

namespace journal_parts {

inline constexpr std::string_view kHeader = "NEWS.JNL 1 ";
inline constexpr std::string_view kFiled = "filed";
inline constexpr std::string_view kFiledSetAside = "set-aside";
inline constexpr std::string_view kMarks = "marks";
// A note is a few hundred bytes; anything much longer is no note.
inline constexpr size_t kLongestNote = 16 * 1024;

inline constinit TextFile journal;
// The name the journal stands under (NEWS.JNL, or NEWSJNL.FLD once an
// intake's note says its articles are filed).
inline const char* journal_name = kJournalFile;

inline uint32_t Hash(uint32_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;  // FNV-1a
  return hash;
}
inline constexpr uint32_t kHashStart = 2166136261u;

inline std::string_view KindWord(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::kIntake:
      return "intake";
    case ChangeKind::kDeletion:
      return "deletion";
    case ChangeKind::kPromotion:
      return "promotion";
    case ChangeKind::kNone:
      break;
  }
  return "none";
}

inline void AppendHex(String& line, uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) line.Append(kHex[(value >> shift) & 15]);
}

// The whole journal (or a lock), read at once; false with the error
// pending when it cannot be read, or with `bytes` over kLongestNote when it
// is too long.
bool ReadWholeJournal(std::string& bytes, const String& name = String(kJournalFile));

}  // namespace journal_parts
