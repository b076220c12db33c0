// The separator scan: the walk over an article's body up to the next
// separator mark, shared by everything that reads or writes a store's text.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/io.h"

enum class ScanMode { kCopy, kSkip };
enum class ScanEnd { kSeparatorFound, kFileEnded };

// The steps of a scan are counted for a caller that must act after a given
// number of them (the display's page pause): a step is a character, a broken
// mark with its breaking byte, or the found mark with the rest of its line.
// The scan takes at most `allowance` steps, then calls `exhausted`, which
// does its work and gives the next allowance.
struct ScanSteps {
  int32_t allowance = 0;
  int32_t (*exhausted)(void* context) = nullptr;
  void* context = nullptr;
  // A caller whose page end at times does nothing but write `quiet_text`
  // and give `quiet_allowance` says so: while `quiet(context)` is true, a
  // copying scan writes many pages and their page-end bytes at once.
  bool (*quiet)(void* context) = nullptr;
  std::string_view quiet_text;
  int32_t quiet_allowance = 0;
};

// Walks from the file's position: copies (or skips) the body up to the next
// separator mark, whose line is consumed up to its CR, or to the end.
// With skip_line_end, a CR (and the byte after it) read first is dropped:
// the line end of a separator line that an earlier scan left unread.
// Stops the program at the caller's place when a read or write fails.
ScanEnd SeparatorScan(TextFile& in, ScanMode mode, TextFile* out, bool skip_line_end = false,
                      ScanSteps* steps = nullptr, Where where = Where::current());

// Passes the first `count` articles of a text opened at its start: its
// first separator line with its line end, then `count` bodies, as the
// promotion's scans pass them. The file is left on the CR of the next
// article's separator line, or at its end.
void PassArticles(TextFile& text, int32_t count, Where where = Where::current());

// Over bytes where the scan is in its start state (no partial mark pending):
// how far they pass without a whole separator mark. Gives either the place
// of the first whole mark, or a place in front of a possible mark that the
// bytes up to `stop` cannot decide; in both the scan is in its start state.
const unsigned char* PassWithoutMark(const unsigned char* from, const unsigned char* stop);

// Over bytes from a place where the scan is in its start state: where the
// first `allowance` steps of the scan end, and how many steps that is. It
// takes fewer when the bytes end first, and stops in front of a whole mark
// and in front of a partial one that `stop` cuts off (over bytes that
// PassWithoutMark passes, neither happens).
const unsigned char* PassSteps(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t& taken);

// The places where pages of steps end in a run of bytes, as PassPages
// notes them.
struct PageEnds {
  static constexpr int32_t kCapacity = 256;
  int32_t count = 0;
  const unsigned char* at[kCapacity];
};

// Where PassPages copies the bytes it passes: to `into`, with `page_end`
// in front of each page end it notes. `into` has room for all the bytes up
// to the pass's stop, for `page_end` at every place PageEnds can hold, and
// for kOverrun bytes more, which the copy may write past its end. `written`
// is set to the end of the copy.
struct PageCopy {
  static constexpr size_t kOverrun = 64;  // a block of the vector form
  unsigned char* into = nullptr;
  std::string_view page_end;
  unsigned char* written = nullptr;
};

// As PassSteps, but where the allowance ends it notes the place and goes
// on with `page` steps at a time, until the bytes end, a 26 or a mark stops
// it, or `ends` is full (it then stops at the last place noted). `taken` is the
// number of steps after the last place noted, or from `from` when none is.
// The bytes passed go to `copy`, the page ends' text between them.
const unsigned char* PassPages(const unsigned char* from, const unsigned char* stop,
                               int32_t allowance, int32_t page, PageEnds& ends, int32_t& taken,
                               PageCopy& copy);

// After `from`: the first "-[@" (the head of a separator mark, whole or
// broken) that follows a CR or an LF, or the first 26, whichever comes
// first; null when there is neither.
const unsigned char* NextLineMarkHeadOrEnd(const unsigned char* from, const unsigned char* stop);

namespace scan_detail {
// Whether the bulk passes use the processor's vector instructions: -1 until
// the first scan asks the processor (tests set 0 to check the plain forms
// against the vector ones, and 1 where the processor has them).
extern int use_vectors;
}  // namespace scan_detail
