// The keys (author, title, date) that stand twice across both stores, found
// in bounded memory whatever the stores' length: the records are read in
// passes, each of which keeps the keys of one share of the hashes only (a
// table of hash bits and record numbers), so that a waiting list of
// millions of articles costs more passes, not more memory. A record whose
// hash bits meet a held one is compared by its whole key, read again.
#include <algorithm>
#include <cstring>

#include "tools/check_parts.h"

namespace check {

namespace {

// Keys held in one pass, and the table's slots (a power of two, half full
// at most): 2 MiB of table.
constexpr size_t kKeysPerPass = size_t(1) << 17;
constexpr size_t kSlots = kKeysPerPass * 2;
constexpr size_t kBlockRecords = 642;

struct StoreIndex {
  const StoreNames* names;
  int64_t records;  // the records the store's scan read
  TextFile* file;
};

uint64_t HashOfKey(const DuplicateKey& key) {
  uint64_t h = uint64_t(key.length) * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= key.length; i += 8) {
    uint64_t word;
    std::memcpy(&word, key.bytes + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, key.bytes + i, key.length - i);
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Record `number` (0-based) across both stores, the newspaper's first.
bool ReadNumbered(const StoreIndex (&stores)[2], int64_t number, ArticleRecord& record,
                  const StoreIndex** store, int64_t* in_store) {
  const int which = number < stores[0].records ? 0 : 1;
  const int64_t at = which == 0 ? number : number - stores[0].records;
  if (store != nullptr) *store = &stores[which];
  if (in_store != nullptr) *in_store = at;
  const int64_t got = TryReadTextAt(*stores[which].file, &record, kRecordSize, at * kRecordSize);
  if (TakeIoError() != 0 || got != int64_t(kRecordSize)) return false;
  KeepWithinRoom(record);
  return true;
}

void CloseIndexes(const StoreIndex (&stores)[2]) {
  for (const StoreIndex& store : stores)
    if (TextOpen(*store.file)) TryCloseText(*store.file);
  TakeIoError();
}

std::string Place(const StoreIndex& store, int64_t in_store) {
  return std::string(store.names->index_short) + " record " + std::to_string(in_store + 1);
}

// Repeats as listed: (record, its first).
using Repeats = std::vector<std::pair<int64_t, int64_t>>;

// Both indexes opened for reading; a store whose index cannot be read
// counts no records.
void OpenIndexes(StoreIndex (&stores)[2]) {
  for (StoreIndex& store : stores) {
    if (store.records <= 0) continue;
    TryOpenRead(*store.file, store.names->index);
    if (TakeIoError() != 0) store.records = 0;
  }
}

// The held record whose key is `key`, looked for from the key's slot on:
// its number, or -1 with `slot` at the free slot where the key goes.
int64_t FindHeld(const StoreIndex (&stores)[2], const std::vector<uint32_t>& bits,
                 const std::vector<uint32_t>& numbers, const DuplicateKey& key, uint32_t check,
                 size_t& slot) {
  int64_t first = -1;
  for (; numbers[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
    if (bits[slot] != check) continue;
    ArticleRecord held;
    const int64_t held_number = int64_t(numbers[slot]) - 1;
    if (ReadNumbered(stores, held_number, held, nullptr, nullptr) &&
        KeyOf(held).view() == key.view()) {
      first = held_number;
      break;
    }
  }
  return first;
}

// A repeat among the first kMaxListed in the order of the records.
void ListRepeat(Repeats& listed, int64_t number, int64_t first) {
  if (listed.size() == size_t(kMaxListed) && number > listed.back().first) return;
  listed.insert(std::upper_bound(listed.begin(), listed.end(), std::make_pair(number, first)),
                {number, first});
  if (listed.size() > size_t(kMaxListed)) listed.pop_back();
}

// One pass over both indexes: each record whose hash falls to this pass is
// held, or counted (and listed) as a repeat of the held one with its key.
// False when an index cannot be read.
bool RunPass(const StoreIndex (&stores)[2], uint64_t pass, uint64_t passes,
             std::vector<uint32_t>& bits, std::vector<uint32_t>& numbers, Repeats& listed,
             DuplicateKeys& found) {
  static unsigned char block[kBlockRecords * kRecordSize];
  std::fill(numbers.begin(), numbers.end(), 0);
  int64_t number = 0;
  for (const StoreIndex& store : stores) {
    for (int64_t from = 0; from < store.records; from += int64_t(kBlockRecords)) {
      const int64_t count = std::min<int64_t>(int64_t(kBlockRecords), store.records - from);
      const int64_t got =
          TryReadTextAt(*store.file, block, size_t(count) * kRecordSize, from * kRecordSize);
      if (TakeIoError() != 0 || got != count * int64_t(kRecordSize)) return false;
      for (int64_t i = 0; i < count; ++i, ++number) {
        ArticleRecord record;
        std::memcpy(&record, block + i * int64_t(kRecordSize), kRecordSize);
        KeepWithinRoom(record);
        const DuplicateKey key = KeyOf(record);
        const uint64_t hash = HashOfKey(key);
        if ((hash >> 32) % passes != pass) continue;
        const uint32_t check = uint32_t(hash >> 18);
        size_t slot = size_t(hash) & (kSlots - 1);
        const int64_t first = FindHeld(stores, bits, numbers, key, check, slot);
        if (first < 0) {
          bits[slot] = check;
          numbers[slot] = uint32_t(number + 1);
          continue;
        }
        ++found.count;
        ListRepeat(listed, number, first);
      }
    }
  }
  return true;
}

// The report's lines of the listed repeats.
void ListLines(const StoreIndex (&stores)[2], const Repeats& listed, DuplicateKeys& found) {
  for (const auto& [number, first] : listed) {
    ArticleRecord record;
    const StoreIndex* here_store = nullptr;
    const StoreIndex* first_store = nullptr;
    int64_t here_at = 0;
    int64_t first_at = 0;
    ArticleRecord ignored;
    if (!ReadNumbered(stores, number, record, &here_store, &here_at) ||
        !ReadNumbered(stores, first, ignored, &first_store, &first_at))
      continue;
    found.lines.push_back(Place(*here_store, here_at) + " repeats " + Place(*first_store, first_at) +
                          ": author " + Quoted(record.author) + ", title " +
                          Quoted(record.title) + ", date " + Quoted(record.date));
  }
}

}  // namespace

DuplicateKeys FindDuplicateKeys(int64_t newspaper_records, int64_t waiting_records) {
  DuplicateKeys found;
  static constinit TextFile newspaper;
  static constinit TextFile waiting;
  StoreIndex stores[2] = {{&kNewspaper, newspaper_records, &newspaper},
                          {&kWaitingList, waiting_records, &waiting}};
  OpenIndexes(stores);
  const int64_t total = stores[0].records + stores[1].records;
  const uint64_t passes = uint64_t((total + int64_t(kKeysPerPass) - 1) / int64_t(kKeysPerPass));
  // The first repeats in the order of the records: (record, its first).
  Repeats listed;
  std::vector<uint32_t> bits(passes > 0 ? kSlots : 0);
  std::vector<uint32_t> numbers(passes > 0 ? kSlots : 0);  // record number + 1; 0: free
  for (uint64_t pass = 0; pass < passes; ++pass) {
    if (!RunPass(stores, pass, passes, bits, numbers, listed, found)) {
      CloseIndexes(stores);
      return found;
    }
  }
  ListLines(stores, listed, found);
  CloseIndexes(stores);
  return found;
}

}  // namespace check
