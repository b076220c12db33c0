// The byte searches of the separator scan for marks: where a run of bytes
// holds the head of a mark, how far it passes without a whole mark, and
// where the next mark at a line start stands. Plain forms, and vector forms
// that look at 64 bytes at a time where the processor has them.
#include <cstring>

#include "store/mark_rule.h"
#include "store/scan_bytes.h"

namespace scan_detail {
int use_vectors = -1;
}  // namespace scan_detail

using scan_bytes::Vectors;

namespace {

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

#if defined(__x86_64__)

using scan_bytes::BitsOf;
using scan_bytes::Load;

// The candidates among the 64 places from `at`, but the first `skip`: a '-'
// with an '@' two bytes on is rare; the '[' between, and the line end in
// front, are then looked at one candidate at a time. Without kAfterLineEnd
// only a whole mark counts, or a head that `stop` cuts off: a broken mark
// such as "-[@]x" is passed here, not by the caller.
template <bool kAfterLineEnd>
NEWS_VECTORS inline const unsigned char* SearchBlock(const unsigned char* at, int skip,
                                                     const unsigned char* stop) {
  const __m256i dash = _mm256_set1_epi8('-');
  const __m256i at_sign = _mm256_set1_epi8('@');
  __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(Load(at), dash),
                                _mm256_cmpeq_epi8(Load(at + 2), at_sign));
  __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(Load(at + 32), dash),
                                _mm256_cmpeq_epi8(Load(at + 34), at_sign));
  if constexpr (kAfterLineEnd) {
    const __m256i end_of_file = _mm256_set1_epi8(char(kEndOfFile));
    m0 = _mm256_or_si256(m0, _mm256_cmpeq_epi8(Load(at), end_of_file));
    m1 = _mm256_or_si256(m1, _mm256_cmpeq_epi8(Load(at + 32), end_of_file));
  }
  const __m256i any = _mm256_or_si256(m0, m1);
  if (_mm256_testz_si256(any, any)) return nullptr;
  for (uint64_t bits = BitsOf(m0, m1) >> skip << skip; bits != 0; bits &= bits - 1) {
    const unsigned char* head = at + __builtin_ctzll(bits);
    if (kAfterLineEnd && head[0] == kEndOfFile) return head;
    if (head[1] != '[') continue;
    if constexpr (kAfterLineEnd) {
      if (head[-1] == kCR || head[-1] == kLF) return head;
    } else {
      if (stop - head < 5 || (head[3] == ']' && head[4] == ' ')) return head;
    }
  }
  return nullptr;
}

// The first "-[@] " that lies whole in the bytes, or a "-[@" that their end
// cuts off (a broken mark may be given too: the caller tells them apart).
// With kAfterLineEnd, any "-[@" that follows a CR or an LF counts, a 26
// counts as well, and the bytes from `from` on are looked at after the
// first.
template <bool kAfterLineEnd>
NEWS_VECTORS const unsigned char* FindMarkHeadVector(const unsigned char* from,
                                                     const unsigned char* stop) {
  const unsigned char* p = kAfterLineEnd ? from + 1 : from;
  if (stop - p >= 64 + 2) {
    for (; stop - p >= 64 + 2; p += 64)
      if (const unsigned char* head = SearchBlock<kAfterLineEnd>(p, 0, stop)) return head;
    // The places left but the last two, in one block that ends with the
    // bytes and overlaps the places already looked at.
    const unsigned char* last = stop - (64 + 2);
    if (p < last + 64)
      if (const unsigned char* head = SearchBlock<kAfterLineEnd>(last, int(p - last), stop))
        return head;
    p = last + 64;
  }
  for (; p < stop; ++p) {
    if (kAfterLineEnd && p[0] == kEndOfFile) return p;
    if (stop - p >= 3 && p[0] == '-' && p[1] == '[' && p[2] == '@' &&
        (!kAfterLineEnd || p[-1] == kCR || p[-1] == kLF))
      return p;
  }
  return nullptr;
}

#endif

// The first "-[@" or "-[@] " as FindMarkHeadVector<false> gives it, or null.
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
    MarkWalk walk;
    for (const unsigned char* p = quiet; p < dash; ++p)
      if (walk.Take(*p) == MarkByte::kWhole) return quiet;  // cannot happen; the walk would see it
    if (walk.held == 0) return dash;  // the walk meets the mark here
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
