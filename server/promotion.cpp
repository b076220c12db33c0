// Promotion from the waiting list: the oldest waiting articles move into the
// newspaper, as many as there is room for, and the waiting list is rebuilt
// from what remains (or disappears when nothing does).
#include <signal.h>

#include "server/server.h"
#include "store/cut_back.h"
#include "store/journal.h"
#include "store/scan.h"

namespace {

constinit TextFile news_text;
constinit RecordFile news_index;
constinit TextFile waiting_text;
constinit RecordFile waiting_index;
constinit TextFile rest_source;  // a second reader of NEWS.TX2, for the rebuilt rest
// The promoted records while the newspaper has no index yet; room is 8
// bits, so a run promotes at most 256.
constinit ArticleRecord held_records[256];
constinit TextFile rest_text;
constinit RecordFile rest_index;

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
  int64_t index_bytes = 0;  // to the byte: a partial last record included
};
constinit NewspaperStart start;

// The journal (if written) stays: the next run makes the cut-back durable,
// or finishes the replacement of the waiting list that a stop cut short.
void CutNewspaperBack() {
  // The index first: at no moment does a record stand without its text.
  if (start.index_open)
    PutRecordsBack(news_index, kNewspaperIndex, FileStart{start.index_created, start.index_bytes});
  if (start.text_open)
    PutTextBack(news_text, kNewspaperText, FileStart{start.text_created, start.text_size});
  TrySyncDirectory(kNewspaperIndex);
  uint16_t error = TakeIoError();
  if (error != 0) TellSysopAbout(kStoreDirectory, "cannot sync the directory after a cut-back", error);
}

// However the run ends while the newspaper holds articles that the waiting
// list still lists, they are taken back out of the newspaper.
StopHook outer_hook = nullptr;
void PromotionStop() {
  if (start.cut_back) CutNewspaperBack();
  if (outer_hook != nullptr) outer_hook();
}

}  // namespace

void TellArticle(const ArticleRecord& record, std::string_view outcome, Where where) {
  String line("Article \"");
  line.Append(record.title.view());
  line.Append("\" of ");
  line.Append(record.author.view());
  line.Append(" (");
  line.Append(record.date.view());
  line.Append("): ");
  SayLine(line.view(), where);
  SayLine(outcome, where);
}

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

