// The intake's tables of its own articles (run_keys.h).
#include "server/run_keys.h"

#include <cstring>

void MarkedKeys::Clear() {
  slots_.assign(1024, Slot{});
  chunks_.clear();
  used_ = kChunk;
  count_ = 0;
}

// Eight bytes at a time: the keys are short, and a table of the run's keys
// needs no more.
uint64_t MarkedKeys::HashOf(std::string_view key) {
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

uint8_t* MarkedKeys::Find(std::string_view key, uint64_t hash) {
  const uint16_t check = CheckOf(hash);
  for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[i];
    if (slot.length == 0) return nullptr;
    if (slot.check == check && KeyAt(slot) == key) return &slot.marks;
  }
}

void MarkedKeys::Reserve(size_t count) {
  size_t slot_count = slots_.size();
  while (count * 2 > slot_count) slot_count *= 2;
  if (slot_count != slots_.size()) Rehash(slot_count);
}

uint8_t& MarkedKeys::Insert(std::string_view key, uint64_t hash) {
  if (uint8_t* marks = Find(key, hash)) return *marks;
  if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  Slot slot{Hold(key), CheckOf(hash), uint8_t(key.size()), 0};
  ++count_;
  return Place(slot, hash).marks;
}

MarkedKeys::Slot& MarkedKeys::Place(const Slot& slot, uint64_t hash) {
  size_t i = hash & (slots_.size() - 1);
  while (slots_[i].length != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = slot;
  return slots_[i];
}

// The place of a key in a bigger table comes from its hash again.
void MarkedKeys::Rehash(size_t slot_count) {
  std::vector<Slot> old(slot_count);
  old.swap(slots_);
  for (const Slot& slot : old)
    if (slot.length != 0) Place(slot, HashOf(KeyAt(slot)));
}

uint32_t MarkedKeys::Hold(std::string_view key) {
  if (used_ + key.size() > kChunk) {
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    used_ = 0;
  }
  std::memcpy(chunks_.back().get() + used_, key.data(), key.size());
  const uint32_t offset = uint32_t((chunks_.size() - 1) << kChunkBits | used_);
  used_ += key.size();
  return offset;
}

std::string_view MarkedKeys::KeyAt(const Slot& slot) const {
  return std::string_view(chunks_[slot.offset >> kChunkBits].get() + (slot.offset & (kChunk - 1)),
                          slot.length);
}

namespace {

// The field at `at` with its length byte, as a word of its first bytes up
// to seven characters; the bytes beyond the length do not count. A length
// byte that claims more than the field's room counts as the room, as the
// field's characters do.
template <unsigned kFieldRoom>
uint64_t Field(const unsigned char* record, size_t at) {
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

}  // namespace

void KeySieve::Clear() {
  hashes_.clear();
  bits_.clear();
  made_ = false;
}

void KeySieve::Add(const ArticleRecord& record) {
  const uint64_t hash = HashOf(reinterpret_cast<const unsigned char*>(&record));
  if (made_)
    Set(hash);
  else
    hashes_.push_back(hash);
}

void KeySieve::Reserve(size_t count) {
  if (!made_) hashes_.reserve(count);
}

void KeySieve::Make() {
  if (made_) return;
  size_t bits = size_t(1) << 15;
  while (bits < hashes_.size() * 256 && bits < (size_t(1) << 21)) bits <<= 1;
  bits_.assign(bits >> 6, 0);
  shift_ = 64 - __builtin_ctzll(bits);
  made_ = true;
  for (uint64_t hash : hashes_) Set(hash);
  hashes_.clear();
  hashes_.shrink_to_fit();
}

void KeySieve::Sift(const unsigned char* records, size_t count,
                    void (*each)(const unsigned char* record, uint8_t mark), uint8_t mark) const {
  const uint64_t* const bits = bits_.data();
  const int shift = shift_;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* record = records + i * kRecordSize;
    const uint64_t bit = HashOf(record) >> shift;
    if ((bits[bit >> 6] >> (bit & 63)) & 1) each(record, mark);
  }
}

uint64_t KeySieve::HashOf(const unsigned char* record) {
  const uint64_t author = Field<6>(record, offsetof(ArticleRecord, author));
  const uint64_t date = Field<6>(record, offsetof(ArticleRecord, date));
  const uint64_t title = Field<80>(record, offsetof(ArticleRecord, title));
  // One multiplication: the sieve takes the high bits of the product.
  const uint64_t mixed = author ^ (date << 23 | date >> 41) ^ (title << 46 | title >> 18);
  return mixed * 0x9E3779B97F4A7C15ull;
}

void KeySieve::Set(uint64_t hash) {
  const uint64_t bit = hash >> shift_;
  bits_[bit >> 6] |= uint64_t(1) << (bit & 63);
}
