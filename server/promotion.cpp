// Promotion from the waiting list: the oldest waiting articles move into the
// newspaper, as many as there is room for, and the waiting list is rebuilt
// from what remains (or disappears when nothing does).
#include <signal.h>

#include <source_location>

#include "platform/host.h"
#include "server/server.h"

namespace {

TextFile news_text;
RecordFile news_index;
TextFile waiting_text;
RecordFile waiting_index;
TextFile rest_source;  // a second reader of NEWS.TX2, for the rebuilt rest
// The promoted records while the newspaper has no index yet; room is 8
// bits, so a run promotes at most 256.
ArticleRecord held_records[256];
TextFile rest_text;
RecordFile rest_index;

// What the promotion has added to the newspaper so far, so that a failure
// before the waiting list is replaced can take it back out: otherwise the
// promoted articles would stand in both stores and a later run would
// promote them a second time.
struct NewspaperStart {
  bool cut_back = false;  // a failure now cuts the newspaper back
  bool text_open = false;
  bool text_created = false;
  int64_t text_size = 0;
  bool index_open = false;
  bool index_created = false;
  int32_t index_records = 0;
};
NewspaperStart start;

void CutNewspaperBack() {
  // While a file is still open it is cut through its handle, with what its
  // buffer holds dropped: the cut then needs no open that the failing host
  // may refuse. The index first: at no moment does a record stand without
  // its text.
  bool index_cut = false;
  if (news_index.open) {
    news_index.window_dirty = false;
    if (start.index_open && !start.index_created)
      index_cut = host.ftruncate(news_index.fd, off_t(int64_t(start.index_records) * kRecordSize)) == 0;
    CloseRecords(news_index);
  }
  TakeIoError();
  if (start.index_open) {
    if (start.index_created)
      EraseFile(kNewspaperIndex);
    else if (!index_cut)
      TruncateFile(kNewspaperIndex, int64_t(start.index_records) * kRecordSize);
    TakeIoError();
  }
  bool text_cut = false;
  if (news_text.mode == TextFile::Mode::kOutput) {
    news_text.tail = 0;
    if (start.text_open && !start.text_created)
      text_cut = host.ftruncate(news_text.fd, off_t(start.text_size)) == 0;
    CloseText(news_text);
  }
  TakeIoError();
  if (start.text_open) {
    if (start.text_created)
      EraseFile(kNewspaperText);
    else if (!text_cut)
      TruncateFile(kNewspaperText, start.text_size);
    TakeIoError();
  }
  SyncDirectory(kNewspaperIndex);
  TakeIoError();
}

// The fatal check of the promotion: while the newspaper holds articles that
// the waiting list still lists, a failure takes them back out before the
// program stops with the same error.
void CheckStep(std::source_location where = std::source_location::current()) {
  if (PendingIoError() == 0) return;
  uint16_t error = TakeIoError();
  if (start.cut_back) CutNewspaperBack();
  FatalStop(error, where);
}

// Console lines of the promotion go through CheckStep too.
void Tell(std::string_view text, std::source_location where = std::source_location::current()) {
  WriteText(StandardOutput(), text);
  CheckStep(where);
}

void TellArticle(const ArticleRecord& record, std::string_view outcome,
                 std::source_location where = std::source_location::current()) {
  String line("Article \"");
  line.Append(record.title.view());
  line.Append("\" of ");
  line.Append(record.author.view());
  line.Append(" (");
  line.Append(record.date.view());
  line.Append("): ");
  Tell(line.view(), where);
  Tell("\r\n", where);
  Tell(outcome, where);
  Tell("\r\n", where);
}

// Copies the rest of a text, up to its end or a 26, unchanged; the first
// byte goes without a test, as a byte-by-byte copy would take it.
void CopyRest(TextFile& in, TextFile& out) {
  WriteChar(out, ReadChar(in));
  while (!AtEnd(in) && PendingIoError() == 0) {
    // AtEnd has filled the buffer: take the held bytes up to a 26 at once.
    const unsigned char* from = in.buffer + in.head;
    size_t held = in.tail - in.head;
    const void* stop = std::memchr(from, kEndOfFile, held);
    size_t run = stop != nullptr ? size_t(static_cast<const unsigned char*>(stop) - from) : held;
    WriteText(out, std::string_view(reinterpret_cast<const char*>(from), run));
    in.head += uint32_t(run);
  }
}


}  // namespace

