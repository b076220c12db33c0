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

// Copies the pages of a run at once, while the caller's page ends only write
// their text: one pass over the run finds where its pages end and copies
// the bytes, with the page-end text between them, straight into the
// output's buffer. False when the output takes no bytes in place (it writes
// each byte through, or an error is pending), or when the run passes no
// step (a mark, or a partial one that its end cuts off, stands at its
// start): the scan then goes on a page at a time.
bool CopyQuietPages(TextFile& in, const unsigned char* from, const unsigned char* stop,
                    TextFile& out, ScanSteps& steps) {
  static PageEnds ends;
  const std::span<unsigned char> room = TryWriteRoom(out, kTextBlock / 4);
  // The room takes the bytes, a page-end text at every place the notes
  // hold, and what the copy writes past its end.
  const size_t reserved = steps.quiet_text.size() * PageEnds::kCapacity + PageCopy::kOverrun;
  if (room.size() <= reserved) return false;
  const size_t fits = room.size() - reserved;
  if (size_t(stop - from) > fits) stop = from + fits;
  PageCopy copy{room.data(), steps.quiet_text};
  int32_t taken = 0;
  const unsigned char* at =
      PassPages(from, stop, steps.allowance, steps.quiet_allowance, ends, taken, copy);
  if (at == from) return false;
  CommitWrittenText(out, size_t(copy.written - room.data()));
  TakeText(in, uint32_t(at - from));
  steps.allowance = (ends.count > 0 ? steps.quiet_allowance : steps.allowance) - taken;
  return true;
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
  for (;;) {
    FatalIoCheck(where);
    // A run of held bytes that holds no whole mark (nor a 26, nor a CR
    // while the line-end skip is pending) passes in one go: one by one, each
    // would only be copied or skipped. Broken marks pass with the run: they
    // and their breaking bytes are copied as they stand and start nothing.
    // A counted scan passes a page of steps at a time, straight from the
    // held bytes up to a 26; many pages at once while nobody can answer
    // the pauses.
    const std::span<const unsigned char> held = HeldText(in);
    if (!held.empty()) {
      const unsigned char* from = held.data();
      const unsigned char* stop = from + held.size();
      const unsigned char* at;
      int32_t taken = 0;
      if (counted && !skip_pending) {
        if (copy && steps->quiet != nullptr && steps->quiet(steps->context) &&
            CopyQuietPages(in, from, stop, *out, *steps)) {
          if (TryAtEnd(in)) break;
          continue;
        }
        // Where the readable text ends, as far as a page of steps can reach.
        const unsigned char* text_end = PageReach(from, stop, steps->allowance);
        if (const void* eof = std::memchr(from, kEndOfFile, size_t(text_end - from)))
          text_end = static_cast<const unsigned char*>(eof);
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
