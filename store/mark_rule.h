// The separator-mark rule, one byte at a time: the reference walker.
//
// A '-' starts a mark; each following byte of "-[@] " goes on with it; any
// other byte breaks it, goes with the broken mark as text and starts
// nothing (so "--[@] " is text, and "---[@] " holds a mark after its first
// two dashes). Every faster walker of a store's text (the bulk passes and
// step counts of store/scan, the stored body's escaping, the checker's
// scan) must find the same marks and the same steps as this one; the tests
// in tests/store/mark_rule_test.cpp hold each of them to it.
#pragma once

#include <cstddef>

#include "store/store.h"

// What one byte does to the walk.
enum class MarkByte {
  kText,    // an ordinary byte, in the start state: a step of its own
  kHeld,    // a byte of a mark that may still come whole
  kBroken,  // breaks the held bytes: they and it are one step of text
  kWhole,   // completes "-[@] ": the separator mark
};

struct MarkWalk {
  int held = 0;  // bytes of the mark matched so far; 0 is the start state

  MarkByte Take(unsigned char c) {
    if (held == 0) {
      if (c != '-') return MarkByte::kText;
      held = 1;
      return MarkByte::kHeld;
    }
    if (c != static_cast<unsigned char>(kSeparatorMark[size_t(held)])) {
      held = 0;
      return MarkByte::kBroken;
    }
    if (++held < int(kSeparatorMark.size())) return MarkByte::kHeld;
    held = 0;
    return MarkByte::kWhole;
  }
};

// One step of the walk from the start state at `p`, over bytes that end at
// `stop`: where it ends and what it was. A step is a byte, a broken mark
// with its breaking byte, or a whole mark (whose line the scan then
// consumes); a mark that `stop` cuts off before it is decided is kUndecided
// and ends at `stop`.
enum class MarkStep { kText, kBroken, kWhole, kUndecided };

inline MarkStep ReferenceStep(const unsigned char*& p, const unsigned char* stop) {
  MarkWalk walk;
  while (p < stop) {
    switch (walk.Take(*p++)) {
      case MarkByte::kText: return MarkStep::kText;
      case MarkByte::kBroken: return MarkStep::kBroken;
      case MarkByte::kWhole: return MarkStep::kWhole;
      case MarkByte::kHeld: break;
    }
  }
  return MarkStep::kUndecided;
}

// The rest of a separator line after its whole mark, which the scan takes
// with the mark as one step: one byte, whatever it is, then the bytes up to
// the line's CR or the end of the readable text (a 26), which it leaves.
inline void PassSeparatorLine(const unsigned char*& p, const unsigned char* stop) {
  if (p < stop) ++p;
  while (p < stop && *p != kCR && *p != kEndOfFile) ++p;
}
