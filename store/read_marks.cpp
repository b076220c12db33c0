// The marks file's bytes: what a board user has read.
#include "store/read_marks.h"

#include <algorithm>

namespace {

// Turns lists of article fingerprints into the bytes of a marks file and back, and thins such a
// list to what the newspaper still holds. Writer and reader share one layout and one hash, which
// serves both as an article's fingerprint and as the file's closing checksum, so a change to
// either makes existing files read as damaged.
constexpr std::string_view kMagic = "NEWSRD1\n";
constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

uint64_t Fnv(std::string_view bytes, uint64_t hash = kFnvStart) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

uint64_t LittleEndian(std::string_view bytes, size_t at, int width) {
  uint64_t value = 0;
  // Goes from the highest byte down: 02 01 at width 2 gives 1, then 1 << 8 | 2 = 258. The cast
  // keeps bytes from 0x80 up from being sign-extended.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
  return value;
}

void AppendLittleEndian(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(char(value >> (8 * i) & 0xFF));
}

}  // namespace

uint64_t MarkOf(const ArticleRecord& record) {
  uint64_t mark = Fnv(KeyOf(record).view());
  // 0 stands for "no mark" in KeptMarks.
  return mark == 0 ? 1 : mark;
}

std::string MarksName(std::string_view callsign) {
  // Without a '-', find gives npos and the whole call sign is kept.
  std::string name(callsign.substr(0, callsign.find('-')));
  if (name.empty() || name.size() > 10) return "";
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "";
  }
  return name;
}

MarksRead ParseMarks(std::string_view bytes, std::vector<uint64_t>& marks) {
  marks.clear();
  // At least 20 bytes, so the count and the sum can be read within bounds.
  if (bytes.size() < kMarksHeaderSize + 8 || bytes.size() > kMaxMarksFileSize ||
      bytes.substr(0, kMagic.size()) != kMagic)
    return MarksRead::kDamaged;
  uint64_t count = LittleEndian(bytes, kMagic.size(), 4);
  if (count > kMaxMarks || bytes.size() != kMarksHeaderSize + 8 * count + 8)
    return MarksRead::kDamaged;
  size_t sum_at = bytes.size() - 8;
  if (LittleEndian(bytes, sum_at, 8) != Fnv(bytes.substr(0, sum_at))) return MarksRead::kDamaged;
  // Filled only after the sum agrees, so a damaged file leaves the list empty.
  for (size_t i = 0; i < count; ++i) marks.push_back(LittleEndian(bytes, kMarksHeaderSize + 8 * i, 8));
  return MarksRead::kSound;
}

std::string MarksBytes(const std::vector<uint64_t>& marks) {
  size_t count = std::min<size_t>(marks.size(), kMaxMarks);
  std::string out(kMagic);
  AppendLittleEndian(out, count, 4);
  for (size_t i = 0; i < count; ++i) AppendLittleEndian(out, marks[i], 8);
  // The sum is taken before its own bytes are appended.
  AppendLittleEndian(out, Fnv(out), 8);
  return out;
}

std::vector<uint64_t> KeptMarks(const std::vector<uint64_t>& read,
                                const std::vector<uint64_t>& newspaper, uint64_t add) {
  std::vector<uint64_t> sorted = read;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint64_t> kept;
  for (uint64_t mark : newspaper) {
    // The binary search needs the sorted copy; `read` may come in any order.
    bool is_read = mark == add || std::binary_search(sorted.begin(), sorted.end(), mark);
    if (is_read && std::find(kept.begin(), kept.end(), mark) == kept.end()) kept.push_back(mark);
    if (kept.size() == kMaxMarks) break;
  }
  return kept;
}
