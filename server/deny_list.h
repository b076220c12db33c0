// The deny list against the run's authors. An author and a line of
// CallSign.NOT compare in one form: their first six characters, upper-cased,
// without trailing blanks; so the line N9BAD refuses the author "N9BAD " that
// the intake makes of a five-character call sign, and ABCDEF-7 still refuses
// ABCDEF. The form is packed in a word, and the deny list is read once, each
// line's form made in place in the read buffer and looked up among the
// authors' words before anything of it is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "store/store.h"

class DenyForms {
 public:
  void Clear();
  // Room for `count` authors without a rehash.
  void Reserve(size_t count);
  // Holds the author's form (if it is not held yet).
  void Add(std::string_view author);
  // Whether the deny list, read since the author was added, refuses it.
  bool Refused(std::string_view author) const;
  // Reads the deny list once and marks every held form that a line refuses;
  // gives whether any is. A line is read as the intake's line reads take
  // it: up to a CR or a lone LF, the LF after a CR belonging to that line
  // end, a 26 ending the list (an empty file is one empty line). The list
  // is open for reading; it is closed at its end.
  bool ReadDenyList(TextFile& list);

  // A form as a word: its bytes from the lowest, its length above them and
  // the top bit set, so that the empty form is a word too.
  static uint64_t FormWord(std::string_view text);

 private:
  static constexpr uint64_t kHeld = uint64_t(1) << 63;
  static constexpr uint64_t kRefusedBit = uint64_t(1) << 62;
  size_t SlotOf(uint64_t word) const;
  void Mark(uint64_t word);
  void Rehash(size_t slot_count);
  std::vector<uint64_t> slots_ = std::vector<uint64_t>(16);  // 0: free
  size_t count_ = 0;
  int shift_ = 60;
  bool any_refused_ = false;
};
