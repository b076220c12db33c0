// Whether a NEWS.LCK is the intake's own, by the token it holds.
#include <sys/stat.h>

#include "host/entry_facts.h"
#include "store/journal_parts.h"

using namespace journal_parts;

TokenCheck CheckToken(const String& name, std::string_view token) {
  if (name.empty()) return TokenCheck::kAbsent;
  struct stat lock_status, note_status;
  if (!EntryStatus(name, lock_status)) return TokenCheck::kAbsent;
  if (EntryStatus(journal_name, note_status) && lock_status.st_dev == note_status.st_dev &&
      lock_status.st_ino == note_status.st_ino)
    return TokenCheck::kOurs;
  // The board's own lock is empty: only a file that can hold the token is read.
  const int64_t size = lock_status.st_size;
  if (token.empty() || size < int64_t(token.size() + 2) || size > int64_t(kLongestNote))
    return TokenCheck::kOther;
  std::string held;
  if (!TryReadLockToken(name, held)) return TokenCheck::kUnreadable;
  return held == token ? TokenCheck::kOurs : TokenCheck::kOther;
}

bool TryReadLockToken(const String& name, std::string& token) {
  token.clear();
  std::string bytes;
  if (!ReadWholeJournal(bytes, name)) return false;
  if (bytes.size() > kLongestNote) return true;
  std::string_view text = bytes;
  if (text.substr(0, kHeader.size()) == kHeader) {
    // A note: its line "token".
    const size_t at = text.find("\r\ntoken ");
    if (at == std::string_view::npos) return true;
    text.remove_prefix(at + 8);
  }
  const size_t end = text.find("\r\n");
  if (end != std::string_view::npos) token = text.substr(0, end);
  return true;
}
