// What each board user has read of the newspaper: one small file per call
// sign in the store's MARKS directory, written by the board's PG program and
// looked at by newscheck. quirax and vestril never read or write it.
//
// An article is known by its duplicate key (author, title, date), never by
// its place, so a deletion or a promotion that moves places changes nothing
// of what counts as read. A file holds the fingerprints of read articles
// that still stood in the newspaper when it was written, so it never grows
// beyond the newspaper, whatever the number of visits:
//   8 bytes  "NEWSRD1\n"
//   4 bytes  the number of fingerprints n, little-endian
//   8n bytes the fingerprints, 64-bit FNV-1a of the key, little-endian
//   8 bytes  FNV-1a of everything before it
// Anything else (torn, foreign, too long) reads as "nothing read yet".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

// Under the store directory; one file per call sign, its temporary beside it.
inline constexpr const char* kMarksDirectory = "\\FBB\\KORVUN\\MARKS";
inline constexpr std::string_view kMarksTemporarySuffix = ".TMP";
// More than a newspaper ever holds (NumOfNews is one byte).
inline constexpr uint32_t kMaxMarks = 4096;
inline constexpr size_t kMarksHeaderSize = 12;
inline constexpr size_t kMaxMarksFileSize = kMarksHeaderSize + 8 * size_t(kMaxMarks) + 8;

uint64_t MarkOf(const ArticleRecord& record);

// A call sign as the board gives it (N0USR-7) as the name of its marks file
// (N0USR): the SSID left out, letters upper-cased; empty when what remains
// is not 1 to 10 letters and digits.
std::string MarksName(std::string_view callsign);

enum class MarksRead { kSound, kDamaged };
// The fingerprints a file's bytes hold; kDamaged (and none) unless whole.
MarksRead ParseMarks(std::string_view bytes, std::vector<uint64_t>& marks);
// The bytes of a file holding these fingerprints (at most kMaxMarks).
std::string MarksBytes(const std::vector<uint64_t>& marks);

// The marks to keep: those of `read` that stand in `newspaper` (the
// fingerprints of the newspaper's articles, in order), and `add` when it
// is not 0. Each once, in the newspaper's order.
std::vector<uint64_t> KeptMarks(const std::vector<uint64_t>& read,
                                const std::vector<uint64_t>& newspaper, uint64_t add);
