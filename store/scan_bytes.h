// What the byte searches of the separator scan share: whether the vector
// forms are used, how far a dash matches the mark, and the loads of 64
// bytes at a time with one bit per byte. For store/ only.
#pragma once

#include <cstdint>

#include "store/processor.h"
#include "store/scan.h"
#include "store/store.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scan_bytes {

// Asked of the processor at the first scan, not at start: in a virtual
// machine each question is a trip to the host, which a listing need not pay.
inline bool Vectors() {
  if (scan_detail::use_vectors < 0) scan_detail::use_vectors = ProcessorHasVectors();
  return scan_detail::use_vectors != 0;
}

// How many bytes of the mark the bytes from the dash at `dash` match (1 to
// 5), looking no further than `stop`.
inline int MarkLength(const unsigned char* dash, const unsigned char* stop) {
  int matched = 1;
  while (matched < 5 && dash + matched < stop &&
         dash[matched] == static_cast<unsigned char>(kSeparatorMark[size_t(matched)]))
    ++matched;
  return matched;
}

#if defined(__x86_64__)
// The vector forms look at 64 bytes at a time, one bit per byte.
#define NEWS_VECTORS __attribute__((target("avx2,popcnt,bmi")))

NEWS_VECTORS inline __m256i Load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

NEWS_VECTORS inline void Store(unsigned char* to, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
}

NEWS_VECTORS inline uint64_t BitsOf(__m256i low, __m256i high) {
  return uint64_t(uint32_t(_mm256_movemask_epi8(low))) |
         uint64_t(uint32_t(_mm256_movemask_epi8(high))) << 32;
}
#endif

}  // namespace scan_bytes
