// The intake of NEWS.NEW: the board's lock file, the check of the first
// message, then message after message: header lines, news line, body into
// quirax.$$$, filing into the newspaper or, when it is full, the waiting list.
#include "server/server.h"
#include "store/journal.h"

namespace {

// ---------------------------------------------------------------------------
// quirax.$$$, the body of the message in hand.
//
// It is created once per intake and rewritten in place for each message, so
// that it holds the body in hand at its start; creating and erasing it for
// every message would cost more system calls than all the rest of a
// message's intake. A body that one block holds is never written to it (see
// EndBody); a longer one is written and read back by positioned calls, in
// blocks.

struct BodyFile {
  TextFile file;        // open for reading and writing (CreateText)
  bool open = false;
  int64_t written = 0;  // bytes of the body in the file
  uint32_t held = 0;    // bytes of the body in `block`, not yet written
  int64_t block_at = 0; // where the bytes in `block` lie in the file
  int64_t read_at = 0;  // where the filing reads on
  bool only_in_block = false;  // the whole body is in `block`, none in the file
  int64_t length = 0;          // bytes of the body in all
  unsigned char block[kTextBlock];
};
BodyFile body_file;

void WriteBodyBlock(BodyFile& body) {
  body.block_at = body.written;
  TryWriteTextAt(body.file, body.block, body.held, body.written);
  if (PendingIoError() != 0) return;
  body.written += body.held;
  body.held = 0;
}

void BeginBody(BodyFile& body) {
  body.written = 0;
  body.held = 0;
  body.read_at = 0;
  body.block_at = 0;
  body.only_in_block = false;
  body.length = 0;
}

void PutBody(BodyFile& body, const unsigned char* bytes, size_t count) {
  while (count > 0 && PendingIoError() == 0) {
    if (body.held == kTextBlock) {
      WriteBodyBlock(body);
      continue;
    }
    size_t room = kTextBlock - body.held;
    size_t n = count < room ? count : room;
    std::memcpy(body.block + body.held, bytes, n);
    body.held += uint32_t(n);
    bytes += n;
    count -= n;
  }
}

// The body is complete. One that the block holds whole is filed from the
// block and never written: a write per message would cost more than the
// rest of its intake. A longer one goes to the file whole.
void EndBody(BodyFile& body) {
  if (PendingIoError() != 0) return;
  if (body.written == 0) {
    body.only_in_block = true;
    body.length = body.held;
    return;
  }
  if (body.held > 0) WriteBodyBlock(body);
  body.length = body.written;
}

// The filing reads the body back from the file; a body that the block held
// whole is taken from the block, as written.
uint32_t NextFromBody(void* context, const unsigned char** bytes) {
  BodyFile& body = *static_cast<BodyFile*>(context);
  if (body.only_in_block) {
    if (PendingIoError() != 0 || body.read_at >= body.length) return 0;
    body.read_at = body.length;
    *bytes = body.block;
    return uint32_t(body.length);
  }
  if (PendingIoError() != 0 || body.read_at >= body.written) return 0;
  if (body.read_at == 0 && body.block_at == 0) {
    body.read_at = body.written;
    *bytes = body.block;
    return uint32_t(body.written);
  }
  int64_t left = body.written - body.read_at;
  size_t want = left < int64_t(kTextBlock) ? size_t(left) : size_t(kTextBlock);
  int64_t n = TryReadTextAt(body.file, body.block, want, body.read_at);
  if (n <= 0) {
    if (PendingIoError() == 0) RaiseIoError(kDiskReadError);
    return 0;
  }
  body.read_at += n;
  *bytes = body.block;
  return uint32_t(n);
}

// ---------------------------------------------------------------------------
// The board's lock file.

// While the board writes NEWS.NEW it holds a lock file beside it: the name
// of the NEWS.NEW entry with the extension LCK in the same case (news.new
// gives news.lck). One older than an hour is stale (the board's own rule).
// The lock is tested by its name alone: a lock the run may not read is a
// lock all the same.
constexpr int64_t kStaleLockSeconds = 60 * 60;

// The lock's name for the NEWS.NEW entry that stands; without one, NEWS.LCK
// (which finds a lock in any case).
FileName LockName() {
  if (!EntryExists(kIncomingFile)) return FileName(kIncomingLock);
  String entry = EntrySpelling(kIncomingFile);
  static const char kLock[] = "LCK";
  for (int i = 0; i < 3 && i < entry.size(); ++i) {
    char& c = entry.chars[entry.size() - 3 + i];
    c = (c >= 'a' && c <= 'z') ? char(kLock[i] - 'A' + 'a') : kLock[i];
  }
  return FileName(kStoreDirectory + ("\\" + entry));
}

// Whether a lock stands that is not stale; a stale one is removed. A lock
// whose time lies ahead (a clock set back) counts as fresh.
bool BoardIsWriting(const FileName& lock) {
  int64_t age = 0;
  if (!FileAge(lock, age)) return false;
  if (age <= kStaleLockSeconds) return true;
  EraseFile(lock);
  return false;
}

ChangeNote intake_note;
bool lock_created = false;
bool journal_written = false;
StopHook outer_hook = nullptr;

// The store as the intake found it (a trailing 26 that an append dropped
// aside): nothing of it is left to undo.
bool StoreAsFound() {
  auto text_as_found = [](const char* name, int64_t size, int64_t append_point) {
    int64_t now = FileSize(name);
    return now == size || now == append_point;
  };
  const ChangeNote& note = intake_note;
  return FileSize(kNewspaperIndex) == note.newspaper_index &&
         text_as_found(kNewspaperText, note.newspaper_text, note.newspaper_text_end) &&
         FileSize(kWaitingIndex) == note.waiting_index &&
         text_as_found(kWaitingText, note.waiting_text, note.waiting_text_end);
}

// For a stop: removes the run's own lock. False when it may still stand.
bool DropOwnLock() {
  if (!lock_created) return true;
  lock_created = false;
  switch (CheckToken(intake_note.lock, intake_note.token.view())) {
    case TokenCheck::kAbsent:
    case TokenCheck::kOther:
      return true;
    case TokenCheck::kOurs:
      TryEraseFile(intake_note.lock);
      return TakeIoError() == 0;
    case TokenCheck::kUnreadable:
      break;
  }
  TakeIoError();
  return false;
}

// However the intake ends, the filings are finished or cut back and the
// lock goes. The journal goes too when the store is as the intake found it
// and the lock is gone; otherwise the next run does the rest.
void IntakeStop() {
  FinishFilingsAtStop();
  if (body_file.open) {
    // The body in hand, without the tail of a longer earlier one.
    TryCutText(body_file.file, body_file.written);
    TakeIoError();
  }
  bool lock_gone = DropOwnLock();
  if (FileSize(kLockTemporary) >= 0) TryEraseFile(kLockTemporary);
  TakeIoError();
  if (journal_written && lock_gone && StoreAsFound()) TryEraseFile(kJournalFile);
  TakeIoError();
  if (outer_hook != nullptr) outer_hook();
}

int64_t AppendPointOf(const char* text) {
  if (FileSize(text) < 0) return -1;
  int64_t point = TryTextAppendPoint(text);
  FatalIoCheck();
  return point;
}

// Takes the board's lock for the intake: false when the board holds it.
// The journal comes first, so that a lock this run holds is never on disk
// without the note that names it; the lock's token is written and on disk
// under another name and given the lock's name in one exclusive step, so
// that no lock of this run is ever seen empty.
bool TakeLock() {
  ChangeNote& note = intake_note;
  note = ChangeNote();
  lock_created = false;
  journal_written = false;
  note.kind = ChangeKind::kIntake;
  note.newspaper_index = FileSize(kNewspaperIndex);
  note.newspaper_text = FileSize(kNewspaperText);
  note.waiting_index = FileSize(kWaitingIndex);
  note.waiting_text = FileSize(kWaitingText);
  note.newspaper_text_end = AppendPointOf(kNewspaperText);
  note.waiting_text_end = AppendPointOf(kWaitingText);
  note.incoming_size = FileSize(kIncomingFile);
  note.lock = LockName();
  note.token = RunToken();
  outer_hook = SetStopHook(IntakeStop);
  WriteJournal(note);
  journal_written = true;
  static TextFile lock;
  CreateText(lock, kLockTemporary);
  WriteText(lock, note.token);
  WriteLineEnd(lock);
  SyncText(lock);
  CloseText(lock);
  // A stale lock is removed and the step tried again; a lock that stands
  // on after that is the board's.
  for (int attempt = 0; attempt < 3 && !lock_created; ++attempt) {
    lock_created = TryLinkNew(kLockTemporary, note.lock);
    FatalIoCheck();
    if (!lock_created && BoardIsWriting(note.lock)) break;
  }
  EraseFile(kLockTemporary);
  if (!lock_created) {
    journal_written = false;
    RemoveJournal();
    SetStopHook(outer_hook);
    outer_hook = nullptr;
    return false;
  }
  // The journal's name and the lock's on disk, before the store changes.
  SyncDirectory(kJournalFile);
  return true;
}

// The lock goes only while it is the run's own: one that is gone already,
// or that another has taken since, is left as it is.
void ReleaseLock() {
  TokenCheck lock = CheckToken(intake_note.lock, intake_note.token.view());
  FatalIoCheck();
  if (lock == TokenCheck::kOurs) EraseFile(intake_note.lock);
  lock_created = false;
  journal_written = false;
  RemoveJournal();
  SetStopHook(outer_hook);
  outer_hook = nullptr;
}

// ---------------------------------------------------------------------------
// Reading the messages.

TextFile incoming;

bool StartsWith(const String& line, std::string_view prefix) {
  return line.view().substr(0, prefix.size()) == prefix;
}

String ReadIncomingLine(int max) {
  String line = ReadLine(incoming, max);
  SkipLine(incoming);
  return line;
}

// Whether the line at the reading place begins with the prefix (which holds
// no CR and no 26), as ReadLine would give it; the line is passed over.
bool LineStartsWith(std::string_view prefix) {
  const std::span<const unsigned char> held = HeldText(incoming);
  bool starts;
  if (held.size() >= prefix.size())
    starts = std::memcmp(held.data(), prefix.data(), prefix.size()) == 0;
  else
    starts = StartsWith(ReadLine(incoming, 255), prefix);
  SkipLine(incoming);
  return starts;
}

// Lines up to and including the first "To  :" line; false when the file
// ends first.
bool SkipToAddressLine() {
  for (;;) {
    if (LineStartsWith("To  :")) return true;
    if (AtEnd(incoming)) return false;
  }
}

enum class BodyEnd { kMarker, kCutOff };

// Copies the body up to the end marker "/EX" CR LF, which is recognised
// anywhere, in capitals only; the byte that breaks a partial marker goes
// with it and starts nothing. A final "/EX" that lacks its line end (at the
// end of the file, or in front of a 26, which stays unread) ends the body
// too; any other end of the file cuts the message off.
BodyEnd CopyBody(BodyFile& body) {
  static const unsigned char kEnd[] = {'/', 'E', 'X', kCR, kLF};
  int matched = 0;
  for (;;) {
    const std::span<const unsigned char> held = HeldText(incoming);
    FatalIoCheck();
    if (held.empty()) return matched >= 3 ? BodyEnd::kMarker : BodyEnd::kCutOff;
    if (matched == 0) {
      // The bytes up to the next "/" at once.
      const unsigned char* from = held.data();
      uint32_t count = uint32_t(held.size());
      const void* slash = std::memchr(from, '/', count);
      uint32_t run = slash != nullptr ? uint32_t(static_cast<const unsigned char*>(slash) - from)
                                      : count;
      PutBody(body, from, run);
      TakeText(incoming, run);
      if (slash != nullptr) {
        TakeText(incoming, 1);
        matched = 1;
      }
      FatalIoCheck();
      continue;
    }
    unsigned char c = held[0];
    if (matched >= 3 && c == kEndOfFile) return BodyEnd::kMarker;
    TakeText(incoming, 1);
    if (c == kEnd[matched]) {
      if (++matched == 5) return BodyEnd::kMarker;
      continue;
    }
    PutBody(body, kEnd, size_t(matched));
    PutBody(body, &c, 1);
    matched = 0;
    FatalIoCheck();
  }
}

// Whether nothing but blank bytes (blanks, CR, LF and other control bytes)
// stands between the reading place and the end of the readable text: such
// bytes after the last end marker are no message. Looks ahead without
// moving; a blank line in front of a further message is that message's
// header line, as it is in front of the first one.
bool RestIsBlank() {
  const std::span<const unsigned char> held = HeldText(incoming);
  FatalIoCheck();
  if (held.empty()) return true;
  auto blank_run = [](const unsigned char* bytes, size_t count, bool& decided) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == kEndOfFile) {
        decided = true;
        return true;
      }
      if (bytes[i] > ' ') {
        decided = true;
        return false;
      }
    }
    return true;
  };
  bool decided = false;
  bool blank = blank_run(held.data(), held.size(), decided);
  if (decided) return blank;
  // The buffer ends in blanks: the rest of the file decides, read past the
  // buffer without disturbing it.
  static unsigned char ahead[4096];
  int64_t at = HeldTextEnd(incoming);
  for (;;) {
    int64_t n = ReadTextAt(incoming, ahead, sizeof ahead, at);
    if (n == 0) return true;
    blank = blank_run(ahead, size_t(n), decided);
    if (decided) return blank;
    at += n;
  }
}

