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
#include "store/journal.h"

#include <sys/stat.h>

#include <charconv>

#include "host/entry_facts.h"

namespace {

constexpr std::string_view kHeader = "NEWS.JNL 1 ";
constexpr std::string_view kFiled = "filed";
constexpr std::string_view kFiledSetAside = "set-aside";
constexpr std::string_view kMarks = "marks";
// A note is a few hundred bytes; anything much longer is no note.
constexpr size_t kLongestNote = 16 * 1024;
// The bytes before a noted point that its fingerprint covers.
constexpr int64_t kMarkedBytes = 64;
constexpr size_t kDropsPerLine = 30;  // a line stays well under 255 characters

constinit TextFile journal;
// The name the journal stands under (NEWS.JNL, or NEWSJNL.FLD once an
// intake's note says its articles are filed).
const char* journal_name = kJournalFile;

uint32_t Hash(uint32_t hash, std::string_view bytes) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;  // FNV-1a
  return hash;
}
constexpr uint32_t kHashStart = 2166136261u;

std::string_view KindWord(ChangeKind kind) {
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

void AppendHex(String& line, uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) line.Append(kHex[(value >> shift) & 15]);
}

void AppendNumber(String& line, int64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  line.Append(std::string_view(digits, size_t(end - digits)));
}

struct NoteWriter {
  TextFile& out;
  Where where;
  uint32_t hash = kHashStart;
  void Line(const String& line) {
    WriteText(out, line, where);
    WriteLineEnd(out, where);
    hash = Hash(Hash(hash, line.view()), "\r\n");
  }
};

bool ParseNumber(std::string_view word, int64_t& value) {
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && error == std::errc() && end == word.data() + word.size();
}

// The words of a line, one after the other.
struct Words {
  std::string_view rest;
  std::string_view Next() {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return rest = {};
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
  }
  bool Number(int64_t& value) { return ParseNumber(Next(), value); }
};

// One line of the note into the note; false when it makes no sense.
bool TakeLine(std::string_view line, ChangeNote& note) {
  Words words{line};
  std::string_view key = words.Next();
  if (key == "sizes")
    return words.Number(note.newspaper_index) && words.Number(note.newspaper_text) &&
           words.Number(note.waiting_index) && words.Number(note.waiting_text);
  if (key == "ends")
    return words.Number(note.newspaper_text_end) && words.Number(note.waiting_text_end);
  if (key == "after") return words.Number(note.index_after) && words.Number(note.text_after);
  if (key == "drop") {
    for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
      int64_t position = 0;
      if (!ParseNumber(word, position) || position < 1 || position > 65535) return false;
      note.dropped.push_back(uint16_t(position));
    }
    return true;
  }
  if (key == "promote") {
    int64_t count = 0;
    if (!words.Number(count) || count < 0 || count > 65535) return false;
    note.promoted = int32_t(count);
    return true;
  }
  if (key == "incoming") return words.Number(note.incoming_size);
  if (key == "lock") {
    note.lock = words.Next();
    return true;
  }
  if (key == "token") {
    size_t start = words.rest.find_first_not_of(' ');
    note.token = start == std::string_view::npos ? std::string_view() : words.rest.substr(start);
    return true;
  }
  return false;
}

}  // namespace

const char* ChangeName(ChangeKind kind) { return KindWord(kind).data(); }

int64_t NotedPoint(const ChangeNote& note, int file) {
  switch (file) {
    case 0: return note.newspaper_index;
    case 1: return note.newspaper_text_end >= 0 ? note.newspaper_text_end : note.newspaper_text;
    case 2: return note.waiting_index;
    default: return note.waiting_text_end >= 0 ? note.waiting_text_end : note.waiting_text;
  }
}

uint32_t TryMarkBefore(const char* name, int64_t point) {
  static constinit TextFile file;
  unsigned char bytes[kMarkedBytes];
  const int64_t from = point < kMarkedBytes ? 0 : point - kMarkedBytes;
  TryOpenRead(file, name);
  if (PendingIoError() != 0) return 0;
  int64_t got = 0;
  while (got < point - from && PendingIoError() == 0) {
    int64_t n = TryReadTextAt(file, bytes + got, size_t(point - from - got), from + got);
    if (n <= 0) break;
    got += n;
  }
  if (PendingIoError() != 0) {
    TryCloseTextAfterFailure(file);
    return 0;
  }
  TryCloseText(file);
  // Fewer bytes than the point asks for: the file is shorter than noted,
  // which the fingerprint of its first bytes tells as well as any.
  return Hash(kHashStart, std::string_view(reinterpret_cast<const char*>(bytes), size_t(got)));
}

