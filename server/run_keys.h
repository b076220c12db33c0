// The intake's tables of its own articles: their keys with marks of what the
// run has learnt of each, and a sieve that tells the few stored records
// that may be one of them from all the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "store/store.h"

// Keys held one after another, found through an open-addressing table of
// their hashes, each with marks of what the run has learnt about it.
class MarkedKeys {
 public:
  void Clear();
  static uint64_t HashOf(std::string_view key);
  // The marks of a key held, or null.
  uint8_t* Find(std::string_view key, uint64_t hash);
  // Room for `count` keys without a rehash.
  void Reserve(size_t count);
  // Holds the key (1 to 255 bytes long), if it is not held yet.
  uint8_t& Insert(std::string_view key, uint64_t hash);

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
  Slot& Place(const Slot& slot, uint64_t hash);
  void Rehash(size_t slot_count);
  uint32_t Hold(std::string_view key);
  std::string_view KeyAt(const Slot& slot) const;

  std::vector<Slot> slots_ = std::vector<Slot>(1024);
  // The keys' bytes, in blocks that never move: a growing string would copy
  // them all into fresh memory again and again. A slot's offset names the
  // block (high bits) and the place in it.
  static constexpr size_t kChunkBits = 16;
  static constexpr size_t kChunk = size_t(1) << kChunkBits;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = kChunk;
  size_t count_ = 0;
};

// A quick sieve over the stored records: a bit per hash of a key's first
// bytes (author, date, the title's first seven characters and the lengths),
// taken from a record in place. A record whose bit is clear is none of the
// run's articles; the few others are compared by their whole keys.
class KeySieve {
 public:
  void Clear();
  // The run's articles are added before the first record is looked at; the
  // sieve is then made, at about 256 bits an article, so that one stored
  // record in 250 or so passes it (each that passes costs a whole key and
  // a look in the table), and at most 256 KiB, so that it stays in the
  // processor's cache.
  void Add(const ArticleRecord& record);
  void Reserve(size_t count);
  void Make();
  // Calls `each` for the records among `count` that lie one after another
  // at `records` and may be among the run's articles. It is called seldom,
  // and not inlined: the loop keeps its few values in registers.
  void Sift(const unsigned char* records, size_t count,
            void (*each)(const unsigned char* record, uint8_t mark), uint8_t mark) const;

 private:
  static uint64_t HashOf(const unsigned char* record);
  void Set(uint64_t hash);
  std::vector<uint64_t> hashes_;  // until the sieve is made
  std::vector<uint64_t> bits_;
  bool made_ = false;
  int shift_ = 64;
};
