// The intake's filing: the refused call signs, the duplicate test over both
// stores and earlier filings of the run, then the append (store_append.cpp).
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/server.h"
#include "server/store_append.h"

namespace {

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

// Every line of the deny list in the form in which it is compared. Sysops
// edit it on Linux: a lone LF ends a line as a CR does.
template <typename Each>
void ForEachDenyForm(Each each) {
  ForEachLine(
      kDenyListFile, 255, [&](const String& line) { each(DenyForm(line.view())); },
      LineEnds::kCROrLF);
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

StoreAppend newspaper_append;
StoreAppend waiting_append;
StoreAppend* const kAppends[] = {&newspaper_append, &waiting_append};

// ---------------------------------------------------------------------------
// The intake's filing state.

struct IntakeState {
  bool made_files = false;  // a store file was created: its name must reach the disk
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
    const DuplicateKey key = KeyOf(record);
    intake.keys.Insert(key.view(), KeySet::HashOf(key.view()));
  });
}

}  // namespace

// ---------------------------------------------------------------------------

void BeginIntakeFiling() {
  intake.made_files = false;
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
  if (TooLongToStore(body, body_length)) return FilingResult::kTooLong;
  // Within one intake the newspaper fills and then every article waits: the
  // newspaper's filings are committed and closed before the first one goes
  // to the waiting list, so that a stop keeps a beginning of the intake.
  if (to_waiting_list && newspaper_append.open) CloseAppend(newspaper_append);
  StoreAppend& app = to_waiting_list ? waiting_append : newspaper_append;
  if (!app.open) {
    OpenAppend(app, to_waiting_list ? kWaitingIndex : kNewspaperIndex,
               to_waiting_list ? kWaitingText : kNewspaperText);
    intake.made_files = intake.made_files || app.text_created || app.index_created;
  }
  AppendArticle(app, NewRecord(author, title, date), body, body_length);
  intake.keys.Insert(key.view(), hash);
  return FilingResult::kAccepted;
}

void EndIntakeFiling() {
  if (newspaper_append.open) CloseAppend(newspaper_append);
  if (waiting_append.open) CloseAppend(waiting_append);
  if (intake.made_files) SyncDirectory(kNewspaperIndex);
}

void FinishFilingsAtStop() {
  for (StoreAppend* app : kAppends) CutBackAtStop(*app);
}
