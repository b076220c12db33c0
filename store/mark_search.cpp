// The byte-level searches of the separator scan: where a run of bytes holds
// the head of a mark, how far it passes without a whole mark, and how many
// steps of the scan it holds. Plain forms, and vector forms that look at 64
// bytes at a time where the processor has them.
#include <cstring>

#include "platform/processor.h"
#include "store/scan.h"
#include "store/store.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan_detail {
int use_vectors = -1;
}  // namespace scan_detail

namespace {

// Asked of the processor at the first scan, not at start: in a virtual
// machine each question is a trip to the host, which a listing need not pay.
bool Vectors() {
  if (scan_detail::use_vectors < 0) scan_detail::use_vectors = ProcessorHasVectors();
  return scan_detail::use_vectors != 0;
}

bool InMark(unsigned char c) { return c == '-' || c == '[' || c == '@' || c == ']'; }

// A place at or before `to` where the byte-wise walk is in its start state:
// right after a byte that cannot belong to a partial mark. (A blank could
// only complete a mark, and the caller has found none before `to`.)
const unsigned char* QuietPlace(const unsigned char* from, const unsigned char* to) {
  while (to > from && InMark(to[-1])) --to;
  return to;
}

// The first "-[@" that lies whole in the bytes, or null. Plain form: marks
// need an '@', the rarest of their bytes in a body.
const unsigned char* FindMarkHeadPlain(const unsigned char* from, const unsigned char* stop) {
  const unsigned char* search = from + 2;
  while (search < stop) {
    const void* found = std::memchr(search, '@', size_t(stop - search));
    if (found == nullptr) return nullptr;
    const unsigned char* at_sign = static_cast<const unsigned char*>(found);
    if (at_sign[-2] == '-' && at_sign[-1] == '[') return at_sign - 2;
    search = at_sign + 1;
  }
  return nullptr;
}

// How many bytes of the mark the bytes from the dash at `dash` match (1 to
// 5), looking no further than `stop`.
int MarkLength(const unsigned char* dash, const unsigned char* stop) {
  int matched = 1;
  while (matched < 5 && dash + matched < stop &&
         dash[matched] == static_cast<unsigned char>(kSeparatorMark[size_t(matched)]))
    ++matched;
  return matched;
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

// The vector forms look at 64 bytes at a time, one bit per byte.
#define NEWS_VECTORS __attribute__((target("avx2,popcnt,bmi")))

NEWS_VECTORS inline __m256i Load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

NEWS_VECTORS inline uint64_t BitsOf(__m256i low, __m256i high) {
  return uint64_t(uint32_t(_mm256_movemask_epi8(low))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
}

// With kAfterLineEnd, only a head that follows a CR or an LF counts, a 26
// counts as well, and the bytes from `from` on are looked at after the
// first.
template <bool kAfterLineEnd>
NEWS_VECTORS const unsigned char* FindMarkHeadVector(const unsigned char* from,
                                                     const unsigned char* stop) {
  const __m256i dash = _mm256_set1_epi8('-');
  const __m256i at_sign = _mm256_set1_epi8('@');
  const unsigned char* p = kAfterLineEnd ? from + 1 : from;
  // A '-' with an '@' two bytes on is rare; the '[' between, and the line
  // end in front, are then looked at one candidate at a time.
  while (stop - p >= 64 + 2) {
    __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(Load(p), dash),
                                  _mm256_cmpeq_epi8(Load(p + 2), at_sign));
    __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(Load(p + 32), dash),
                                  _mm256_cmpeq_epi8(Load(p + 34), at_sign));
    if constexpr (kAfterLineEnd) {
      const __m256i end_of_file = _mm256_set1_epi8(char(kEndOfFile));
      m0 = _mm256_or_si256(m0, _mm256_cmpeq_epi8(Load(p), end_of_file));
      m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(Load(p + 32), end_of_file));
    }
    const __m256i any = _mm256_or_si256(m0, m1);
    if (!_mm256_testz_si256(any, any)) {
      for (uint64_t bits = BitsOf(m0, m1); bits != 0; bits &= bits - 1) {
        const unsigned char* head = p + __builtin_ctzll(bits);
        if (kAfterLineEnd && head[0] == kEndOfFile) return head;
        if (head[1] == '[' && (!kAfterLineEnd || head[-1] == kCR || head[-1] == kLF)) return head;
      }
    }
    p += 64;
  }
  for (; p < stop; ++p) {
    if (kAfterLineEnd && p[0] == kEndOfFile) return p;
    if (stop - p >= 3 && p[0] == '-' && p[1] == '[' && p[2] == '@' &&
        (!kAfterLineEnd || p[-1] == kCR || p[-1] == kLF))
      return p;
  }
  return nullptr;
}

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

// The place of the set bit number n (from 0) of `bits`, which has more.
NEWS_VECTORS inline int SelectBit(uint64_t bits, int n) {
  int place = 0;
  for (int width = 32; width >= 8; width /= 2) {
    const int low = __builtin_popcountll(bits & ((uint64_t(1) << width) - 1));
    if (n >= low) {
      n -= low;
      bits >>= width;
      place += width;
    }
  }
  for (; n > 0; --n) bits &= bits - 1;
  return place + __builtin_ctzll(bits);
}

