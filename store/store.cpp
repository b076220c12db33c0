// The store's small helpers: the separator line, the duplicate key, the
// date as shown, the existence test, the record count and the stamp.
#include "store/store.h"

#include <cstring>
#include <iterator>

#include "host/path_cause.h"
#include "store/journal.h"

String SeparatorLine(const ArticleRecord& record) {
  return kSeparatorMark + record.author + " " + record.date + " " + record.title;
}

namespace {
void AddToKey(DuplicateKey& key, std::string_view field) {
  key.bytes[key.length++] = char(field.size());
  std::memcpy(key.bytes + key.length, field.data(), field.size());
  key.length += uint32_t(field.size());
}
}  // namespace

DuplicateKey KeyOf(std::string_view author, std::string_view title, std::string_view date) {
  DuplicateKey key;
  AddToKey(key, author.substr(0, 6));
  AddToKey(key, date.substr(0, 6));
  AddToKey(key, title.substr(0, 80));
  return key;
}

ShortString<8> DateText(const ShortString<6>& date) {
  // The characters from the 1-based `index` on, at most two, as CopyText
  // would give them.
  const std::string_view digits = date.view();
  auto pair = [&](size_t index) {
    return index > digits.size() ? std::string_view() : digits.substr(index - 1, 2);
  };
  ShortString<8> text;
  text.Append(pair(5));
  text.Append('-');
  text.Append(pair(3));
  text.Append('-');
  text.Append(pair(1));
  return text;
}

bool FileExists(const String& path) {
  if (path.empty()) return false;
  bool readable = ProbeReadable(path);
  uint16_t error = TakeIoError();
  // Too many open files or a failing device says nothing about the file:
  // answering "absent" would let the caller create it anew over its
  // articles, so the run stops with the error instead.
  if (error == kTooManyOpenFiles || error >= kWriteProtected) FatalStop(error, Where::current());
  return error == 0 && readable;
}

String UpperCase(const String& text) {
  String upper = text;
  for (int i = 0; i < upper.size(); ++i)
    upper.chars[i] = char(UpperChar(static_cast<unsigned char>(upper.chars[i])));
  return upper;
}

uint8_t CountRecords(const String& path) {
  ShortString<80> name(path);
  static constinit RecordFile index;
  if (!TryOpenRegularRecords(index, name, kRecordSize)) {
    if (!FileExists(name)) return 0;
    OpenRecords(index, name, kRecordSize);
  }
  int32_t count = RecordCount(index);
  CloseRecords(index);
  return uint8_t(count);
}

ShortString<6> TodayStamp() {
  Date today = SystemDate();
  char digits[6];
  int parts[3] = {today.year % 100, today.month, today.day};
  for (int i = 0; i < 3; ++i) {
    digits[2 * i] = char('0' + (parts[i] / 10) % 10);
    digits[2 * i + 1] = char('0' + parts[i] % 10);
  }
  return ShortString<6>(std::string_view(digits, 6));
}

void TellSysopWhyNoNewspaper() {
  uint16_t why = LastRaisedIoError();
  if (!TellSysopUnlessDirectory(kStoreDirectory)) return;
  if (why != 0 && why != kFileNotFound) TellSysopLastError();
}

void LockStore(LockKind kind) {
  // The store's own files: only these programs make, rename and erase them,
  // and only under the store's exclusive lock, so that while a run holds it
  // their look-ups may be answered from one listing of the store (host/held_listing.h).
  // NEWS.NEW, the board's lock and the sysop's files are not among them.
  static constexpr const char* kOwnFiles[] = {kNewspaperIndex, kNewspaperText, kWaitingIndex,
                                              kWaitingText,    kJournalFile,   kFiledJournal};
  TrustListingFor(kOwnFiles, int(std::size(kOwnFiles)));
  LockDirectory(kStoreDirectory, kind);
  HealUnderLock(kind);
  if (kind != LockKind::kExclusive) return;
  static constexpr const char* kStoreFiles[] = {kNewspaperIndex, kNewspaperText, kWaitingIndex,
                                                kWaitingText};
  TellUnlessOwnershipKept(kStoreFiles, 4);
}

bool TellSysopUnlessDirectory(const String& name) {
  // The first part that fails: the drive itself (NEWS_DRIVE) or a part
  // above it, the directory on it, or one the run may not enter.
  String inside = name;
  inside.Append("\\-");
  std::string path;
  int error = 0;
  if (!io_detail::FirstFailingPart(inside, path, error)) return true;
  TellSysop(path, strerror(error), kPathNotFound);
  return false;
}
