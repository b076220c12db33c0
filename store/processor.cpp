#include "store/processor.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define NEWS_KNOWS_PROCESSOR 1
#endif

// The C library has asked the processor at the program's start, and the
// answer is taken from it: a question of our own (cpuid) costs a trip to
// the hypervisor on a virtual machine, several microseconds each. The C
// library's "active" takes the system's keeping of the 256-bit registers
// into account.
bool ProcessorHasVectors() {
#if defined(NEWS_KNOWS_PROCESSOR)
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT);
#else
  return false;
#endif
}