// Steps 64 bytes at a time, from a start state, while the allowance lasts:
// a step starts at every byte but those that go with a mark-starting dash.
// Where a '[' goes with such a dash (a longer broken mark, or a whole one)
// the mark is matched byte by byte and the blocks go on behind it. The pass
// stops in front of a whole mark. The blocks lie one after another, so that
// none waits for the one before, except behind a longer mark.
NEWS_VECTORS const unsigned char* StepsVector(const unsigned char* p, const unsigned char* stop,
                                              int32_t allowance, int32_t& taken_in_all) {
  const __m256i dash = _mm256_set1_epi8('-');
  const __m256i open = _mm256_set1_epi8('[');
  int32_t taken = taken_in_all;  // not through the reference: the bytes may alias it
  uint64_t carry = 0;
  while (taken < allowance && stop - p >= 64) {
    const __m256i low = Load(p);
    const __m256i high = Load(p + 32);
    const uint64_t dashes = BitsOf(_mm256_cmpeq_epi8(low, dash), _mm256_cmpeq_epi8(high, dash));
    // A block rarely begins inside a dash's step: the common case does not
    // wait for the block before.
    const uint64_t followers = __builtin_expect(carry != 0, 0)
                                   ? FollowersAfterCarry(dashes, carry)
                                   : FollowersOfStartingDashes(dashes, carry);
    const uint64_t starts = ~followers;
    const uint64_t opened =
        followers & BitsOf(_mm256_cmpeq_epi8(low, open), _mm256_cmpeq_epi8(high, open));
    const int32_t left = allowance - taken;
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
          taken_in_all = allowance;
          return before > left ? p + SelectBit(starts, left) : mark;
        }
      }
      taken += before;
      const int matched = MarkLength(mark, stop);
      if (matched == 5 || mark + matched >= stop) {
        taken_in_all = taken;
        return mark;
      }
      ++taken;
      p = mark + matched + 1;
      carry = 0;
      continue;
    }
    const int steps = __builtin_popcountll(starts);
    if (steps > left) {
      // The allowance ends in this block, in front of the step after it.
      taken_in_all = allowance;
      return p + SelectBit(starts, left);
    }
    taken += steps;
    p += 64;
  }
  if (carry != 0) {
    // The step in hand began with the last dash of the block before.
    --taken;
    --p;
    p = WalkSteps(p, p + 1, stop, allowance, taken);
  }
  taken_in_all = taken;
  return p;
}

#endif

const unsigned char* FindMarkHead(const unsigned char* from, const unsigned char* stop) {
#if defined(__x86_64__)
  if (Vectors()) return FindMarkHeadVector<false>(from, stop);
#endif
  return FindMarkHeadPlain(from, stop);
}

}  // namespace

// Candidates are found by "-[@"; a "-[@] " whose dash is itself the
// breaking byte of a partial mark (as in "--[@] ") is no mark, so the walk
// over the few mark bytes in front of a candidate decides.
const unsigned char* PassWithoutMark(const unsigned char* from, const unsigned char* stop) {
  const unsigned char* search = from;
  for (;;) {
    const unsigned char* dash = FindMarkHead(search, stop);
    if (dash == nullptr) return QuietPlace(from, stop);
    search = dash + 3;
    if (stop - dash < 5) return QuietPlace(from, dash);
    if (std::memcmp(dash, kSeparatorMark.data(), 5) != 0) continue;
    const unsigned char* quiet = QuietPlace(from, dash);
    int matched = 0;
    for (const unsigned char* p = quiet; p < dash; ++p) {
      if (matched == 0)
        matched = *p == '-' ? 1 : 0;
      else if (*p == static_cast<unsigned char>(kSeparatorMark.data()[matched]))
        ++matched;
      else
        matched = 0;  // the breaking byte starts nothing
      if (matched == 5) return quiet;  // cannot happen; the byte-wise walk would see it
    }
    if (matched == 0) return dash;  // the walk meets the mark here
  }
}

const unsigned char* NextLineMarkHeadOrEnd(const unsigned char* from, const unsigned char* stop) {
#if defined(__x86_64__)
  if (Vectors()) return FindMarkHeadVector<true>(from, stop);
#endif
  if (from + 1 >= stop) return nullptr;
  const unsigned char* end = nullptr;
  if (const void* eof = std::memchr(from + 1, kEndOfFile, size_t(stop - from - 1))) {
    end = static_cast<const unsigned char*>(eof);
    stop = end;
  }
  for (const unsigned char* p = from + 1; p < stop; ++p) {
    p = FindMarkHeadPlain(p, stop);
    if (p == nullptr) break;
    if (p[-1] == kCR || p[-1] == kLF) return p;
  }
  return end;
}

const unsigned char* PassSteps(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t& taken) {
  const unsigned char* p = from;
  taken = 0;
#if defined(__x86_64__)
  if (Vectors()) p = StepsVector(p, stop, allowance, taken);
#endif
  return WalkSteps(p, stop, stop, allowance, taken);
}
