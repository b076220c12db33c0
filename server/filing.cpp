// The intake's filing: the refused call signs, the duplicate test over both
// stores and earlier filings of the run, then the append (store_append.cpp).
#include <cstddef>
#include <string>

#include "server/deny_list.h"
#include "server/run_keys.h"
#include "server/server.h"
#include "server/store_append.h"

namespace {

// ---------------------------------------------------------------------------
// The run's own articles (their keys' tables are run_keys.h).

// What the run knows of an article's key.
constexpr uint8_t kInNewspaper = 1;
constexpr uint8_t kInWaitingList = 2;
constexpr uint8_t kFiledThisRun = 4;
constexpr uint8_t kNoted = 8;  // by the first pass

ArticleRecord NewRecord(const ShortString<6>& author, const ShortString<80>& title,
                        const ShortString<6>& date) {
  ArticleRecord record;
  record.author = author;
  record.date = date;
  record.title = title;
  record.stamp = TodayStamp();
  return record;
}

// Opens an index file that exists, unless `index` has it open already:
// false when there is none. One open answers both questions when the index
// opens as it is; when it does not, the existence test and the open give
// their own answers.
bool OpenIndex(RecordFile& index, const ShortString<80>& index_name) {
  if (RecordsOpen(index)) return true;
  if (TryOpenRegularRecords(index, index_name, kRecordSize)) return true;
  if (!FileExists(index_name)) return false;
  OpenRecords(index, index_name, kRecordSize);
  return true;
}

// The records of an index file that exists, in blocks read in place; a
// partial last record (or a file of none) stops the run as a read of it
// does. `each` hears each block of whole records. The index is read
// through `index` from its first record; it is closed after, unless kept.
template <typename Each>
void ForEachStoredBlock(RecordFile& index, const ShortString<80>& index_name, bool keep,
                        Each each) {
  if (!OpenIndex(index, index_name)) return;
  SeekRecord(index, 0);
  const int64_t bytes = RecordFileBytes(index);
  for (;;) {
    const std::span<const unsigned char> held = HeldRecords(index);
    FatalIoCheck();
    if (held.empty()) break;
    each(held.data(), held.size() / kRecordSize);
    TakeRecords(index, uint32_t(held.size() / kRecordSize));
  }
  if (bytes == 0 || bytes % kRecordSize != 0) {
    static constinit ArticleRecord partial;
    ReadRecord(index, &partial);
  }
  if (keep)
    FlushRecords(index);  // the window read goes; nothing was written
  else
    CloseRecords(index);
}

// Whether the stored body would be longer than MaxSize KiB. An escaped
// body grows by at most one byte for every five and its line end, so only a
// body near the limit is measured: by the stored body's own code, reading
// it once more.
bool TooLongToStore(const BodyReader& body, int64_t body_length) {
  if (news_config.max_size_kib <= 0) return false;
  const int64_t limit = int64_t(news_config.max_size_kib) * 1024;
  if (body_length + body_length / 5 + 2 <= limit) return false;
  const int64_t stored = StoredBodyLength(body);
  body.rewind(body.context);
  return stored > limit;
}

constinit StoreAppend newspaper_append;
constinit StoreAppend waiting_append;
StoreAppend* const kAppends[] = {&newspaper_append, &waiting_append};

// ---------------------------------------------------------------------------
// The intake's filing state.

struct IntakeState {
  bool deny_loaded = false;
  bool newspaper_keys_loaded = false;
  bool waiting_keys_loaded = false;
  MarkedKeys articles;  // the keys of the run's articles
  DenyForms authors;     // the deny forms of their authors
  bool any_refused = false;  // the deny list refuses one of them
  KeySieve sieve;        // of the run's articles
  int64_t waiting = -1;  // articles in the waiting list; -1 until MaxWaiting asks
};
// Made by the first intake of the run (no other command pays for it) and
// never freed: the run ends soon after, and freeing the sets would only
// cost time.
IntakeState* intake = nullptr;

// Whether MaxWaiting articles wait already: the waiting list's records as
// the intake found them, and those it has added since.
bool WaitingListFull() {
  if (news_config.max_waiting <= 0) return false;
  if (intake->waiting < 0) {
    const int64_t size = FileSize(kWaitingIndex);
    intake->waiting = size < 0 ? 0 : size / kRecordSize;
  }
  return intake->waiting >= news_config.max_waiting;
}

// An article's key, hashed once.
struct HashedKey {
  DuplicateKey key;
  uint64_t hash;
};
HashedKey KeyOfArticle(const ShortString<6>& author, const ShortString<80>& title,
                       const ShortString<6>& date) {
  HashedKey hashed{KeyOf(author.view(), title.view(), date.view()), 0};
  hashed.hash = MarkedKeys::HashOf(hashed.key.view());
  return hashed;
}

// The deny list, read once: which of the run's authors it refuses. Opened
// here unless the caller has it open already.
constinit TextFile deny_list;
void LoadDenyList() {
  if (!TextOpen(deny_list)) OpenRead(deny_list, kDenyListFile, LineEnds::kCROrLF);
  intake->any_refused = intake->authors.ReadDenyList(deny_list);
  intake->deny_loaded = true;
}

// A stored record that passed the sieve: its whole key decides.
[[gnu::noinline]] void MarkIfRunArticle(const unsigned char* bytes, uint8_t mark) {
  ArticleRecord record;
  std::memcpy(&record, bytes, kRecordSize);
  const DuplicateKey key = KeyOf(record);
  if (uint8_t* marks = intake->articles.Find(key.view(), MarkedKeys::HashOf(key.view())))
    *marks |= mark;
}

// The index of a store that the run has not begun to append to is read
// through that append's own record file and left open there, so that the
// count of its records, the reading of its keys and the append that may
// follow take one open of it (OpenAppend takes it as it stands). Under the
// store's exclusive lock nothing but this run changes it meanwhile, and
// the run changes it only through that append. Once the append is open,
// a reading goes through a file of its own, as the append's window and
// place are its own.
StoreAppend& AppendOf(const ShortString<80>& index_name) {
  return index_name == ShortString<80>(kNewspaperIndex) ? newspaper_append : waiting_append;
}

// An index, read once: which of the run's articles it holds.
void LoadKeys(const ShortString<80>& index_name, uint8_t mark) {
  intake->sieve.Make();
  static constinit RecordFile own_reading;
  StoreAppend& app = AppendOf(index_name);
  ForEachStoredBlock(app.open ? own_reading : app.index, index_name, !app.open,
                     [mark](const unsigned char* records, size_t count) {
                       intake->sieve.Sift(records, count, MarkIfRunArticle, mark);
                     });
}

}  // namespace

