// The intake's filing: the refused call signs, the duplicate test over both
// stores and earlier filings of the run, then the append (store_append.cpp).
#include <cstddef>
#include <memory>
#include <string>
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
// The run's own articles.

// Keys held one after another, found through an open-addressing table of
// their hashes, each with marks of what the run has learnt about it.
class MarkedKeys {
 public:
  void Clear() {
    slots_.assign(1024, Slot{});
    chunks_.clear();
    used_ = kChunk;
    count_ = 0;
  }
  // Eight bytes at a time: the keys are short, and a table of the run's
  // keys needs no more.
  static uint64_t HashOf(std::string_view key) {
    uint64_t h = uint64_t(key.size()) * 0x9E3779B97F4A7C15ull;
    size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      uint64_t word;
      std::memcpy(&word, key.data() + i, 8);
      h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
  }
  // The marks of a key held, or null.
  uint8_t* Find(std::string_view key, uint64_t hash) {
    const uint16_t check = CheckOf(hash);
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.length == 0) return nullptr;
      if (slot.check == check && KeyAt(slot) == key)
        return &slot.marks;
    }
  }
  // Room for `count` keys without a rehash.
  void Reserve(size_t count) {
    size_t slot_count = slots_.size();
    while (count * 2 > slot_count) slot_count *= 2;
    if (slot_count != slots_.size()) Rehash(slot_count);
  }
  // Holds the key (1 to 255 bytes long), if it is not held yet.
  uint8_t& Insert(std::string_view key, uint64_t hash) {
    if (uint8_t* marks = Find(key, hash)) return *marks;
    if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
    Slot slot{Hold(key), CheckOf(hash), uint8_t(key.size()), 0};
    ++count_;
    return Place(slot, hash).marks;
  }

 private:
  // Eight bytes, so that the table of a long run stays in the processor's
  // cache and takes few fresh pages: where the key's bytes are, its length
  // (0: empty), the marks, and bits of its hash that most other keys lack.
  struct Slot {
    uint32_t offset = 0;
    uint16_t check = 0;
    uint8_t length = 0;
    uint8_t marks = 0;
  };
  static uint16_t CheckOf(uint64_t hash) { return uint16_t(hash >> 48); }
  Slot& Place(const Slot& slot, uint64_t hash) {
    size_t i = hash & (slots_.size() - 1);
    while (slots_[i].length != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
    return slots_[i];
  }
  // The place of a key in a bigger table comes from its hash again.
  void Rehash(size_t slot_count) {
    std::vector<Slot> old(slot_count);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.length != 0)
        Place(slot, HashOf(KeyAt(slot)));
  }
  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  // The keys' bytes, in blocks that never move: a growing string would copy
  // them all into fresh memory again and again. A slot's offset names the
  // block (high bits) and the place in it.
  static constexpr size_t kChunkBits = 16;
  static constexpr size_t kChunk = size_t(1) << kChunkBits;
  uint32_t Hold(std::string_view key) {
    if (used_ + key.size() > kChunk) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      used_ = 0;
    }
    std::memcpy(chunks_.back().get() + used_, key.data(), key.size());
    const uint32_t offset = uint32_t((chunks_.size() - 1) << kChunkBits | used_);
    used_ += key.size();
    return offset;
  }
  std::string_view KeyAt(const Slot& slot) const {
    return std::string_view(chunks_[slot.offset >> kChunkBits].get() + (slot.offset & (kChunk - 1)),
                            slot.length);
  }
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = kChunk;
  size_t count_ = 0;
};

// What the run knows of an article's key.
constexpr uint8_t kInNewspaper = 1;
constexpr uint8_t kInWaitingList = 2;
constexpr uint8_t kFiledThisRun = 4;
constexpr uint8_t kNoted = 8;  // by the first pass
// Of an author's deny form.
constexpr uint8_t kRefused = 1;

// A deny form as a key: its length in front, so that the empty form (of an
// empty author) is a key too.
std::string_view FormKey(const ShortString<6>& form, char (&room)[7]) {
  room[0] = char(form.size());
  std::memcpy(room + 1, form.chars, size_t(form.size()));
  return std::string_view(room, size_t(form.size()) + 1);
}