void WriteJournal(const ChangeNote& note, Where where) {
  // The fingerprints first, of the files as the change finds them.
  String marks(kMarks);
  for (int file = 0; file < 4; ++file) {
    marks.Append(' ');
    const int64_t size = file == 0   ? note.newspaper_index
                         : file == 1 ? note.newspaper_text
                         : file == 2 ? note.waiting_index
                                     : note.waiting_text;
    if (size < 0) {
      marks.Append('-');
      continue;
    }
    const uint32_t mark = TryMarkBefore(kNotedFiles[file], NotedPoint(note, file));
    // A file the run may not read has no fingerprint (0): the run cannot
    // change it either, and a recovery that can read it sets the note
    // aside. An error that says nothing about the file stops the run.
    const uint16_t error = PendingIoError();
    if (error == kTooManyOpenFiles || error >= kWriteProtected) FatalIoCheck(where);
    TakeIoError();
    AppendHex(marks, mark);
  }
  marks.Append(' ');
  AppendNumber(marks, DayNumber(SystemDate()));
  journal_name = kJournalFile;
  CreateExclusive(journal, kJournalFile, where);
  NoteWriter writer{journal, where};
  writer.Line(kHeader + String(KindWord(note.kind)));
  String sizes("sizes");
  for (int64_t size :
       {note.newspaper_index, note.newspaper_text, note.waiting_index, note.waiting_text}) {
    sizes.Append(' ');
    AppendNumber(sizes, size);
  }
  writer.Line(sizes);
  String ends("ends ");
  AppendNumber(ends, note.newspaper_text_end);
  ends.Append(' ');
  AppendNumber(ends, note.waiting_text_end);
  writer.Line(ends);
  if (note.kind == ChangeKind::kDeletion || note.kind == ChangeKind::kPromotion) {
    String after("after ");
    AppendNumber(after, note.index_after);
    after.Append(' ');
    AppendNumber(after, note.text_after);
    writer.Line(after);
  }
  for (size_t from = 0; from < note.dropped.size(); from += kDropsPerLine) {
    String drop("drop");
    for (size_t i = from; i < note.dropped.size() && i < from + kDropsPerLine; ++i) {
      drop.Append(' ');
      AppendNumber(drop, note.dropped[i]);
    }
    writer.Line(drop);
  }
  if (note.kind == ChangeKind::kPromotion) {
    String promote("promote ");
    AppendNumber(promote, note.promoted);
    writer.Line(promote);
  }
  if (note.kind == ChangeKind::kIntake) {
    String incoming("incoming ");
    AppendNumber(incoming, note.incoming_size);
    writer.Line(incoming);
    writer.Line("lock " + note.lock);
    writer.Line("token " + note.token);
  }
  String sum("sum ");
  AppendHex(sum, writer.hash);
  writer.Line(sum);
  const uint32_t marks_sum = Hash(writer.hash, marks.view());
  marks.Append(' ');
  AppendHex(marks, marks_sum);
  WriteText(journal, marks, where);
  WriteLineEnd(journal, where);
  SyncText(journal, where);
  CloseText(journal, where);
}

namespace {

// Renames the intake's note NEWSJNL.FLD; false, with nothing pending, where
// it cannot be (an entry that is no regular file in the way, say): the line
// in the note serves then.
bool TryRenameFiled() {
  if (EntryExists(kFiledJournal)) return false;
  TryReplaceFile(kJournalFile, kFiledJournal);
  if (TakeIoError() != 0) return false;
  journal_name = kFiledJournal;
  return true;
}

}  // namespace

void NoteFiled(bool set_aside, Where where) {
  if (!set_aside && TryRenameFiled()) return;
  AppendText(journal, kJournalFile, where);
  WriteText(journal, set_aside ? kFiledSetAside : kFiled, where);
  WriteLineEnd(journal, where);
  SyncText(journal, where);
  CloseText(journal, where);
}

void RemoveJournal(Where where) {
  EraseFile(journal_name, where);
  journal_name = kJournalFile;
}

const char* JournalName() { return journal_name; }

bool JournalPending() { return EitherEntryExists(kJournalFile, kFiledJournal); }

