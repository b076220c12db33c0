// The step count of the separator scan: where an allowance of steps ends
// in a run of bytes, one page or many at a time. A step is a byte, or a
// mark-starting dash with the bytes that go with it. Plain forms, and
// vector forms that look at 64 bytes at a time where the processor has
// them.
#include <cstring>

#include "store/scan_bytes.h"

using scan_bytes::MarkLength;
using scan_bytes::Vectors;

namespace {

// The step that starts with the dash at `dash`, when the bytes up to `stop`
// decide it: then it is taken and the place behind it given; else `dash`.
inline const unsigned char* StepFromDash(const unsigned char* dash, const unsigned char* stop,
                                         int32_t& taken) {
  const int matched = MarkLength(dash, stop);
  if (matched == 5 || dash + matched >= stop) return dash;
  ++taken;
  return dash + matched + 1;
}

// Steps by the byte-wise rule while they start in front of `until` and the
// allowance lasts; a broken mark and its breaking byte, one step, may run on
// to `stop`. Stops in front of a whole mark, and in front of a partial one
// that `stop` cuts off: the walk is in its start state wherever it stops.
const unsigned char* WalkSteps(const unsigned char* p, const unsigned char* until,
                               const unsigned char* stop, int32_t allowance, int32_t& taken) {
  while (p < until && taken < allowance) {
    // Each byte up to the next dash is a step of its own.
    size_t room = size_t(allowance - taken);
    size_t span = size_t(until - p) < room ? size_t(until - p) : room;
    const void* dash = std::memchr(p, '-', span);
    if (dash == nullptr) {
      p += span;
      taken += int32_t(span);
      continue;
    }
    taken += int32_t(static_cast<const unsigned char*>(dash) - p);
    p = static_cast<const unsigned char*>(dash);
    if (taken == allowance) break;
    const int matched = MarkLength(p, stop);
    if (matched == 5 || p + matched >= stop) break;
    p += matched + 1;
    ++taken;
  }
  return p;
}

#if defined(__x86_64__)

using scan_bytes::BitsOf;
using scan_bytes::Load;
using scan_bytes::Store;

// The bytes that go with a mark-starting dash in its step, among the
// dashes of a block that begins in the start state: in a run of dashes
// every second one starts a mark and the next breaks it (the escaped-
// character trick of SIMD parsers). `carry` becomes 1 when the block's last
// dash starts a mark, so that the next block's first byte goes with it.
NEWS_VECTORS inline uint64_t FollowersOfStartingDashes(uint64_t dashes, uint64_t& carry) {
  const uint64_t even = 0x5555555555555555ull;
  const uint64_t follows_dash = dashes << 1;
  const uint64_t odd_run_starts = dashes & ~even & ~follows_dash;
  uint64_t runs_from_even;
  carry = __builtin_add_overflow(odd_run_starts, dashes, &runs_from_even) ? 1 : 0;
  return (even ^ (runs_from_even << 1)) & follows_dash;
}

// The same for a block whose first byte goes with a dash in front of it:
// that byte starts nothing, even when it is a dash.
NEWS_VECTORS inline uint64_t FollowersAfterCarry(uint64_t dashes, uint64_t& carry) {
  return FollowersOfStartingDashes(dashes & ~uint64_t(1), carry) | 1;
}

// Copies the bytes from `from` to `to` to `into`, and gives `to`. Not
// inlined: the copy of a few bytes is rare, and its byte stores inside the
// scan would keep the scan's counts out of registers.
[[gnu::noinline]] const unsigned char* CopyBytes(const unsigned char* from,
                                                 const unsigned char* to, unsigned char* into) {
  std::memcpy(into, from, size_t(to - from));
  return to;
}

// The place of the set bit number n (0 to 7) in each byte value.
struct BitsInByte {
  uint8_t place[256][8] = {};
  constexpr BitsInByte() {
    for (int value = 0; value < 256; ++value)
      for (int bit = 0, n = 0; bit < 8; ++bit)
        if (value & (1 << bit)) place[value][n++] = uint8_t(bit);
  }
};
constexpr BitsInByte kBitsInByte;

// The place of the set bit number n (from 0) of `bits`, which has more:
// the byte that holds it from the running count of set bits over the
// bytes, then the bit from a table, with no branch that the bits decide.
NEWS_VECTORS inline int SelectBit(uint64_t bits, int n) {
  const uint64_t ones = 0x0101010101010101ull;
  uint64_t count = bits - ((bits >> 1) & 0x5555555555555555ull);
  count = (count & 0x3333333333333333ull) + ((count >> 2) & 0x3333333333333333ull);
  count = (count + (count >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  const uint64_t running = count * ones;  // byte k: the set bits in bytes 0 to k
  // The bytes whose running count is at most n lie in front of the one
  // that holds the bit; a byte's high bit is set where the count is more
  // (every count is at most 64, so no byte borrows from the next).
  const uint64_t high = 0x80 * ones;
  const uint64_t more = ((running | high) - uint64_t(n + 1) * ones) & high;
  const int index = 8 - __builtin_popcountll(more);
  const int before = int(((running << 8) >> (8 * index)) & 0xFF);  // bytes 0 to index - 1
  return 8 * index + kBitsInByte.place[(bits >> (8 * index)) & 0xFF][n - before];
}

// Steps 64 bytes at a time, from a start state, while the allowance lasts:
// a step starts at every byte but those that go with a mark-starting dash.
// Where a '[' goes with such a dash (a longer broken mark, or a whole one)
// the mark is matched byte by byte and the blocks go on behind it. The pass
// stops in front of a whole mark. The blocks lie one after another, so that
// none waits for the one before, except behind a longer mark.
//
// With kPages, the end of each allowance is noted in `ends` and the pass
// goes on with `page` steps at a time (the allowance in hand is left in
// `allowance`) until `ends` is full; it also stops in front of a 26, and
// `stop` becomes that 26's place. It copies the bytes it passes, with the
// page-end text at each page end, as `copy` says.
//
// It stays one function, long as it is: its vector constants and counts
// stay in registers across the whole loop. Measured: the blocks with
// nothing rare in them stepped in a function of their own made `vestril R
// 1` slower (44.5 against 41.9 ms on the 200 MB article, doc/benchmark.md).
template <bool kPages>
NEWS_VECTORS const unsigned char* StepsVector(const unsigned char* p,
                                              const unsigned char*& stop_in_all,
                                              int32_t& allowance, int32_t& taken_in_all,
                                              int32_t page = 0, PageEnds* ends = nullptr,
                                              PageCopy* copy = nullptr) {
  // Kept in registers, not through the references: the notes may alias them.
  const unsigned char* stop = stop_in_all;
  const __m256i dash = _mm256_set1_epi8('-');
  const __m256i open = _mm256_set1_epi8('[');
  const __m256i end_of_file = _mm256_set1_epi8(char(kEndOfFile));
  int32_t taken = taken_in_all;  // not through the reference: the bytes may alias it
  int32_t in_hand = allowance;
  uint64_t carry = 0;
  // In front of a 26 in the few bytes from `at` that a mark's walk may read
  // beyond the blocks looked at, the bytes end.
  auto end_at_26 = [&](const unsigned char* at) {
    if constexpr (kPages) {
      for (const unsigned char* q = at; q < stop && q < at + 6; ++q)
        if (*q == kEndOfFile) {
          stop = q;
          break;
        }
    }
  };
  int32_t noted = 0;  // page ends, kept apart from `ends` while the blocks go on
  // The copy: the bytes in front of `copied` are in place, each moved by
  // `shift` (which grows by the page-end texts in front of it). Whole blocks
  // go as they are loaded; the few bytes a mark's walk passes beyond a
  // block, one by one. The shift is kept as a number, in a register: the
  // copy's stores could otherwise be taken to change `copy`.
  uintptr_t shift = kPages ? uintptr_t(copy->into) - uintptr_t(p) : 0;
  const unsigned char* copied = p;
  auto place = [&](const unsigned char* at) {
    return reinterpret_cast<unsigned char*>(uintptr_t(at) + shift);
  };
  const std::string_view page_end = kPages ? copy->page_end : std::string_view();
  auto copy_up_to = [&](const unsigned char* to) {
    if (copied < to) copied = CopyBytes(copied, to, place(copied));
  };
  // Notes a page's end at `at`, a step's start, and begins the next page;
  // false when `ends` is full. The page-end text goes in front of `at`, and
  // the bytes from `at` on, copied already, go again behind it.
  auto page_ends = [&](const unsigned char* at) {
    if constexpr (kPages) {
      copy_up_to(at);
      CopyBytes(reinterpret_cast<const unsigned char*>(page_end.data()),
                reinterpret_cast<const unsigned char*>(page_end.data() + page_end.size()),
                place(at));
      shift += page_end.size();
      copied = at;
    }
    ends->at[noted++] = at;
    taken = 0;
    in_hand = page;
    return noted < PageEnds::kCapacity;
  };
  for (;;) {
    if (taken >= in_hand) {
      if constexpr (!kPages) {
        break;
      } else {
        if (carry != 0) {
          // The page's last step began with the last dash of the block before.
          --taken;
          --p;
          carry = 0;
          end_at_26(p);
          p = StepFromDash(p, stop, taken);
          if (taken < in_hand) break;
        }
        if (!page_ends(p)) break;
      }
    }
    if (stop - p < 64) break;
    // The bytes come from a mapping of the page cache, one after another.
    _mm_prefetch(reinterpret_cast<const char*>(p) + 2048, _MM_HINT_T0);
    const __m256i low = Load(p);
    const __m256i high = Load(p + 32);
    if constexpr (kPages) {
      const __m256i eof = _mm256_or_si256(_mm256_cmpeq_epi8(low, end_of_file),
                                          _mm256_cmpeq_epi8(high, end_of_file));
      if (!_mm256_testz_si256(eof, eof)) {
        // The readable text ends in this block: the bytes up to the 26 are
        // walked one by one.
        stop = p + __builtin_ctzll(BitsOf(_mm256_cmpeq_epi8(low, end_of_file),
                                          _mm256_cmpeq_epi8(high, end_of_file)));
        break;
      }
    }
    if constexpr (kPages) {
      copy_up_to(p);
      Store(place(p), low);
      Store(place(p) + 32, high);
      copied = p + 64;
    }
    const uint64_t dashes = BitsOf(_mm256_cmpeq_epi8(low, dash), _mm256_cmpeq_epi8(high, dash));
    // A block rarely begins inside a dash's step: the common case does not
    // wait for the block before.
    const uint64_t followers = __builtin_expect(carry != 0, 0)
                                   ? FollowersAfterCarry(dashes, carry)
                                   : FollowersOfStartingDashes(dashes, carry);
    const uint64_t starts = ~followers;
    const uint64_t opened =
        followers & BitsOf(_mm256_cmpeq_epi8(low, open), _mm256_cmpeq_epi8(high, open));
    const int32_t left = in_hand - taken;
    if (opened != 0) {
      // The steps in front of the first longer mark's dash, then the mark.
      const int bracket = __builtin_ctzll(opened);
      const unsigned char* mark = p + bracket - 1;
      int before = 0;
      if (bracket == 0) {
        --taken;  // the mark's dash ended the block before, and was counted there
      } else {
        before = __builtin_popcountll(starts & ((uint64_t(1) << (bracket - 1)) - 1));
        if (before >= left) {
          const unsigned char* end = before > left ? p + SelectBit(starts, left) : mark;
          if constexpr (kPages) {
            // On from the page's end, in the start state.
            p = end;
            carry = 0;
            if (page_ends(end)) continue;
            break;
          }
          taken_in_all = in_hand;
          return end;
        }
      }
      taken += before;
      end_at_26(mark);
      const int matched = MarkLength(mark, stop);
      if (matched == 5 || mark + matched >= stop) {
        p = mark;
        carry = 0;
        break;
      }
      ++taken;
      p = mark + matched + 1;
      carry = 0;
      continue;
    }
    const int steps = __builtin_popcountll(starts);
    if constexpr (kPages) {
      // Most blocks end no page: nothing of the page-end search may run
      // for them.
      if (__builtin_expect(steps <= left, 1)) {
        taken += steps;
        p += 64;
        continue;
      }
      // Each page that ends in this block ends in front of a step that
      // starts in it; the block's steps behind the last go to the next page.
      int counted = 0;
      int32_t page_left = left;
      while (steps - counted > page_left) {
        const unsigned char* end = p + SelectBit(starts, counted + page_left);
        counted += page_left;
        if (!page_ends(end)) {
          // Full: the next pass begins at this page's end.
          p = end;
          carry = 0;
          break;
        }
        if (stop - end >= 64) {
          // The block's bytes from the page end on, behind the page-end text.
          Store(place(end), Load(end));
          Store(place(end) + 32, Load(end + 32));
          copied = end + 64;
        }
        page_left = in_hand;
      }
      if (noted == PageEnds::kCapacity) break;
      taken += steps - counted;
      p += 64;
      continue;
    }
    if (steps > left) {
      // The allowance ends in this block, in front of the step after it.
      taken_in_all = in_hand;
      return p + SelectBit(starts, left);
    }
    taken += steps;
    p += 64;
  }
  if (carry != 0) {
    // The step in hand began with the last dash of the block before.
    --taken;
    --p;
    end_at_26(p);
    p = WalkSteps(p, p + 1, stop, in_hand, taken);
  }
  taken_in_all = taken;
  allowance = in_hand;
  stop_in_all = stop;
  if constexpr (kPages) {
    ends->count = noted;
    // The bytes passed are in place, and only they count.
    copy_up_to(p);
    copy->written = place(p);
  }
  return p;
}

#endif

}  // namespace

const unsigned char* PassPages(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t page, PageEnds& ends, int32_t& taken,
                               PageCopy& copy) {
  ends.count = 0;
  taken = 0;
  const unsigned char* p = from;
  size_t reach = size_t(stop - p);
  copy.written = copy.into;
#if defined(__x86_64__)
  if (Vectors()) {
    p = StepsVector<true>(p, stop, allowance, taken, page, &ends, &copy);
    // The walk below goes on only over the few bytes behind the blocks,
    // which the vector form did not look at for a 26.
    reach = size_t(stop - p) < 64 ? size_t(stop - p) : 64;
  }
#endif
  if (const void* eof = std::memchr(p, kEndOfFile, reach))
    stop = static_cast<const unsigned char*>(eof);
  // The rest one step at a time, copied page by page.
  auto copy_bytes = [&](const unsigned char* begin, const unsigned char* end) {
    std::memcpy(copy.written, begin, size_t(end - begin));
    copy.written += end - begin;
  };
  while (ends.count < PageEnds::kCapacity) {
    const unsigned char* begin = p;
    p = WalkSteps(p, stop, stop, allowance, taken);
    copy_bytes(begin, p);
    if (taken < allowance) break;
    ends.at[ends.count++] = p;
    copy_bytes(reinterpret_cast<const unsigned char*>(copy.page_end.data()),
               reinterpret_cast<const unsigned char*>(copy.page_end.data() + copy.page_end.size()));
    taken = 0;
    allowance = page;
  }
  return p;
}

const unsigned char* PassSteps(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t& taken) {
  const unsigned char* p = from;
  taken = 0;
#if defined(__x86_64__)
  if (Vectors()) p = StepsVector<false>(p, stop, allowance, taken);
#endif
  return WalkSteps(p, stop, stop, allowance, taken);
}
