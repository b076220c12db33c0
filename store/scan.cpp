// The separator scan. Byte by byte it is a small walk: a '-' starts a mark,
// each following byte of "-[@] " goes on with it, any other byte breaks it
// (and goes with the broken mark, starting nothing). Runs of bytes that hold
// no whole mark pass in bulk; the byte-wise walk is left for the places
// where a mark may stand.
#include "store/scan.h"

#include <cstring>

#include "store/store.h"

namespace {

bool InMark(unsigned char c) { return c == '-' || c == '[' || c == '@' || c == ']'; }

// A place at or before `to` where the byte-wise walk is in its start state:
// right after a byte that cannot belong to a partial mark. (A blank could
// only complete a mark, and the caller has found none before `to`.)
const unsigned char* QuietPlace(const unsigned char* from, const unsigned char* to) {
  while (to > from && InMark(to[-1])) --to;
  return to;
}

}  // namespace

// Marks are rare and need an '@', so candidates are found by it; a
// "-[@] " whose dash is itself the breaking byte of a partial mark (as in
// "--[@] ") is no mark, so the walk over the few mark bytes in front of a
// candidate decides.
const unsigned char* PassWithoutMark(const unsigned char* from, const unsigned char* stop) {
  const unsigned char* search = from;
  for (;;) {
    const void* found = std::memchr(search, '@', size_t(stop - search));
    if (found == nullptr) return QuietPlace(from, stop);
    const unsigned char* at_sign = static_cast<const unsigned char*>(found);
    search = at_sign + 1;
    if (at_sign - from < 2) continue;  // a mark cannot have begun before `from`
    const unsigned char* dash = at_sign - 2;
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

const unsigned char* PassSteps(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t& taken) {
  const unsigned char* p = from;
  taken = 0;
  while (p < stop && taken < allowance) {
    // Each byte up to the next dash is a step of its own.
    size_t room = size_t(allowance - taken);
    size_t span = size_t(stop - p) < room ? size_t(stop - p) : room;
    const void* dash = std::memchr(p, '-', span);
    if (dash == nullptr) {
      p += span;
      taken += int32_t(span);
      break;
    }
    taken += int32_t(static_cast<const unsigned char*>(dash) - p);
    p = static_cast<const unsigned char*>(dash);
    if (taken == allowance) break;
    // A broken mark and its breaking byte are one step. The bytes end where
    // the walk is in its start state, so the breaking byte is among them.
    int matched = 1;
    while (matched < 5 && p + matched < stop &&
           p[matched] == static_cast<unsigned char>(kSeparatorMark[size_t(matched)]))
      ++matched;
    p = p + matched + 1 <= stop ? p + matched + 1 : stop;
    ++taken;
  }
  return p;
}

namespace {

// Counts steps for a caller that asked for them; it acts when its allowance
// is used up.
void CountSteps(ScanSteps* steps, int32_t taken, Where where) {
  if (steps == nullptr || steps->exhausted == nullptr) return;
  steps->allowance -= taken;
  if (steps->allowance > 0) return;
  FatalIoCheck(where);
  steps->allowance = steps->exhausted(steps->context);
}

}  // namespace

ScanEnd SeparatorScan(TextFile& in, ScanMode mode, TextFile* out, bool skip_line_end,
                      ScanSteps* steps, Where where) {
  const bool copy = mode == ScanMode::kCopy && out != nullptr;
  const bool counted = steps != nullptr && steps->exhausted != nullptr;
  bool skip_pending = skip_line_end;
  for (;;) {
    FatalIoCheck(where);
    // A run of held bytes that holds no whole mark (nor a 26, nor a CR
    // while the line-end skip is pending) passes in one go: one by one, each
    // would only be copied or skipped. Broken marks pass with the run: they
    // and their breaking bytes are copied as they stand and start nothing.
    const std::span<const unsigned char> held = HeldText(in);
    if (!held.empty()) {
      const unsigned char* from = held.data();
      const unsigned char* stop = from + held.size();
      if (const void* eof = std::memchr(from, kEndOfFile, size_t(stop - from)))
        stop = static_cast<const unsigned char*>(eof);
      if (skip_pending) {
        if (const void* cr = std::memchr(from, kCR, size_t(stop - from)))
          stop = static_cast<const unsigned char*>(cr);
      }
      const unsigned char* at = PassWithoutMark(from, stop);
      int32_t taken = 0;
      if (counted && at > from) at = PassSteps(from, at, steps->allowance, taken);
      if (at > from) {
        if (copy)
          TryWriteText(*out, std::string_view(reinterpret_cast<const char*>(from), size_t(at - from)));
        TakeText(in, uint32_t(at - from));
        CountSteps(steps, taken, where);
        if (TryAtEnd(in)) break;
        continue;
      }
    }
    unsigned char c = ReadChar(in);
    if (skip_pending && c == kCR) {
      ReadChar(in);  // the LF of the separator line
      c = ReadChar(in);
      skip_pending = false;
    }
    if (c != '-') {
      if (copy) WriteChar(*out, c);
    } else {
      int matched = 1;
      while (matched < 5) {
        unsigned char d = ReadChar(in);
        if (d != static_cast<unsigned char>(kSeparatorMark[size_t(matched)])) {
          // The breaking byte goes with the broken mark and starts nothing.
          if (copy) {
            char piece[5];
            std::memcpy(piece, kSeparatorMark.data(), size_t(matched));
            piece[matched] = char(d);
            TryWriteText(*out, std::string_view(piece, size_t(matched + 1)));
          }
          break;
        }
        ++matched;
      }
      if (matched == 5) {
        ReadChar(in);
        while (!TryAtLineEnd(in)) ReadChar(in);
        CountSteps(steps, 1, where);
        FatalIoCheck(where);
        return ScanEnd::kSeparatorFound;
      }
    }
    CountSteps(steps, 1, where);
    if (TryAtEnd(in)) break;
  }
  FatalIoCheck(where);
  return ScanEnd::kFileEnded;
}

void PassArticles(TextFile& text, int32_t count, Where where) {
  SkipLine(text, where);
  for (int32_t i = 0; i < count; ++i)
    SeparatorScan(text, ScanMode::kSkip, nullptr, i != 0, nullptr, where);
}
