// The deny list against the run's authors (deny_list.h).
#include "server/deny_list.h"

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

inline unsigned char Upper(unsigned char c) {
  return unsigned(c - 'a') < 26u ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

// The word of a form's first `taken` bytes, gathered upper-cased: trailing
// blanks go, then the length and the top bit come in.
inline uint64_t Finish(uint64_t bytes, unsigned taken) {
  while (taken > 0 && ((bytes >> (8 * (taken - 1))) & 0xFF) == ' ') {
    --taken;
    bytes &= ~(uint64_t(0xFF) << (8 * taken));
  }
  return bytes | uint64_t(taken) << 48 | uint64_t(1) << 63;
}

}  // namespace

uint64_t DenyForms::FormWord(std::string_view text) {
  uint64_t bytes = 0;
  const unsigned taken = text.size() < 6 ? unsigned(text.size()) : 6u;
  for (unsigned i = 0; i < taken; ++i)
    bytes |= uint64_t(Upper(static_cast<unsigned char>(text[i]))) << (8 * i);
  return Finish(bytes, taken);
}

void DenyForms::Clear() {
  slots_.assign(16, 0);
  shift_ = 60;
  count_ = 0;
  any_refused_ = false;
}

size_t DenyForms::SlotOf(uint64_t word) const { return size_t((word * kMultiplier) >> shift_); }

void DenyForms::Reserve(size_t count) {
  size_t slot_count = slots_.size();
  while (count * 2 > slot_count) slot_count *= 2;
  if (slot_count != slots_.size()) Rehash(slot_count);
}

void DenyForms::Rehash(size_t slot_count) {
  std::vector<uint64_t> old(slot_count, 0);
  old.swap(slots_);
  shift_ = 64 - __builtin_ctzll(slot_count);
  const size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = SlotOf(slot & ~kRefusedBit);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void DenyForms::Add(std::string_view author) {
  const uint64_t word = FormWord(author);
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word);; i = (i + 1) & mask) {
    if (slots_[i] == 0) break;
    if ((slots_[i] & ~kRefusedBit) == word) return;
  }
  if ((count_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
  size_t i = SlotOf(word);
  while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = word;
  ++count_;
}

bool DenyForms::Refused(std::string_view author) const {
  if (!any_refused_) return false;
  const uint64_t word = FormWord(author);
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word); slots_[i] != 0; i = (i + 1) & mask)
    if ((slots_[i] & ~kRefusedBit) == word) return (slots_[i] & kRefusedBit) != 0;
  return false;
}

// A line's form: the held author it is, if any, is refused.
inline void DenyForms::Mark(uint64_t word) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = SlotOf(word); slots_[i] != 0; i = (i + 1) & mask) {
    if ((slots_[i] & ~kRefusedBit) == word) {
      slots_[i] |= kRefusedBit;
      any_refused_ = true;
      return;
    }
  }
}

bool DenyForms::ReadDenyList(TextFile& list) {
  uint64_t bytes = 0;       // the line's first bytes, upper-cased
  unsigned taken = 0;       // how many
  bool in_line = false;     // a line has begun that has not ended
  bool first_line = true;   // no line has ended yet
  bool after_cr = false;    // a CR ended the last block: an LF after it is its line end's
  bool ended = false;       // a 26 ended the list
  while (!ended) {
    const std::span<const unsigned char> held = HeldText(list);
    FatalIoCheck();
    if (held.empty()) break;
    const unsigned char* p = held.data();
    const unsigned char* const end = p + held.size();
    if (after_cr && *p == kLF) ++p;
    after_cr = false;
    while (p < end) {
      const unsigned char c = *p++;
      if (c != kCR && c != kLF && c != kEndOfFile) {
        if (taken < 6) bytes |= uint64_t(Upper(c)) << (8 * taken++);
        in_line = true;
        continue;
      }
      if (c == kEndOfFile) {
        ended = true;
        break;
      }
      Mark(Finish(bytes, taken));
      bytes = 0;
      taken = 0;
      in_line = false;
      first_line = false;
      if (c == kCR) {
        if (p == end)
          after_cr = true;
        else if (*p == kLF)
          ++p;
      }
    }
    TakeText(list, uint32_t(held.size()));
  }
  // A last line without its line end, or the one line of an empty list.
  if (in_line || first_line) Mark(Finish(bytes, taken));
  CloseText(list);
  return any_refused_;
}
