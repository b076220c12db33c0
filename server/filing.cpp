// Filing one article into a store: the refused call signs, the duplicate
// test over both stores, and the append of the record and the text.
//
// Appending goes through a StoreAppend: the text through the text file's
// buffer, the records held back until a commit writes them, text first, so
// that the disk never holds a record without its text. A stop cuts both
// files back to the last commit (FinishFilingsAtStop), so a failed filing
// leaves them as they were before it.
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/server.h"
#include "store/scan.h"

namespace {

constexpr std::string_view kMark = kSeparatorMark;

// ---------------------------------------------------------------------------
// Refused call signs.

// The form in which a deny-list line and an author are compared: the first
// six characters, upper-cased, without trailing blanks. So the line N9BAD
// refuses the author "N9BAD " that the intake makes of a five-character call
// sign, and ABCDEF-7 still refuses ABCDEF.
ShortString<6> DenyForm(std::string_view text) {
  char form[6];
  size_t n = text.size() < 6 ? text.size() : 6;
  for (size_t i = 0; i < n; ++i) form[i] = char(UpperChar(static_cast<unsigned char>(text[i])));
  while (n > 0 && form[n - 1] == ' ') --n;
  return ShortString<6>(std::string_view(form, n));
}


// ---------------------------------------------------------------------------
// Records and keys.

// The duplicate keys of both stores: their bytes one after another, found
// through an open-addressing table of their hashes.
class KeySet {
 public:
  void Clear() {
    slots_.assign(1024, Slot{});
    bytes_.clear();
    count_ = 0;
  }
  static uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>()(key); }
  bool Contains(std::string_view key, uint64_t hash) const {
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.length == 0) return false;
      if (slot.hash == hash && std::string_view(bytes_.data() + slot.offset, slot.length) == key)
        return true;
    }
  }
  void Insert(std::string_view key, uint64_t hash) {
    if (Contains(key, hash)) return;
    if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
    Slot slot{hash, uint32_t(bytes_.size()), uint32_t(key.size())};
    bytes_.append(key);
    Place(slot);
    ++count_;
  }
  // Room for `more` keys beyond those held: a store's keys are loaded with
  // one rehash at most.
  void Reserve(size_t more) {
    size_t want = slots_.size();
    while ((count_ + more) * 2 > want) want *= 2;
    if (want != slots_.size()) Rehash(want);
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t offset = 0;
    uint32_t length = 0;  // 0: empty (a key holds at least its three lengths)
  };
  void Place(const Slot& slot) {
    size_t i = slot.hash & (slots_.size() - 1);
    while (slots_[i].length != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
  void Rehash(size_t slot_count) {
    std::vector<Slot> old(slot_count);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.length != 0) Place(slot);
  }
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  std::string bytes_;
  size_t count_ = 0;
};

ArticleRecord NewRecord(const ShortString<6>& author, const ShortString<80>& title,
                        const ShortString<6>& date) {
  ArticleRecord record;
  record.author = author;
  record.date = date;
  record.title = title;
  record.stamp = TodayStamp();
  return record;
}

// ---------------------------------------------------------------------------
// The stored body.

// Copies a body into a store's text file. A separator mark in it gets one
// dash more in front of each place where the separator scan would take it
// for the next article ("-[@] " is stored as "--[@] ", "---[@] " as
// "----[@] "), and a body that does not end in a line end gets CR LF, so
// that the next separator line always begins a line. The readable text ends
// at a byte 26. Gives true when the body is empty.
bool CopyStoredBody(TextFile& out, const BodyReader& body) {
  int matched = 0;  // characters of the mark read and held back
  unsigned char last = 0;
  unsigned char before_last = 0;
  bool empty = true;
  bool ended = false;
  while (!ended) {
    const unsigned char* bytes = nullptr;
    uint32_t count = body.next(body.context, &bytes);
    FatalIoCheck();
    if (count == 0) break;
    if (const void* eof = std::memchr(bytes, kEndOfFile, count)) {
      count = uint32_t(static_cast<const unsigned char*>(eof) - bytes);
      ended = true;
      if (count == 0) break;
    }
    empty = false;
    before_last = count >= 2 ? bytes[count - 2] : last;
    last = bytes[count - 1];
    uint32_t i = 0;
    while (i < count) {
      if (matched == 0) {
        // The bytes up to the next whole mark, or up to a possible one that
        // the block cannot decide, go out in one piece: broken marks pass
        // with their breaking bytes, which start nothing.
        const unsigned char* at = PassWithoutMark(bytes + i, bytes + count);
        uint32_t upto = uint32_t(at - bytes);
        if (upto > i) {
          WriteText(out, std::string_view(reinterpret_cast<const char*>(bytes + i), upto - i));
          i = upto;
        }
        if (count - i >= 5 && std::memcmp(bytes + i, kMark.data(), 5) == 0) {
          WriteText(out, "--[@] ");
          i += 5;
          continue;
        }
        if (i >= count) break;
        const void* dash = std::memchr(bytes + i, '-', count - i);
        uint32_t run = dash != nullptr ? uint32_t(static_cast<const unsigned char*>(dash) - bytes) - i
                                       : count - i;
        WriteText(out, std::string_view(reinterpret_cast<const char*>(bytes + i), run));
        i += run;
        if (dash != nullptr) {
          matched = 1;
          ++i;
        }
        continue;
      }
      unsigned char c = bytes[i++];
      if (c == static_cast<unsigned char>(kMark[size_t(matched)])) {
        if (++matched == 5) {
          WriteText(out, "--[@] ");
          matched = 0;
        }
      } else {
        // The byte that breaks the mark goes with it and starts nothing.
        WriteText(out, kMark.substr(0, size_t(matched)));
        WriteChar(out, c);
        matched = 0;
      }
    }
    FatalIoCheck();
  }
  if (matched > 0) WriteText(out, kMark.substr(0, size_t(matched)));
  if (!empty && last != kCR && !(last == kLF && before_last == kCR)) WriteLineEnd(out);
  return empty;
}

