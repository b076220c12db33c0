// The separator scan. Byte by byte it is a small walk: a '-' starts a mark,
// each following byte of "-[@] " goes on with it, any other byte breaks it
// (and goes with the broken mark, starting nothing). Runs of bytes that hold
// no whole mark pass in bulk; the byte-wise walk is left for the places
// where a mark may stand.
#include "store/scan.h"

#include <cstring>

#include "store/store.h"

namespace {

// The bytes that a page of `left` steps can reach at most: a step is at
// most a broken mark of four bytes and its breaking byte.
const unsigned char* PageReach(const unsigned char* p, const unsigned char* stop, int32_t left) {
  const size_t reach = size_t(left) * 5 + 5;
  return size_t(stop - p) < reach ? stop : p + reach;
}

}  // namespace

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
  const unsigned char* text_end = nullptr;
  int64_t text_end_fill = -1;  // the held bytes' end in the file when text_end was found
  for (;;) {
    FatalIoCheck(where);
    // A run of held bytes that holds no whole mark (nor a 26, nor a CR
    // while the line-end skip is pending) passes in one go: one by one, each
    // would only be copied or skipped. Broken marks pass with the run: they
    // and their breaking bytes are copied as they stand and start nothing.
    // A counted scan passes a page of steps at a time, straight from the
    // held bytes up to a 26.
    const std::span<const unsigned char> held = HeldText(in);
    if (!held.empty()) {
      const unsigned char* from = held.data();
      const unsigned char* stop = from + held.size();
      const unsigned char* at;
      int32_t taken = 0;
      if (counted && !skip_pending) {
        // Where the readable text ends in the held bytes, found once per fill.
        if (text_end_fill != HeldTextEnd(in) || text_end < from) {
          const void* eof = std::memchr(from, kEndOfFile, size_t(stop - from));
          text_end = eof != nullptr ? static_cast<const unsigned char*>(eof) : stop;
          text_end_fill = HeldTextEnd(in);
        }
        at = PassSteps(from, text_end, steps->allowance, taken);
      } else {
        // A counted scan looks no further than a page of steps can reach.
        if (counted) stop = PageReach(from, stop, steps->allowance);
        if (const void* eof = std::memchr(from, kEndOfFile, size_t(stop - from)))
          stop = static_cast<const unsigned char*>(eof);
        if (skip_pending) {
          if (const void* cr = std::memchr(from, kCR, size_t(stop - from)))
            stop = static_cast<const unsigned char*>(cr);
        }
        at = PassWithoutMark(from, stop);
        if (counted && at > from) at = PassSteps(from, at, steps->allowance, taken);
      }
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
