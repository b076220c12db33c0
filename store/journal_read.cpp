// Reading a change's note back: the whole file at once, line by line, its
// sum and its marks checked. store/journal_parts.h gives the note's format.
#include <charconv>

#include "store/journal_parts.h"

using namespace journal_parts;

namespace {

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

bool JournalPending() { return EitherEntryExists(kJournalFile, kFiledJournal); }

bool journal_parts::ReadWholeJournal(std::string& bytes, const String& name) {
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

namespace {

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

// A line after the sum: the marks, then only the intake's outcome. False
// for a marks line that is not whole: the note's writing was cut.
bool TakeAfterSum(std::string_view text, uint32_t hash, ChangeNote& note) {
  if (!note.marked) {
    note.marked = TakeMarks(text, hash, note);
    if (!note.marked && text != kFiled && text != kFiledSetAside) return false;
  }
  if ((text == kFiled || text == kFiledSetAside) && note.kind == ChangeKind::kIntake) {
    note.filed = true;
    note.set_aside = text == kFiledSetAside;
  }
  return true;
}

// The header line's kind of change into the note.
void TakeHeader(std::string_view text, ChangeNote& note) {
  std::string_view kind = text.substr(0, kHeader.size()) == kHeader
                              ? text.substr(kHeader.size())
                              : std::string_view();
  for (ChangeKind k : {ChangeKind::kIntake, ChangeKind::kDeletion, ChangeKind::kPromotion})
    if (kind == KindWord(k)) note.kind = k;
}

// The note's lines up to its last whole one, `rest` left at what follows;
// whether the note is whole: its sum right, and its marks too if it has them.
bool TakeNoteLines(std::string_view& rest, bool sensible, ChangeNote& note) {
  uint32_t hash = kHashStart;
  bool whole = false;
  bool first = true;
  // Line by line; a last line without its line end was cut off and is not
  // there.
  for (size_t end = rest.find("\r\n"); sensible && end != std::string_view::npos;
       end = rest.find("\r\n")) {
    std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (whole) {
      if (!TakeAfterSum(text, hash, note)) {
        whole = false;
        break;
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
      TakeHeader(text, note);
      sensible = note.kind != ChangeKind::kNone;
      continue;
    }
    sensible = sensible && TakeLine(text, note);
  }
  return whole;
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
  std::string_view rest = bytes;
  bool whole = TakeNoteLines(rest, bytes.size() <= kLongestNote, note);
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