// A quick sieve over the stored records: a bit per hash of a key's first
// bytes (author, date, the title's first seven characters and the lengths),
// taken from a record in place. A record whose bit is clear is none of the
// run's articles; the few others are compared by their whole keys.
class KeySieve {
 public:
  void Clear() {
    hashes_.clear();
    bits_.clear();
    mask_ = 0;
  }
  // The run's articles are added before the first record is looked at; the
  // sieve is then made, at about 256 bits an article, so that one stored
  // record in 250 or so passes it (each that passes costs a whole key and
  // a look in the table), and at most 256 KiB, so that it stays in the
  // processor's cache.
  void Add(const ArticleRecord& record) {
    const uint64_t hash = HashOf(Bytes(record));
    if (mask_ == 0)
      hashes_.push_back(hash);
    else
      Set(hash);
  }
  void Reserve(size_t count) {
    if (mask_ == 0) hashes_.reserve(count);
  }
  void Make() {
    if (mask_ != 0) return;
    size_t bits = size_t(1) << 15;
    while (bits < hashes_.size() * 256 && bits < (size_t(1) << 21)) bits <<= 1;
    bits_.assign(bits >> 6, 0);
    shift_ = 64 - __builtin_ctzll(bits);
    mask_ = bits - 1;
    for (uint64_t hash : hashes_) Set(hash);
    hashes_.clear();
    hashes_.shrink_to_fit();
  }
  // The records among `count` that lie one after another at `records`
  // that may be among the run's articles.
  // `each` is called seldom, and not inlined: the loop keeps its few
  // values in registers.
  void Sift(const unsigned char* records, size_t count,
            void (*each)(const unsigned char* record, uint8_t mark), uint8_t mark) const {
    const uint64_t* const bits = bits_.data();
    const int shift = shift_;
    for (size_t i = 0; i < count; ++i) {
      const unsigned char* record = records + i * kRecordSize;
      const uint64_t bit = HashOf(record) >> shift;
      if ((bits[bit >> 6] >> (bit & 63)) & 1) each(record, mark);
    }
  }

