// The intake of NEWS.NEW: the check of the first message; a first pass that
// reads message after message (header lines, where each body lies); then,
// for each message found, its news line, its body (in place, or through
// quirax.$$$: body_file) and its filing into the newspaper or, when it is
// full, the waiting list, all under the board's lock and the intake's
// journal (intake_change). Reading NEWS.NEW itself is incoming.cpp.
#include <deque>

#include "server/intake_parts.h"
#include "store/journal.h"

namespace {

// NEWS.NEW is never thrown away unread: a file that was not taken in whole
// is kept as NEWS.BAD in its directory (replacing an older one), and one
// line on standard error tells the sysop.
void KeepIncomingAsBad(std::string_view reason) {
  ReplaceFile(kIncomingFile, kIncomingBad);
  SayToSysop("quirax: " + HostPathFor(kIncomingBad) + ": " + std::string(reason));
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
    case FilingResult::kTooLong:
      return "Article too long.";
    case FilingResult::kWaitingFull:
      return "Waiting list full.";
    case FilingResult::kNoDenyList:
      break;
  }
  return "";
}

// A message as the first pass found it: all that the second pass needs to
// file it without reading its header and body lines again. The body is the
// bytes of NEWS.NEW from `body_at` up to its end marker: the marker's
// partial matches and breaking bytes are body text as they stand.
struct FoundMessage {
  MessageHead head;
  int64_t body_at = 0;
  int64_t body_length = 0;
  bool whole = false;  // false: the end of the file (or a failed read) cut it off
};

// So many messages at most are found ahead of their filing: what the run
// holds of them (their heads, their keys' tables and sieve) stays within a
// few MiB however long NEWS.NEW is, and an intake of up to this many reads
// the deny list and each index once.
constexpr size_t kBatchMessages = 10240;

// What the first pass found of the next messages: the messages in their
// order, whether NEWS.NEW holds more after them, whether it leaves bytes
// unread where the messages end, and a read that failed on the way, which
// the run meets where the filing comes to it. In a deque, which grows
// without moving what it holds: fresh memory is touched once.
struct FoundMessages {
  std::deque<FoundMessage> messages;
  bool ended = false;
  bool left_unread = false;
  bool failed = false;
  DeferredStop failure;
};

// The first pass, a batch at a time: message after message of NEWS.NEW,
// each one's header and where its body lies, and the duplicate keys and
// authors of the batch's articles, so that their filing reads the deny
// list and each index once, whatever their length, and keeps only what
// concerns these articles. It reads quietly: a read that fails ends the
// batch there, and the run stops where it files up to that place (before
// the news line of a message whose header could not be read, after it for
// one whose body could not be).
void FindMessages(FoundMessages& found) {
  found.messages.clear();
  static constinit BodyFile passed;
  passed.discard = true;
  // Where a failed read meets the run: in a message's header, in its body,
  // or after the message.
  enum { kHead, kBody, kAfter } stage = kHead;
  try {
    ReadingAhead quietly;
    if (!TextOpen(incoming)) OpenRead(incoming, kIncomingFile);
    for (;;) {
      if (found.messages.size() == kBatchMessages) break;
      BeginBody(passed);
      stage = kHead;
      FoundMessage& message = found.messages.emplace_back();
      message.head = ReadMessageHead();
      stage = kBody;

      // A message that the end of the file cuts off is not filed.
      found.ended = true;
      if (!SkipToAddressLine()) break;
      SkipLine(incoming);
      message.body_at = IncomingPlace();
      BodyEnd end = CopyBody(passed);
      FatalIoCheck();
      if (end == BodyEnd::kCutOff) break;
      message.body_length = passed.length;
      message.whole = true;
      stage = kAfter;

      if (RestIsBlank()) break;
      found.ended = false;
    }
    if (found.ended) {
      found.left_unread = IncomingLeftUnread();
      // The filing takes over the first batch's file (IntakeMessages).
      if (TextOpen(filed_incoming)) CloseText(incoming);
    }
  } catch (const DeferredStop& stop) {
    found.failed = true;
    found.ended = true;
    found.failure = stop;
    if (stage == kHead && !found.messages.empty()) found.messages.pop_back();
    if (stage == kBody) found.messages.back().whole = false;
    if (TextOpen(incoming)) TryCloseText(incoming);
    TakeIoError();
  }
  // The articles are named once all of the batch are known, in their order.
  ExpectIncomingArticles(found.messages.size());
  for (const FoundMessage& message : found.messages)
    if (message.whole)
      NoteIncomingArticle(message.head.author, message.head.title, message.head.date);
}