namespace {

// The whole journal (or a lock), read at once; false with the error
// pending when it cannot be read, or with `bytes` over kLongestNote when it
// is too long.
bool ReadWholeJournal(std::string& bytes, const String& name = String(kJournalFile)) {
  bytes.clear();
  TryOpenRead(journal, name);
  if (PendingIoError() != 0) return false;
  char block[1024];
  while (bytes.size() <= kLongestNote) {
    int64_t n = TryReadTextAt(journal, block, sizeof block, int64_t(bytes.size()));
    if (n <= 0) break;
    bytes.append(block, size_t(n));
  }
  if (PendingIoError() != 0) {
    TryCloseTextAfterFailure(journal);
    return false;
  }
  TryCloseText(journal);
  return PendingIoError() == 0;
}

// The marks line into the note; false when it is not whole.
bool TakeMarks(std::string_view line, uint32_t hash, ChangeNote& note) {
  Words words{line};
  if (words.Next() != kMarks) return false;
  for (int file = 0; file < 4; ++file) {
    std::string_view word = words.Next();
    if (word == "-") continue;
    uint32_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (word.size() != 8 || error != std::errc() || end != word.data() + word.size()) return false;
    note.marks[file] = value;
  }
  int64_t day = 0;
  if (!words.Number(day) || day < 0 || day > 1000000) return false;
  note.day = int32_t(day);
  const size_t sum_at = words.rest.find_first_not_of(' ');
  if (sum_at == std::string_view::npos) return false;
  String expected;
  AppendHex(expected, Hash(hash, line.substr(0, line.size() - words.rest.size())));
  return words.rest.substr(sum_at) == expected.view();
}

}  // namespace

JournalRead ReadJournal(ChangeNote& note) {
  note = ChangeNote();
  if (EntryExists(kJournalFile))
    journal_name = kJournalFile;
  else if (EntryExists(kFiledJournal))
    journal_name = kFiledJournal;
  else
    return JournalRead::kNone;
  // Only a regular file is read: a link is not followed, a FIFO not opened.
  if (!RegularFileEntry(journal_name)) return JournalRead::kNotAFile;
  std::string bytes;
  if (!ReadWholeJournal(bytes, String(journal_name))) return JournalRead::kUnreadable;
  uint32_t hash = kHashStart;
  bool whole = false;
  bool sensible = bytes.size() <= kLongestNote;
  bool first = true;
  std::string_view rest = bytes;
  // Line by line; a last line without its line end was cut off and is not
  // there.
  for (size_t end = rest.find("\r\n"); sensible && end != std::string_view::npos;
       end = rest.find("\r\n")) {
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (whole) {
      // After the sum: the marks, then only the intake's outcome.
      if (!note.marked) {
        note.marked = TakeMarks(text, hash, note);
        if (!note.marked && text != kFiled && text != kFiledSetAside) {
          // A marks line that is not whole: the note's writing was cut.
          whole = false;
          break;
        }
      }
      if ((text == kFiled || text == kFiledSetAside) && note.kind == ChangeKind::kIntake) {
        note.filed = true;
        note.set_aside = text == kFiledSetAside;
      }
      continue;
    }
    if (text.substr(0, 4) == "sum ") {
      String expected("sum ");
      AppendHex(expected, hash);
      whole = sensible && !first && text == expected.view();
      if (!whole) break;
      hash = Hash(Hash(hash, text), "\r\n");
      continue;
    }
    hash = Hash(Hash(hash, text), "\r\n");
    if (first) {
      first = false;
      std::string_view kind = text.substr(0, kHeader.size()) == kHeader
                                  ? text.substr(kHeader.size())
                                  : std::string_view();
      for (ChangeKind k : {ChangeKind::kIntake, ChangeKind::kDeletion, ChangeKind::kPromotion})
        if (kind == KindWord(k)) note.kind = k;
      sensible = note.kind != ChangeKind::kNone;
      continue;
    }
    sensible = sensible && TakeLine(text, note);
  }
  // A marks line cut off before its line end: the writing was cut.
  if (whole && !note.marked && !rest.empty() &&
      rest.substr(0, kMarks.size()) == kMarks.substr(0, rest.size()))
    whole = false;
  if (!whole) {
    note = ChangeNote();
    return JournalRead::kDamaged;
  }
  // Only an intake's note takes the filed name; what else stands there the
  // recovery sets aside.
  note.under_filed_name = journal_name == kFiledJournal;
  if (note.under_filed_name && note.kind == ChangeKind::kIntake) note.filed = true;
  return JournalRead::kNote;
}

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
