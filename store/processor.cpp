#include "store/processor.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

bool ProcessorHasVectors() {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool popcnt = (c & bit_POPCNT) != 0;
  const bool os_saves_vectors = (c & bit_OSXSAVE) != 0;
  if (!popcnt || !os_saves_vectors) return false;
  unsigned low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 6) != 6) return false;  // the system keeps the 256-bit registers
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0 && (b & bit_BMI) != 0;
#else
  return false;
#endif
}
