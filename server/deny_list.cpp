// The deny list against the run's authors (deny_list.h).
#include "server/deny_list.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

inline unsigned char Upper(unsigned char c) {
  return unsigned(c - 'a') < 26u ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The word of a form's first `taken` bytes (at most 6, nothing above
// them), gathered upper-cased: trailing blanks go, then the length and the
// top bit come in. Without a branch: a blank at a line's end is common
// enough in a sysop's list to cost a mispredicted branch a line.
inline uint64_t Finish(uint64_t bytes, unsigned taken) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t in_form = (uint64_t(1) << (8 * taken)) - 1;
  const uint64_t x = bytes ^ 0x2020202020202020ull;  // a blank becomes 0
  const uint64_t not_blank = (((x & kLow7) + kLow7) | x) & ~kLow7 & in_form;
  const unsigned kept = not_blank == 0 ? 0u : unsigned((63 - __builtin_clzll(not_blank)) / 8 + 1);
  return (bytes & ((uint64_t(1) << (8 * kept)) - 1)) | uint64_t(kept) << 48 | uint64_t(1) << 63;
}

// Eight bytes (the first in the lowest place) with their ASCII lower-case
// letters upper-cased, all at once.
inline uint64_t UpperWord(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  const uint64_t low7 = bytes & ~kHighs;
  const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit: at least 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: past 'z'
  const uint64_t lower = from_a & ~past_z & ~bytes & kHighs;
  return bytes - (lower >> 2);  // 0x80 >> 2 is the distance of the cases
}

// Where among the 16 bytes at `p` a line ends or the list does (CR, LF,
// 26): a bit for each such byte, the first byte's lowest.
inline unsigned EndsAmong16(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(kCR))),
                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(kLF)))),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(kEndOfFile))));
  return unsigned(_mm_movemask_epi8(ends));
#else
  unsigned ends = 0;
  for (unsigned i = 0; i < 16; ++i)
    if (p[i] == kCR || p[i] == kLF || p[i] == kEndOfFile) ends |= 1u << i;
  return ends;
#endif
}

}  // namespace

uint64_t DenyForms::FormWord(std::string_view text) {
  uint64_t bytes = 0;
  const unsigned taken = text.size() < 6 ? unsigned(text.size()) : 6u;
  for (unsigned i = 0; i < taken; ++i)
    bytes |= uint64_t(Upper(static_cast<unsigned char>(text[i]))) << (8 * i);
  return Finish(bytes, taken);
}

void DenyForms::Clear() {
  slots_.assign(16, 0);
  shift_ = 60;
  count_ = 0;
  any_refused_ = false;
}

size_t DenyForms::SlotOf(uint64_t word) const { return size_t((word * kMultiplier) >> shift_); }

void DenyForms::Reserve(size_t count) {
  size_t slot_count = slots_.size();
  while (count * 2 > slot_count) slot_count *= 2;
  if (slot_count != slots_.size()) Rehash(slot_count);
}

void DenyForms::Rehash(size_t slot_count) {
  std::vector<uint64_t> old(slot_count, 0);
  old.swap(slots_);
  shift_ = 64 - __builtin_ctzll(slot_count);
  const size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = SlotOf(slot & ~kRefusedBit);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void DenyForms::Add(std::string_view author) {
  const uint64_t word = FormWord(author);
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word);; i = (i + 1) & mask) {
    if (slots_[i] == 0) break;
    if ((slots_[i] & ~kRefusedBit) == word) return;
  }
  if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  size_t i = SlotOf(word);
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = word;
  ++count_;
}

bool DenyForms::Refused(std::string_view author) const {
  if (!any_refused_) return false;
  const uint64_t word = FormWord(author);
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word); slots_[i] != 0; i = (i + 1) & mask)
    if ((slots_[i] & ~kRefusedBit) == word) return (slots_[i] & kRefusedBit) != 0;
  return false;
}

// A line's form: the held author it is, if any, is refused.
inline void DenyForms::Mark(uint64_t word) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word); slots_[i] != 0; i = (i + 1) & mask) {
    if ((slots_[i] & ~kRefusedBit) == word) {
      slots_[i] |= kRefusedBit;
      any_refused_ = true;
      return;
    }
  }
}

bool DenyForms::ReadDenyList(TextFile& list) {
  uint64_t bytes = 0;       // the line's first bytes, upper-cased
  unsigned taken = 0;       // how many
  bool in_line = false;     // a line has begun that has not ended
  bool first_line = true;   // no line has ended yet
  bool after_cr = false;    // a CR ended the last block: an LF after it is its line end's
  bool ended = false;       // a 26 ended the list
  // A batch has few authors (the board's usual batch job, one): each line's
  // form is then compared with every one of them at once, without a look
  // into the table, which only a line that refuses one of them needs.
  uint64_t few[4] = {};  // 0 is no form: every form has its top bit set
  const bool only_few = count_ <= 4;
  for (size_t i = 0, n = 0; only_few && i < slots_.size(); ++i)
    if (slots_[i] != 0) few[n++] = slots_[i] & ~kRefusedBit;
  auto consider = [&](uint64_t word) {
    if (!only_few || ((word == few[0]) | (word == few[1]) | (word == few[2]) | (word == few[3])))
      Mark(word);
  };
  while (!ended) {
    const std::span<const unsigned char> held = HeldText(list);
    FatalIoCheck();
    if (held.empty()) break;
    const unsigned char* p = held.data();
    const unsigned char* const end = p + held.size();
    if (after_cr && *p == kLF) ++p;
    after_cr = false;
    while (p < end) {
      // A line that begins here and ends among the next 16 bytes (a call
      // sign's line): its form from one word, without a step per byte.
      if (!in_line && end - p >= 16) {
        const unsigned ends = EndsAmong16(p);
        const unsigned length = ends == 0 ? 16 : unsigned(__builtin_ctz(ends));
        if (length < 16 && p[length] != kEndOfFile) {
          uint64_t word;
          std::memcpy(&word, p, sizeof word);
          const unsigned taken_here = length < 6 ? length : 6;
          word = UpperWord(word) & ((uint64_t(1) << (8 * taken_here)) - 1);
          consider(Finish(word, taken_here));
          first_line = false;
          p += length + 1;
          if (p[-1] == kCR) {
            if (p == end)
              after_cr = true;
            else if (*p == kLF)
              ++p;
          }
          continue;
        }
      }
      const unsigned char c = *p++;
      if (c != kCR && c != kLF && c != kEndOfFile) {
        if (taken < 6) bytes |= uint64_t(Upper(c)) << (8 * taken++);
        in_line = true;
        continue;
      }
      if (c == kEndOfFile) {
        ended = true;
        break;
      }
      consider(Finish(bytes, taken));
      bytes = 0;
      taken = 0;
      in_line = false;
      first_line = false;
      if (c == kCR) {
        if (p == end)
          after_cr = true;
        else if (*p == kLF)
          ++p;
      }
    }
    TakeText(list, uint32_t(held.size()));
  }
  // A last line without its line end, or the one line of an empty list.
  if (in_line || first_line) consider(Finish(bytes, taken));
  CloseText(list);
  return any_refused_;
}
