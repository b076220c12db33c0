// The separator scan. Byte by byte it is a small walk: a '-' starts a mark,
// each following byte of "-[@] " goes on with it, any other byte breaks it
// (and goes with the broken mark, starting nothing). Runs of bytes that hold
// no whole mark pass in bulk; the byte-wise walk is left for the places
// where a mark may stand.
#include "store/scan.h"

#include <cstring>

#include "store/mark_rule.h"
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



// Counts steps for a caller that asked for them; it acts when its allowance
// is used up.
void CountSteps(ScanSteps* steps, int32_t taken, Where where) {
  if (steps == nullptr || steps->exhausted == nullptr) return;
  steps->allowance -= taken;
  if (steps->allowance > 0) return;
  FatalIoCheck(where);
  steps->allowance = steps->exhausted(steps->context);
}



// What one scan works with: its text, where a copy goes (null for a skip),
// its steps when they are counted, and whether the line end of a separator
// line that an earlier scan left unread is still to be dropped.
struct ScanRun {
  TextFile& in;
  TextFile* out;
  ScanSteps* steps;
  bool counted;
  bool skip_pending;
  Where where;
};

// How far the held bytes `from` to `stop` pass in bulk, and how many steps
// that is for a counted scan: a counted scan passes a page of steps at a
// time, up to a 26; an uncounted one up to the next whole mark (nor a 26,
// nor a CR while the line-end skip is pending). Broken marks pass with the
// run: they and their breaking bytes start nothing.
const unsigned char* BulkEnd(const ScanRun& run, const unsigned char* from,
                             const unsigned char* stop, int32_t& taken) {
  if (run.counted && !run.skip_pending) {
    // Where the readable text ends, as far as a page of steps can reach.
    const unsigned char* text_end = PageReach(from, stop, run.steps->allowance);
    if (const void* eof = std::memchr(from, kEndOfFile, size_t(text_end - from)))
      text_end = static_cast<const unsigned char*>(eof);
    return PassSteps(from, text_end, run.steps->allowance, taken);
  }
  // A counted scan looks no further than a page of steps can reach.
  if (run.counted) stop = PageReach(from, stop, run.steps->allowance);
  if (const void* eof = std::memchr(from, kEndOfFile, size_t(stop - from)))
    stop = static_cast<const unsigned char*>(eof);
  if (run.skip_pending) {
    if (const void* cr = std::memchr(from, kCR, size_t(stop - from)))
      stop = static_cast<const unsigned char*>(cr);
  }
  const unsigned char* at = PassWithoutMark(from, stop);
  if (run.counted && at > from) at = PassSteps(from, at, run.steps->allowance, taken);
  return at;
}

// Passes (copies or skips) a run of the held bytes that holds no whole mark
// in one go: one by one, each would only be copied or skipped. Many pages at
// once while nobody can answer the pauses. False when nothing passed: the
// next byte must be walked on its own.
bool PassHeldBytes(ScanRun& run) {
  const std::span<const unsigned char> held = HeldText(run.in);
  if (held.empty()) return false;
  const unsigned char* from = held.data();
  const unsigned char* stop = from + held.size();
  if (run.counted && !run.skip_pending && run.out != nullptr && run.steps->quiet != nullptr &&
      run.steps->quiet(run.steps->context) && CopyQuietPages(run.in, from, stop, *run.out, *run.steps))
    return true;
  int32_t taken = 0;
  const unsigned char* at = BulkEnd(run, from, stop, taken);
  if (at == from) return false;
  if (run.out != nullptr)
    TryWriteText(*run.out, std::string_view(reinterpret_cast<const char*>(from), size_t(at - from)));
  TakeText(run.in, uint32_t(at - from));
  CountSteps(run.steps, taken, run.where);
  return true;
}

// One step of the byte-wise walk from the byte `c` just read: a byte of
// text, a broken mark with its breaking byte (both copied as they stand),
// or a whole mark. True for a whole mark.
bool WalkOneStep(TextFile& in, unsigned char c, TextFile* out) {
  char piece[kSeparatorMark.size()];
  size_t length = 0;
  MarkWalk walk;
  for (;;) {
    piece[length++] = char(c);
    const MarkByte got = walk.Take(c);
    if (got == MarkByte::kWhole) return true;
    if (got != MarkByte::kHeld) break;
    c = ReadChar(in);
  }
  if (out == nullptr) return false;
  if (length == 1)
    WriteChar(*out, static_cast<unsigned char>(piece[0]));
  else
    TryWriteText(*out, std::string_view(piece, length));
  return false;
}

}  // namespace

ScanEnd SeparatorScan(TextFile& in, ScanMode mode, TextFile* out, bool skip_line_end,
                      ScanSteps* steps, Where where) {
  ScanRun run{in, mode == ScanMode::kCopy ? out : nullptr, steps,
              steps != nullptr && steps->exhausted != nullptr, skip_line_end, where};
  for (;;) {
    FatalIoCheck(where);
    if (PassHeldBytes(run)) {
      if (TryAtEnd(in)) break;
      continue;
    }
    unsigned char c = ReadChar(in);
    if (run.skip_pending && c == kCR) {
      ReadChar(in);  // the LF of the separator line
      c = ReadChar(in);
      run.skip_pending = false;
    }
    if (WalkOneStep(in, c, run.out)) {
      // The separator line is consumed up to its CR: one byte, then the rest.
      ReadChar(in);
      while (!TryAtLineEnd(in)) ReadChar(in);
      CountSteps(steps, 1, where);
      FatalIoCheck(where);
      return ScanEnd::kSeparatorFound;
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