void CheckWaitingList() {
  if (news_config.verbose) {
    SayLineEnd();
    Say("Check file NEWS.DT2 : ");
  }
  if (FileExists(kWaitingIndex)) {
    if (news_config.verbose) SayLine("Found.");
    PromoteWaitingArticles();
  } else if (news_config.verbose) {
    SayLine("Not found.");
  }
}

void PromoteWaitingArticles() {
  const bool verbose = news_config.verbose;
  // The keyboard interrupt ends a run at its next console write; inside the
  // promotion that would fall between appending to the newspaper and
  // replacing the waiting list. It waits until the promotion is over.
  sigset_t interrupts = HoldInterrupts();
  start = NewspaperStart();

  // Refuse before anything is written: the rebuilt waiting list must be
  // able to move into the store in one rename per file, and no file that
  // the promotion changes may be read-only.
  CheckSameDevice(kWaitingIndexTemporary, kWaitingIndex);
  CheckStep();
  CheckNotReadOnly(kWaitingIndex);
  CheckStep();
  CheckNotReadOnly(kWaitingText);
  CheckStep();
  CheckNotReadOnly(kNewspaperIndex);
  CheckStep();
  CheckNotReadOnly(kNewspaperText);
  CheckStep();

  // The waiting list is opened first, so that a missing text stops the run
  // before the newspaper is touched.
  OpenRead(waiting_text, kWaitingText);
  CheckStep();
  // The first waiting article's separator line, with its line end.
  SkipLine(waiting_text);
  CheckStep();
  OpenRecords(waiting_index, kWaitingIndex, kRecordSize);
  CheckStep();

  // A newspaper file is created only when opening it finds no file: a
  // probe that failed for a moment must not cut an existing one to nothing.
  start.cut_back = true;
  AppendText(news_text, kNewspaperText);
  if (PendingIoError() == kFileNotFound) {
    TakeIoError();
    CreateText(news_text, kNewspaperText);
    start.text_created = true;
  }
  CheckStep();
  start.text_open = true;
  // A trailing 26 that the append removed stays removed.
  start.text_size = TextWriteOffset(news_text);

  OpenRecords(news_index, kNewspaperIndex, kRecordSize);
  // A missing index is created once the promoted records are all at hand,
  // right before they are written: a run killed before then leaves no
  // index without a record, which would stop every later batch job.
  const bool index_missing = PendingIoError() == kFileNotFound;
  if (index_missing) TakeIoError();
  CheckStep();
  if (!index_missing) {
    start.index_open = true;
    start.index_records = RecordCount(news_index);
    CheckStep();
    SeekRecord(news_index, start.index_records);
    CheckStep();
  }
  // The room is counted on the open index (as CountRecords counts, modulo
  // 256), so that a probe that failed for a moment cannot overfill it.
  uint8_t room = uint8_t(news_config.num_of_news - uint8_t(start.index_records));

  // The articles that stay waiting are written to the new waiting-list
  // files, complete and on disk, before the first promoted one reaches the
  // newspaper: from then until the new index takes the old one's place the
  // promoted articles stand in both stores, and that window is kept to the
  // newspaper's flush and one rename.
  int32_t waiting_count = RecordCount(waiting_index);
  CheckStep();
  int32_t promoted = room == 0 ? 256 : room;  // the loop below stops when room reaches 0
  if (promoted > waiting_count) promoted = waiting_count;
  const bool rest = promoted < waiting_count;
  ArticleRecord record;
  if (rest) {
    OpenRead(rest_source, kWaitingText);
    CheckStep();
    SkipLine(rest_source);
    CheckStep();
    // Past the promoted articles' bodies, as the promotion's scans pass them.
    for (int32_t i = 0; i < promoted; ++i) {
      SeparatorScan(rest_source, ScanMode::kSkip, nullptr, i != 0);
      CheckStep();
    }
    CreateRecords(rest_index, kWaitingIndexTemporary, kRecordSize);
    CheckStep();
    CreateText(rest_text, kWaitingTextTemporary);
    CheckStep();
    SeekRecord(waiting_index, promoted);
    CheckStep();
    bool first_rest = true;
    bool rest_done = false;
    do {
      ReadRecord(waiting_index, &record);
      CheckStep();
      WriteRecord(rest_index, &record);
      CheckStep();
      if (first_rest) {
        // The first remaining article's separator line is rebuilt from its
        // record; the copy below brings its line end.
        WriteText(rest_text, SeparatorLine(record));
        CheckStep();
        first_rest = false;
      }
      rest_done = RecordsAtEnd(waiting_index);
      CheckStep();
    } while (!rest_done);
    // The rest of the old text from the last promoted body's end, which is
    // the CR of the first remaining article's separator line.
    CopyRest(rest_source, rest_text);
    CheckStep();
    CloseText(rest_source);
    CheckStep();
    SyncRecords(rest_index);
    CheckStep();
    CloseRecords(rest_index);
    CheckStep();
    SyncText(rest_text);
    CheckStep();
    CloseText(rest_text);
    CheckStep();
    SeekRecord(waiting_index, 0);
    CheckStep();
  }

  int held = 0;
  bool first = true;
  bool done = false;
  do {
    --room;
    ReadRecord(waiting_index, &record);
    CheckStep();
    if (verbose) TellArticle(record, "Actived.");
    record.stamp = TodayStamp();
    if (index_missing)
      held_records[held++] = record;
    else
      WriteRecord(news_index, &record);
    CheckStep();
    WriteText(news_text, SeparatorLine(record));
    CheckStep();
    WriteLineEnd(news_text);
    CheckStep();
    // After the first article every scan starts on the CR of the separator
    // line that the previous scan stopped at.
    SeparatorScan(waiting_text, ScanMode::kCopy, &news_text, !first);
    CheckStep();
    first = false;
    done = RecordsAtEnd(waiting_index);
    CheckStep();
  } while (!done && room != 0);

  if (rest && verbose) {
    do {
      ReadRecord(waiting_index, &record);
      CheckStep();
      TellArticle(record, "Waiting.");
      done = RecordsAtEnd(waiting_index);
      CheckStep();
    } while (!done);
  }

  // The promoted articles are on disk before the waiting list lets go of
  // them.
  SyncText(news_text);
  CheckStep();
  CloseText(news_text);
  CheckStep();
  if (index_missing) {
    start.index_open = true;
    start.index_created = true;  // also by a create that fails after making the file
    CreateRecords(news_index, kNewspaperIndex, kRecordSize);
    CheckStep();
    for (int i = 0; i < held; ++i) {
      WriteRecord(news_index, &held_records[i]);
      CheckStep();
    }
  }
  SyncRecords(news_index);
  CheckStep();
  CloseRecords(news_index);
  CheckStep();
  SyncDirectory(kNewspaperIndex);
  CheckStep();

  CloseRecords(waiting_index);
  CheckStep();
  CloseText(waiting_text);
  CheckStep();
  if (rest) {
    // The index goes first: once it is replaced the promoted articles no
    // longer wait, and the newspaper keeps them. A run stopped between the
    // two renames leaves the new index beside the old text, which still
    // holds every waiting article's text; the other order would leave the
    // promoted articles listed as waiting and promote them a second time.
    ReplaceFile(kWaitingIndexTemporary, kWaitingIndex);
    CheckStep();
    start.cut_back = false;
    ReplaceFile(kWaitingTextTemporary, kWaitingText);
    CheckStep();
  } else {
    // The index goes first, for the same reason as above: a stopped run
    // leaves a stray text, never a waiting record of a promoted article.
    EraseFile(kWaitingIndex);
    CheckStep();
    start.cut_back = false;
    EraseFile(kWaitingText);
    CheckStep();
  }
  SyncDirectory(kWaitingIndex);
  CheckStep();
  ReleaseInterrupts(interrupts);
}