// ---------------------------------------------------------------------------
// Appending to a store.
//
// A commit writes the text that the buffer holds, then the held records in
// one piece; only then are the filings since the commit before on disk.
// A stop cuts the store back to its last commit: the records written by a
// commit that failed part way, the text of the filings after it, and a store
// file that this run created and that comes to hold nothing. The messages of
// those filings are still in NEWS.NEW, which a stopped intake leaves.

inline constexpr int kStagedRecords = 600;  // fewer than a record window holds

struct StoreAppend {
  ShortString<80> index_name;
  ShortString<80> text_name;
  bool open = false;
  bool text_created = false;   // this run created the text file
  bool index_created = false;  // this run created the index file
  bool index_open = false;
  bool text_open = false;
  bool index_written = false;  // records have been handed to the index file
  bool eof_owed = false;       // the last body was empty: the 26 that ends it is owed
  int64_t text_committed = 0;  // text size at the last commit
  int32_t records_committed = 0;
  int64_t text_done = 0;       // end of the last whole filing, on disk or held
  int staged_count = 0;        // records of the filings since the last commit
  ArticleRecord staged[kStagedRecords];
  TextFile text;
  RecordFile index;
};

StoreAppend newspaper_append;
StoreAppend waiting_append;
StoreAppend* const kAppends[] = {&newspaper_append, &waiting_append};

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
  // A store file is opened when its name exists and created only when it
  // does not: one that exists but cannot be opened is never cut to nothing
  // by a create; the open reports why it cannot be used.
  int64_t size = FileSize(text_name);
  app.text_committed = app.text_done = size < 0 ? 0 : size;
  app.text_created = size < 0;
  app.open = true;
  // Both files stay open until the store is closed: a stop cuts them back
  // through their handles, whatever opens would do by then.
  if (FileSize(index_name) >= 0) {
    OpenRecords(app.index, index_name, kRecordSize);
    app.index_open = true;
    app.records_committed = RecordCount(app.index);
  } else {
    // A new index is created by the first commit, right before its records
    // go in: a run killed before then leaves no index without a record,
    // which would stop every later batch job with error 100.
    app.index_created = true;
  }
  if (app.text_created)
    CreateText(app.text, text_name);
  else
    AppendText(app.text, text_name);  // drops a trailing 26, which stays dropped
  app.text_open = true;
  app.text_committed = app.text_done = TextWriteOffset(app.text);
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
  if (app.staged_count > 0) WriteStagedRecords(app);
  FatalIoCheck();
  app.records_committed += app.staged_count;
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
  WriteText(app.text, kMark);
  WriteText(app.text, record.author);
  WriteChar(app.text, ' ');
  WriteText(app.text, record.date);
  WriteChar(app.text, ' ');
  WriteText(app.text, record.title);
  WriteLineEnd(app.text);
  app.eof_owed = CopyStoredBody(app.text, body);
  app.text_done = TextWriteOffset(app.text);
  app.staged[app.staged_count++] = record;
}

void CloseAppend(StoreAppend& app) {
  CommitAppend(app, true);
  app.open = false;
  if (app.index_open) {
    app.index_open = false;
    CloseRecords(app.index);
  }
  app.text_open = false;
  CloseText(app.text);
}

void EraseIfThere(const ShortString<80>& name) {
  if (FileSize(name) >= 0) TryEraseFile(name);
  TakeIoError();
}