// ---------------------------------------------------------------------------

void BeginIntakeFiling() {
  if (intake == nullptr) intake = new IntakeState;
  NextIntakeBatch();
}

void NextIntakeBatch() {
  for (StoreAppend* app : kAppends)
    if (app->open) CommitAppend(*app, false);
  intake->deny_loaded = false;
  intake->newspaper_keys_loaded = false;
  intake->waiting_keys_loaded = false;
  intake->articles.Clear();
  intake->authors.Clear();
  intake->any_refused = false;
  intake->sieve.Clear();
  intake->waiting = -1;
}

void ExpectIncomingArticles(size_t count) {
  intake->articles.Reserve(count);
  intake->authors.Reserve(count);
  intake->sieve.Reserve(count);
}

void NoteIncomingArticle(const ShortString<6>& author, const ShortString<80>& title,
                         const ShortString<6>& date) {
  const HashedKey hashed = KeyOfArticle(author, title, date);
  uint8_t& marks = intake->articles.Insert(hashed.key.view(), hashed.hash);
  if ((marks & kNoted) != 0) return;
  marks |= kNoted;
  intake->authors.Add(author.view());
  ArticleRecord record;
  record.author = author;
  record.date = date;
  record.title = title;
  intake->sieve.Add(record);
}

FilingResult FileIncomingArticle(bool to_waiting_list, const BodyReader& body,
                                 int64_t body_length, const ShortString<6>& author,
                                 const ShortString<80>& title, const ShortString<6>& date) {
  // An article that the first pass did not see is looked for in what has
  // been read already, which is read again for it.
  const HashedKey hashed = KeyOfArticle(author, title, date);
  uint8_t* found = intake->articles.Find(hashed.key.view(), hashed.hash);
  if (found == nullptr || (*found & kNoted) == 0) {
    NoteIncomingArticle(author, title, date);
    if (intake->deny_loaded) LoadDenyList();
    if (intake->newspaper_keys_loaded) LoadKeys(kNewspaperIndex, kInNewspaper);
    if (intake->waiting_keys_loaded) LoadKeys(kWaitingIndex, kInWaitingList);
    found = intake->articles.Find(hashed.key.view(), hashed.hash);
  }
  uint8_t& marks = *found;
  // The deny list (whose absence stops the run at the first article), then
  // the newspaper, then the waiting list, each read at its first use.
  if (!intake->deny_loaded) {
    // One open answers both questions when the list opens as it is; when it
    // does not, the existence test and the open give their own answers.
    if (!TryOpenRegularText(deny_list, kDenyListFile, LineEnds::kCROrLF) &&
        !FileExists(kDenyListFile)) {
      SayLine(std::string_view("\\FBB\\KORVUN\\CallSign.NOTError not found."));
      TellSysop(HostPathFor(kDenyListFile),
                "missing: no article is filed and NEWS.NEW waits until it exists (an empty "
                "file refuses nobody)",
                0);
      return FilingResult::kNoDenyList;
    }
    LoadDenyList();
  }
  if (intake->any_refused && intake->authors.Refused(author.view()))
    return FilingResult::kCallsignRefused;
  if (!intake->newspaper_keys_loaded) {
    LoadKeys(kNewspaperIndex, kInNewspaper);
    intake->newspaper_keys_loaded = true;
  }
  if ((marks & (kInNewspaper | kFiledThisRun)) != 0 ||
      (intake->waiting_keys_loaded && (marks & kInWaitingList) != 0))
    return FilingResult::kDuplicate;
  if (!intake->waiting_keys_loaded) {
    LoadKeys(kWaitingIndex, kInWaitingList);
    intake->waiting_keys_loaded = true;
    if ((marks & kInWaitingList) != 0) return FilingResult::kDuplicate;
  }
  if (TooLongToStore(body, body_length)) return FilingResult::kTooLong;
  if (to_waiting_list && WaitingListFull()) return FilingResult::kWaitingFull;
  StoreAppend& app = to_waiting_list ? waiting_append : newspaper_append;
  if (!app.open) {
    OpenAppend(app, to_waiting_list ? kWaitingIndex : kNewspaperIndex,
               to_waiting_list ? kWaitingText : kNewspaperText);
  }
  AppendArticle(app, NewRecord(author, title, date), body, body_length);
  marks |= kFiledThisRun;
  if (to_waiting_list && intake->waiting >= 0) ++intake->waiting;
  return FilingResult::kAccepted;
}