const char* ResultMessage(FilingResult result) {
  switch (result) {
    case FilingResult::kAccepted:
      return "Accept.";
    case FilingResult::kCallsignRefused:
      return "Not valid callsign.";
    case FilingResult::kDuplicate:
      return "The article is exist.";
    case FilingResult::kQueued:
      return "Accepted article bat waiting (Full newpaper).";
    case FilingResult::kNoDenyList:
      break;
  }
  return "";
}

// Whether NEWS.NEW starts with a well-formed message: a "From:" line before
// the first "/EX" line.
bool IncomingIsWellFormed() {
  OpenRead(incoming, kIncomingFile);
  bool passed = false;
  for (;;) {
    String line = ReadIncomingLine(255);
    if (StartsWith(line, "From:")) {
      passed = true;
      break;
    }
    if (AtEnd(incoming)) break;
    if (StartsWith(line, "/EX")) break;
  }
  CloseText(incoming);
  return passed;
}

// Message after message; false when the run must end before NEWS.NEW is
// taken in whole.
bool IntakeMessages() {
  OpenRead(incoming, kIncomingFile);
  BodyFile& body = body_file;
  CreateText(body.file, kBodyTemporary);
  body.open = true;
  BeginIntakeFiling();
  // Where the next article goes is known from the store's state at the start
  // and the articles filed since.
  bool newspaper_text_exists = FileExists(kNewspaperText);
  uint8_t newspaper_count = CountRecords(kNewspaperIndex);

  for (;;) {
    BeginBody(body);
    String header = ReadIncomingLine(255);
    ShortString<80> title = ReadIncomingLine(80);
    String date_line = ReadIncomingLine(255);
    uint16_t p = FindText(" < ", header.view());
    uint16_t q = FindText("$", header.view());
    ShortString<6> author = UpperCase(CopyText(header, int16_t(p + 3), int16_t(q - p - 3)));
    ShortString<6> date = CopyText(date_line, 3, 6);
    SayLine("News \"" + title + "\" by " + author + " : ");

    // A message that the end of the file cuts off is not filed.
    if (!SkipToAddressLine()) break;
    SkipLine(incoming);
    BodyEnd end = CopyBody(body);
    EndBody(body);
    FatalIoCheck();
    if (end == BodyEnd::kCutOff) break;

    bool full = newspaper_text_exists && newspaper_count >= news_config.num_of_news;
    FilingResult result = FileIncomingArticle(full, BodyReader{NextFromBody, &body}, body.length,
                                              author, title, date);
    if (result == FilingResult::kNoDenyList) return false;
    if (result == FilingResult::kAccepted) {
      if (full) {
        result = FilingResult::kQueued;
      } else {
        newspaper_text_exists = true;
        ++newspaper_count;  // 8 bits, as counted
      }
    }
    if (news_config.verbose) SayLine(ResultMessage(result));

    if (RestIsBlank()) break;
  }

  // The store first: NEWS.NEW goes only once its articles are on disk, and
  // the journal says so.
  EndIntakeFiling();
  NoteFiled();
  body.open = false;
  CloseText(body.file);
  EraseFile(kBodyTemporary);
  CloseText(incoming);
  EraseFile(kIncomingFile);
  return true;
}

}  // namespace

bool CheckIncoming() {
  const bool verbose = news_config.verbose;
  if (verbose) {
    SayLineEnd();
    Say("Check file NEWS.NEW : ");
  }
  if (!FileExists(kIncomingFile)) {
    const bool locked = BoardIsWriting(LockName());  // a stale lock goes all the same
    if (verbose) SayLine(locked ? "Locked." : "Not found.");
    return true;
  }
  if (!TakeLock()) {
    if (verbose) SayLine("Locked.");
    return true;
  }
  if (verbose) SayLine("Found.");
  if (IncomingIsWellFormed()) {
    if (!IntakeMessages()) return false;
  } else {
    SayLine("ERROR... the message is wrong.");
    EraseFile(kIncomingFile);
  }
  ReleaseLock();
  return true;
}