void CutBackAtStop(StoreAppend& app) {
  if (!app.open) return;
  app.open = false;
  TakeIoError();
  if (app.text_open) {
    app.text_open = false;
    TryCutText(app.text, app.text_committed);  // what the buffer holds is not written
    TakeIoError();
    TryCloseText(app.text);
  }
  if (app.index_open) {
    app.index_open = false;
    if (app.index_written) TryCutRecords(app.index, int64_t(app.records_committed) * kRecordSize);
    TakeIoError();
    TryCloseRecords(app.index);
  }
  TakeIoError();
  if (app.text_created && app.text_committed == 0) EraseIfThere(app.text_name);
  if (app.index_created && app.records_committed == 0) EraseIfThere(app.index_name);
}

// Every line of the deny list in the form in which it is compared.
template <typename Each>
void ForEachDenyForm(Each each) {
  ForEachLine(kDenyListFile, 255, [&](const String& line) { each(DenyForm(line.view())); });
}

// Every record of an index file, when the file exists; `counted` hears how
// many there are before the first.
template <typename Counted, typename Each>
void ForEachRecord(const ShortString<80>& index_name, Counted counted, Each each) {
  if (!FileExists(index_name)) return;
  static RecordFile index;
  static ArticleRecord record;
  OpenRecords(index, index_name, kRecordSize);
  counted(RecordCount(index));
  do {
    ReadRecord(index, &record);
    each(record);
  } while (!RecordsAtEnd(index));
  CloseRecords(index);
}

// ---------------------------------------------------------------------------
// The intake's filing state.

struct IntakeState {
  bool deny_loaded = false;
  bool newspaper_keys_loaded = false;
  bool waiting_keys_loaded = false;
  std::unordered_set<std::string> deny;
  KeySet keys;
};
// Never freed: the run ends soon after, and freeing the sets would only
// cost time.
IntakeState& intake = *new IntakeState;

void LoadDenyList() {
  ForEachDenyForm([](const ShortString<6>& form) { intake.deny.insert(std::string(form.view())); });
  intake.deny_loaded = true;
}

void LoadKeys(const ShortString<80>& index_name) {
  // Sized for the store's keys first: the table grows once at most.
  auto reserve = [](int32_t count) { intake.keys.Reserve(size_t(count)); };
  ForEachRecord(index_name, reserve, [](const ArticleRecord& record) {
    const DuplicateKey key = KeyOf(record.author.view(), record.title.view(), record.date.view());
    intake.keys.Insert(key.view(), KeySet::HashOf(key.view()));
  });
}

}  // namespace

// ---------------------------------------------------------------------------

void BeginIntakeFiling() {
  intake.deny_loaded = false;
  intake.newspaper_keys_loaded = false;
  intake.waiting_keys_loaded = false;
  intake.deny.clear();
  intake.keys.Clear();
}

FilingResult FileIncomingArticle(bool to_waiting_list, const BodyReader& body,
                                 int64_t body_length, const ShortString<6>& author,
                                 const ShortString<80>& title, const ShortString<6>& date) {
  // The deny list (whose absence stops the run at the first article), then
  // the newspaper, then the waiting list, each read at its first use.
  if (!intake.deny_loaded) {
    if (!FileExists(kDenyListFile)) {
      SayLine(std::string_view("\\FBB\\KORVUN\\CallSign.NOTError not found."));
      return FilingResult::kNoDenyList;
    }
    LoadDenyList();
  }
  if (intake.deny.count(std::string(DenyForm(author.view()).view())) != 0)
    return FilingResult::kCallsignRefused;
  const DuplicateKey key = KeyOf(author.view(), title.view(), date.view());
  const uint64_t hash = KeySet::HashOf(key.view());
  if (!intake.newspaper_keys_loaded) {
    LoadKeys(kNewspaperIndex);
    intake.newspaper_keys_loaded = true;
  }
  if (intake.keys.Contains(key.view(), hash)) return FilingResult::kDuplicate;
  if (!intake.waiting_keys_loaded) {
    LoadKeys(kWaitingIndex);
    intake.waiting_keys_loaded = true;
    if (intake.keys.Contains(key.view(), hash)) return FilingResult::kDuplicate;
  }
  // Within one intake the newspaper fills and then every article waits: the
  // newspaper's filings are committed and closed before the first one goes
  // to the waiting list, so that a stop keeps a beginning of the intake.
  if (to_waiting_list && newspaper_append.open) CloseAppend(newspaper_append);
  StoreAppend& app = to_waiting_list ? waiting_append : newspaper_append;
  if (!app.open)
    OpenAppend(app, to_waiting_list ? kWaitingIndex : kNewspaperIndex,
               to_waiting_list ? kWaitingText : kNewspaperText);
  AppendArticle(app, NewRecord(author, title, date), body, body_length);
  intake.keys.Insert(key.view(), hash);
  return FilingResult::kAccepted;
}

void EndIntakeFiling() {
  if (newspaper_append.open) CloseAppend(newspaper_append);
  if (waiting_append.open) CloseAppend(waiting_append);
}

void FinishFilingsAtStop() {
  for (StoreAppend* app : kAppends) CutBackAtStop(*app);
}