bool NewspaperTextExists() {
  StoreAppend& app = newspaper_append;
  // Opened as the append opens it, and kept for it: when it opens so, it
  // exists as FileExists would say; when it does not, FileExists answers.
  if (!app.open && (TextOpen(app.text) || TryOpenRegularForAppend(app.text, kNewspaperText)))
    return true;
  return FileExists(kNewspaperText);
}

uint8_t NewspaperRecords() {
  StoreAppend& app = newspaper_append;
  if (app.open) return CountRecords(kNewspaperIndex);
  if (!OpenIndex(app.index, kNewspaperIndex)) return 0;
  return uint8_t(RecordCount(app.index));  // 8 bits, as counted
}

// A store file the intake created needs no directory sync here: its name
// reaches the disk before the note's filed name and NEWS.NEW's erasure,
// made later in the same directory, and the intake's end syncs the
// directory before it is reported done.
void EndIntakeFiling() {
  if (newspaper_append.open) CloseAppend(newspaper_append);
  if (waiting_append.open) CloseAppend(waiting_append);
  // An index read for its keys, or a text opened to ask whether it exists,
  // and never appended to.
  for (StoreAppend* app : kAppends) {
    if (RecordsOpen(app->index)) CloseRecords(app->index);
    if (TextOpen(app->text)) CloseText(app->text);
  }
}

void FinishFilingsAtStop() {
  for (StoreAppend* app : kAppends) CutBackAtStop(*app);
}