// Where the next article goes, known from the store's state at the first
// filing and the articles filed since.
struct Destination {
  bool known = false;
  bool newspaper_text_exists = false;
  uint8_t newspaper_count = 0;
};

// The filing of a batch's messages, each after its news line; false when
// the run must end before NEWS.NEW is taken in whole.
bool FileMessages(const FoundMessages& found, BodyFile& body, Destination& where) {
  for (const FoundMessage& message : found.messages) {
    const MessageHead& head = message.head;
    SayLine("News \"" + head.title + "\" by " + head.author + " : ");
    if (!message.whole) break;
    TakeIncomingBody(body, message.body_at, message.body_length);
    if (!where.known) {
      where.newspaper_text_exists = NewspaperTextExists();
      where.newspaper_count = NewspaperRecords();
      where.known = true;
    }
    bool full = where.newspaper_text_exists && where.newspaper_count >= news_config.num_of_news;
    FilingResult result = FileIncomingArticle(full, BodyReader{NextFromBody, &body, RewindBody},
                                              body.length, head.author, head.title, head.date);
    if (result == FilingResult::kNoDenyList) return false;
    if (result == FilingResult::kAccepted) {
      if (full) {
        result = FilingResult::kQueued;
      } else {
        where.newspaper_text_exists = true;
        ++where.newspaper_count;  // 8 bits, as counted
      }
    }
    if (news_config.verbose) SayLine(ResultMessage(result));
  }
  if (found.failed) {
    found.failure.Raise();
    FatalIoCheck();
  }
  return true;
}

// Message after message, a batch at a time; false when the run must end
// before NEWS.NEW is taken in whole.
bool IntakeMessages() {
  BeginIntakeFiling();
  static FoundMessages found;
  found = FoundMessages();
  FindMessages(found);
  // A NEWS.NEW of one batch is read to its end already: the filing reads it
  // again on the same open. A longer one is read by both passes at once.
  if (found.ended && TextOpen(incoming))
    TakeOverText(filed_incoming, incoming);
  else
    OpenRead(filed_incoming, kIncomingFile);
  BodyFile& body = body_file;
  CreateTemporary(body.file, kBodyTemporary);
  body.open = true;
  Destination where;
  for (;;) {
    if (!FileMessages(found, body, where)) return false;
    if (found.ended) break;
    // The next batch looks at the stores with this one's filings in them.
    NextIntakeBatch();
    FindMessages(found);
  }

  // The store first: NEWS.NEW goes only once its articles are on disk, and
  // the journal says so.
  EndIntakeFiling();
  // A NEWS.NEW that was not read to its end is set aside as NEWS.BAD, and
  // the note says so, so that a recovery sets it aside too.
  const bool left_unread = found.left_unread;
  NoteIntakeFiled(left_unread);
  body.open = false;
  // The body's temporary goes with the run's other temporaries at its end.
  CloseText(body.file);
  CloseText(filed_incoming);
  if (left_unread)
    KeepIncomingAsBad("the text after a byte 26 was not taken in");
  else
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
    const char* why = WhyIncomingIsNotTakenIn();
    if (why != nullptr)
      KeepIncomingAsBad(why);
    else
      EraseFile(kIncomingFile);
  }
  ReleaseLock();
  return true;
}
