// Writing a change's note: the fingerprints of the files as the change
// finds them, the note itself, and its "filed" step (the rename, or the
// line). store/journal_parts.h gives the note's format.
#include <charconv>

#include "store/journal_parts.h"

using namespace journal_parts;

namespace {

// The bytes before a noted point that its fingerprint covers.
constexpr int64_t kMarkedBytes = 64;
constexpr size_t kDropsPerLine = 30;  // a line stays well under 255 characters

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

namespace {

// The marks line but its sum: the fingerprints of the files as the change
// finds them, and the day.
String MarksLine(const ChangeNote& note, Where where) {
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
  return marks;
}

// The note's lines after its header, as its kind has them.
void WriteNoteLines(NoteWriter& writer, const ChangeNote& note) {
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
}

}  // namespace

void WriteJournal(const ChangeNote& note, Where where) {
  // The fingerprints first, of the files as the change finds them.
  String marks = MarksLine(note, where);
  journal_name = kJournalFile;
  CreateExclusive(journal, kJournalFile, where);
  NoteWriter writer{journal, where};
  writer.Line(kHeader + String(KindWord(note.kind)));
  WriteNoteLines(writer, note);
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