namespace {

// Refuses before anything is written: the rebuilt waiting list must be
// able to move into the store in one rename per file, and no file that the
// promotion changes may be read-only.
void CheckPromotionCanFinish() {
  CheckSameDevice(kWaitingIndexTemporary, kWaitingIndex);
  CheckNotReadOnly(kWaitingIndex);
  CheckNotReadOnly(kWaitingText);
  CheckNotReadOnly(kNewspaperIndex);
  CheckNotReadOnly(kNewspaperText);
}

// Opens the waiting list, then the newspaper for appending. Gives whether
// the newspaper has no index yet.
bool OpenPromotionFiles() {
  // The waiting list is opened first, so that a missing text stops the run
  // before the newspaper is touched.
  OpenRead(waiting_text, kWaitingText);
  // The first waiting article's separator line, with its line end.
  SkipLine(waiting_text);
  OpenRecords(waiting_index, kWaitingIndex, kRecordSize);

  // A newspaper file is created only when opening it finds no file: a
  // probe that failed for a moment must not cut an existing one to nothing.
  start.cut_back = true;
  TryAppendText(news_text, kNewspaperText);
  if (PendingIoError() == kFileNotFound) {
    TakeIoError();
    start.text_created = true;
    CreateText(news_text, kNewspaperText);
  }
  FatalIoCheck();
  start.text_open = true;
  // A trailing 26 that the append removed stays removed.
  start.text_size = TextWriteOffset(news_text);

  TryOpenRecords(news_index, kNewspaperIndex, kRecordSize);
  // A missing index is created once the promoted records are all at hand,
  // right before they are written: a run killed before then leaves no
  // index without a record, which would stop every later batch job.
  const bool index_missing = PendingIoError() == kFileNotFound;
  if (index_missing) TakeIoError();
  FatalIoCheck();
  if (!index_missing) {
    start.index_open = true;
    start.index_records = RecordCount(news_index);
    start.index_bytes = RecordFileBytes(news_index);
    SeekRecord(news_index, start.index_records);
  }
  return index_missing;
}

// Writes the articles that stay waiting, after the first `promoted`, to the
// new waiting-list files, complete and on disk, and notes their sizes.
void WriteRestOfWaitingList(int32_t promoted, ChangeNote& note) {
  OpenRead(rest_source, kWaitingText);
  // Past the promoted articles' bodies, as the promotion's scans pass them.
  PassArticles(rest_source, promoted);
  CreateTemporary(rest_index, kWaitingIndexTemporary, kRecordSize);
  CreateTemporary(rest_text, kWaitingTextTemporary);
  SeekRecord(waiting_index, promoted);
  ArticleRecord record;
  bool first_rest = true;
  do {
    ReadRecord(waiting_index, &record);
    WriteRecord(rest_index, &record);
    if (first_rest) {
      // The first remaining article's separator line is rebuilt from its
      // record; the copy below brings its line end.
      WriteText(rest_text, SeparatorLine(record));
      first_rest = false;
    }
  } while (!RecordsAtEnd(waiting_index));
  // The rest of the old text from the last promoted body's end, which is
  // the CR of the first remaining article's separator line.
  CopyTextRest(rest_source, rest_text);
  CloseText(rest_source);
  SyncRecords(rest_index);
  note.index_after = RecordFileBytes(rest_index);
  CloseRecords(rest_index);
  SyncText(rest_text);
  note.text_after = TextWriteOffset(rest_text);
  CloseText(rest_text);
  SeekRecord(waiting_index, 0);
}

// Moves the oldest waiting articles into the newspaper, as long as there is
// room; the records wait in held_records while the newspaper has no index.
// Gives how many are held.
int MovePromotedArticles(uint8_t room, bool index_missing, bool verbose) {
  ArticleRecord record;
  int held = 0;
  bool first = true;
  bool done = false;
  do {
    --room;
    ReadRecord(waiting_index, &record);
    if (verbose) TellArticle(record, "Actived.");
    record.stamp = TodayStamp();
    if (index_missing)
      held_records[held++] = record;
    else
      WriteRecord(news_index, &record);
    WriteText(news_text, SeparatorLine(record));
    WriteLineEnd(news_text);
    // After the first article every scan starts on the CR of the separator
    // line that the previous scan stopped at.
    SeparatorScan(waiting_text, ScanMode::kCopy, &news_text, !first);
    first = false;
    done = RecordsAtEnd(waiting_index);
  } while (!done && room != 0);
  return held;
}

// With Verbose, the articles that go on waiting.
void TellStillWaiting() {
  ArticleRecord record;
  do {
    ReadRecord(waiting_index, &record);
    TellArticle(record, "Waiting.");
  } while (!RecordsAtEnd(waiting_index));
}

// The promoted articles on disk, and their records with them, before the
// waiting list lets go of them.
void FinishNewspaper(bool index_missing, int held) {
  SyncText(news_text);
  CloseText(news_text);
  if (index_missing) {
    start.index_open = true;
    start.index_created = true;  // also by a create that fails after making the file
    CreateRecords(news_index, kNewspaperIndex, kRecordSize);
    for (int i = 0; i < held; ++i) WriteRecord(news_index, &held_records[i]);
  }
  SyncRecords(news_index);
  CloseRecords(news_index);
  // The names of newspaper files the promotion made need no sync of their
  // own: they reach the disk no later than the waiting list's new names in
  // the same directory, which come after them.
}

// The waiting list lets go of the promoted articles: its rebuilt files take
// the old ones' places, or the old ones go when nothing waits any more.
void ReplaceWaitingList(bool rest) {
  CloseRecords(waiting_index);
  CloseText(waiting_text);
  if (rest) {
    // The index goes first: once it is replaced the promoted articles no
    // longer wait, and the newspaper keeps them. A run stopped between the
    // two renames leaves the new index beside the old text, which still
    // holds every waiting article's text; the other order would leave the
    // promoted articles listed as waiting and promote them a second time.
    ReplaceFile(kWaitingIndexTemporary, kWaitingIndex);
    start.cut_back = false;
    ReplaceFile(kWaitingTextTemporary, kWaitingText);
  } else {
    // The index goes first, for the same reason as above: a stopped run
    // leaves a stray text, never a waiting record of a promoted article.
    EraseFile(kWaitingIndex);
    start.cut_back = false;
    EraseFile(kWaitingText);
  }
  // The new names on disk: only then is the promotion done.
  SyncDirectory(kWaitingIndex);
}

}  // namespace

void PromoteWaitingArticles() {
  const bool verbose = news_config.verbose;
  // The keyboard interrupt ends a run at its next console write; inside the
  // promotion that would fall between appending to the newspaper and
  // replacing the waiting list. It waits until the promotion is over.
  sigset_t interrupts = HoldInterrupts();
  start = NewspaperStart();
  outer_hook = SetStopHook(PromotionStop);

  CheckPromotionCanFinish();
  const bool index_missing = OpenPromotionFiles();
  // The room is counted on the open index (as CountRecords counts, modulo
  // 256), so that a probe that failed for a moment cannot overfill it.
  uint8_t room = uint8_t(news_config.num_of_news - uint8_t(start.index_records));

  // The articles that stay waiting are written to the new waiting-list
  // files before the first promoted one reaches the newspaper: from then
  // until the new index takes the old one's place the promoted articles
  // stand in both stores, and that window is kept to the newspaper's flush
  // and one rename.
  int32_t waiting_count = RecordCount(waiting_index);
  int32_t promoted = room == 0 ? 256 : room;  // the move stops when room reaches 0
  if (promoted > waiting_count) promoted = waiting_count;
  const bool rest = promoted < waiting_count;
  ChangeNote note;
  note.kind = ChangeKind::kPromotion;
  note.promoted = promoted;
  note.index_after = note.text_after = 0;
  if (rest) WriteRestOfWaitingList(promoted, note);

  // The journal and its name are on disk before the newspaper's appends can
  // be: a run stopped from here on is finished or undone by the next run.
  note.newspaper_index = index_missing ? -1 : start.index_bytes;
  note.newspaper_text = note.newspaper_text_end = start.text_created ? -1 : start.text_size;
  note.waiting_index = RecordFileBytes(waiting_index);
  note.waiting_text = note.waiting_text_end = FileSize(kWaitingText);
  WriteJournal(note);
  SyncDirectory(kJournalFile);

  const int held = MovePromotedArticles(room, index_missing, verbose);
  if (rest && verbose) TellStillWaiting();
  FinishNewspaper(index_missing, held);
  ReplaceWaitingList(rest);
  RemoveJournal();
  SetStopHook(outer_hook);
  outer_hook = nullptr;
  ReleaseInterrupts(interrupts);
}
