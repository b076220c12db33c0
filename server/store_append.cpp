// Appending articles to a store, committed text first.
#include "server/store_append.h"

#include "store/cut_back.h"

void OpenAppend(StoreAppend& app, const ShortString<80>& index_name,
                const ShortString<80>& text_name) {
  app.index_name = index_name;
  app.text_name = text_name;
  app.index_created = false;
  app.index_open = false;
  app.index_written = false;
  app.eof_owed = false;
  app.staged_count = 0;
  app.records_committed = 0;
  app.index_committed = app.index_start = 0;
  // A store file is opened when its name exists and created only when it
  // does not: one that exists but cannot be opened is never cut to nothing
  // by a create; the open reports why it cannot be used.
  // A text that the run has open already (its existence was asked through
  // that open, and nothing has written it since) is appended to on it.
  const bool text_held = TextOpen(app.text);
  int64_t size = text_held ? SizeAtOpen(app.text) : FileSize(text_name);
  app.text_committed = app.text_done = app.text_start = size < 0 ? 0 : size;
  app.text_created = size < 0;
  app.open = true;
  // Both files stay open until the store is closed: a stop cuts them back
  // through their handles, whatever opens would do by then. An index that
  // the run has open already (its keys were read through it, and nothing
  // has written it since) is taken as it stands.
  const bool index_held = RecordsOpen(app.index);
  const int64_t index_size = index_held ? RecordFileBytes(app.index) : FileSize(index_name);
  if (index_size >= 0) {
    // Known before the open, so that a failing open cannot make a stop cut
    // the index to less than it holds.
    app.index_committed = app.index_start = index_size;
    if (index_held)
      FlushRecords(app.index);  // lets go of what was read; nothing is written
    else
      OpenRecords(app.index, index_name, kRecordSize);
    app.index_open = true;
    app.records_committed = RecordCount(app.index);
    app.index_committed = app.index_start = RecordFileBytes(app.index);
  } else {
    // A new index is created by the first commit, right before its records
    // go in: a run killed before then leaves no index without a record,
    // which would stop every later batch job with error 100.
    app.index_created = true;
  }
  // The append drops a trailing 26, which stays dropped.
  if (app.text_created)
    CreateText(app.text, text_name);
  else if (text_held)
    BeginAppend(app.text);
  else
    AppendText(app.text, text_name);
  app.text_open = true;
  app.text_committed = app.text_done = app.text_start = TextWriteOffset(app.text);
  app.writeback_at = app.text_committed;
}

// Writes the held records after the committed ones and hands them to the
// host in one piece.
void WriteStagedRecords(StoreAppend& app) {
  if (!app.index_open) {
    TryCreateRecords(app.index, app.index_name, kRecordSize);
    if (PendingIoError() != 0) return;
    app.index_open = true;
  }
  app.index_written = true;
  TrySeekRecord(app.index, app.records_committed);
  for (int i = 0; i < app.staged_count && PendingIoError() == 0; ++i)
    TryWriteRecord(app.index, &app.staged[i]);
  TryFlushRecords(app.index);
}

// The text first, then the records: the disk never holds a record without
// its text. The last commit also writes the 26 that an empty last body owes.
void CommitAppend(StoreAppend& app, bool last) {
  if (last && app.eof_owed) {
    WriteChar(app.text, kEndOfFile);
    FatalIoCheck();
    app.eof_owed = false;
    app.text_done = TextWriteOffset(app.text);
  }
  FlushText(app.text);
  if (TextWriteOffset(app.text) - app.writeback_at >= kWritebackBytes) {
    StartTextWriteback(app.text);
    app.writeback_at = TextWriteOffset(app.text);
  }
  if (app.staged_count > 0) WriteStagedRecords(app);
  FatalIoCheck();
  app.records_committed += app.staged_count;
  if (app.index_written) app.index_committed = int64_t(app.records_committed) * kRecordSize;
  app.staged_count = 0;
  app.text_committed = app.text_done;
}

void AppendArticle(StoreAppend& app, const ArticleRecord& record, const BodyReader& body,
                   int64_t body_length) {
  // The buffer holds whole filings, or one filing too big for it.
  int64_t held = TextWriteOffset(app.text) - app.text_committed;
  int64_t worst = 101 + body_length + body_length / 5 + 3;
  if ((held > 0 || app.staged_count > 0) &&
      (held + worst > int64_t(kTextBlock) || app.staged_count == kStagedRecords))
    CommitAppend(app, false);
  app.eof_owed = false;  // this article takes the place of an owed 26
  WriteText(app.text, SeparatorLine(record));
  WriteLineEnd(app.text);
  app.eof_owed = CopyStoredBody(app.text, body);
  app.text_done = TextWriteOffset(app.text);
  app.staged[app.staged_count++] = record;
}

void CloseAppend(StoreAppend& app) {
  CommitAppend(app, true);
  // On disk, text first, before the intake may let go of NEWS.NEW.
  SyncText(app.text);
  if (app.index_open) SyncRecords(app.index);
  app.open = false;
  if (app.index_open) {
    app.index_open = false;
    CloseRecords(app.index);
  }
  app.text_open = false;
  CloseText(app.text);
}

void CutBackAtStop(StoreAppend& app) {
  if (!app.open) return;
  app.open = false;
  app.text_open = false;
  app.index_open = false;
  PutTextBack(app.text, app.text_name, FileStart{app.text_created, app.text_start});
  PutRecordsBack(app.index, app.index_name, FileStart{app.index_created, app.index_start});
}