 private:
  static const unsigned char* Bytes(const ArticleRecord& record) {
    return reinterpret_cast<const unsigned char*>(&record);
  }
  // The field at `at` with its length byte, as a word of its first bytes
  // up to seven characters; the bytes beyond the length do not count.
  // A length byte that claims more than the field's room counts as the
  // room, as the field's characters do.
  template <unsigned kFieldRoom>
  static uint64_t Field(const unsigned char* record, size_t at) {
    // The length byte and the first 0 to 7 characters.
    static constexpr uint64_t kKeep[8] = {0xFF,           0xFFFF,           0xFFFFFF,
                                          0xFFFFFFFF,     0xFFFFFFFFFF,     0xFFFFFFFFFFFF,
                                          0xFFFFFFFFFFFFFF, ~uint64_t(0)};
    uint64_t word;
    std::memcpy(&word, record + at, 8);
    const unsigned claimed = record[at];
    const unsigned length = claimed < kFieldRoom ? claimed : kFieldRoom;
    const unsigned kept = kFieldRoom < 7 ? length : (claimed < 7 ? claimed : 7);
    return ((word & ~uint64_t(0xFF)) | length) & kKeep[kept];
  }
  static uint64_t HashOf(const unsigned char* record) {
    const uint64_t author = Field<6>(record, offsetof(ArticleRecord, author));
    const uint64_t date = Field<6>(record, offsetof(ArticleRecord, date));
    const uint64_t title = Field<80>(record, offsetof(ArticleRecord, title));
    // One multiplication: the sieve takes the high bits of the product.
    const uint64_t mixed = author ^ (date << 23 | date >> 41) ^ (title << 46 | title >> 18);
    return mixed * 0x9E3779B97F4A7C15ull;
  }
  void Set(uint64_t hash) {
    const uint64_t bit = hash >> shift_;
    bits_[bit >> 6] |= uint64_t(1) << (bit & 63);
  }
  std::vector<uint64_t> hashes_;  // until the sieve is made
  std::vector<uint64_t> bits_;
  uint64_t mask_ = 0;  // 0 until the sieve is made
  int shift_ = 64;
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

// Every line of the deny list in the form in which it is compared.
template <typename Each>
void ForEachDenyForm(Each each) {
  ForEachLine(
      kDenyListFile, 255, [&](const String& line) { each(DenyForm(line.view())); },
      LineEnds::kCROrLF);
}

// The records of an index file that exists, in blocks read in place; a
// partial last record (or a file of none) stops the run as a read of it
// does. `each` hears each block of whole records.
template <typename Each>
void ForEachStoredBlock(const ShortString<80>& index_name, Each each) {
  if (!FileExists(index_name)) return;
  static constinit RecordFile index;
  OpenRecords(index, index_name, kRecordSize);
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
  bool made_files = false;  // a store file was created: its name must reach the disk
  bool deny_loaded = false;
  bool newspaper_keys_loaded = false;
  bool waiting_keys_loaded = false;
  MarkedKeys articles;  // the keys of the run's articles
  MarkedKeys authors;   // the deny forms of their authors
  bool any_refused = false;  // the deny list refuses one of them
  KeySieve sieve;        // of the run's articles
};
// Made by the first intake of the run (no other command pays for it) and
// never freed: the run ends soon after, and freeing the sets would only
// cost time.
IntakeState* intake = nullptr;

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

uint8_t& AuthorMarks(const ShortString<6>& author) {
  char room[7];
  const std::string_view form = FormKey(DenyForm(author.view()), room);
  return intake->authors.Insert(form, MarkedKeys::HashOf(form));
}

// The deny list, read once: which of the run's authors it refuses.
void LoadDenyList() {
  ForEachDenyForm([](const ShortString<6>& form) {
    char room[7];
    const std::string_view key = FormKey(form, room);
    if (uint8_t* marks = intake->authors.Find(key, MarkedKeys::HashOf(key))) {
      *marks |= kRefused;
      intake->any_refused = true;
    }
  });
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

// An index, read once: which of the run's articles it holds.
void LoadKeys(const ShortString<80>& index_name, uint8_t mark) {
  intake->sieve.Make();
  ForEachStoredBlock(index_name, [mark](const unsigned char* records, size_t count) {
    intake->sieve.Sift(records, count, MarkIfRunArticle, mark);
  });
}

}  // namespace

// ---------------------------------------------------------------------------

void BeginIntakeFiling() {
  if (intake == nullptr) intake = new IntakeState;
  intake->made_files = false;
  intake->deny_loaded = false;
  intake->newspaper_keys_loaded = false;
  intake->waiting_keys_loaded = false;
  intake->articles.Clear();
  intake->authors.Clear();
  intake->any_refused = false;
  intake->sieve.Clear();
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
  AuthorMarks(author);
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
    if (!FileExists(kDenyListFile)) {
      SayLine(std::string_view("\\FBB\\KORVUN\\CallSign.NOTError not found."));
      return FilingResult::kNoDenyList;
    }
    LoadDenyList();
  }
  if (intake->any_refused && (AuthorMarks(author) & kRefused) != 0)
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
  // Within one intake the newspaper fills and then every article waits: the
  // newspaper's filings are committed and closed before the first one goes
  // to the waiting list, so that a stop keeps a beginning of the intake.
  if (to_waiting_list && newspaper_append.open) CloseAppend(newspaper_append);
  StoreAppend& app = to_waiting_list ? waiting_append : newspaper_append;
  if (!app.open) {
    OpenAppend(app, to_waiting_list ? kWaitingIndex : kNewspaperIndex,
               to_waiting_list ? kWaitingText : kNewspaperText);
    intake->made_files = intake->made_files || app.text_created || app.index_created;
  }
  AppendArticle(app, NewRecord(author, title, date), body, body_length);
  marks |= kFiledThisRun;
  return FilingResult::kAccepted;
}

void EndIntakeFiling() {
  if (newspaper_append.open) CloseAppend(newspaper_append);
  if (waiting_append.open) CloseAppend(waiting_append);
  if (intake->made_files) SyncDirectory(kNewspaperIndex);
}

void FinishFilingsAtStop() {
  for (StoreAppend* app : kAppends) CutBackAtStop(*app);
}
