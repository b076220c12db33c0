// The stored body: an incoming body as it goes into a store's text.
#include "server/store_append.h"
#include "store/mark_rule.h"
#include "store/scan.h"

namespace {
constexpr std::string_view kMark = kSeparatorMark;

// A mark in a body is stored with one dash more in front: the scan then
// takes it for text.
template <typename Sink>
void EscapedMark(Sink& out) {
  out.Char('-');
  out.Text(kMark);
}

// Where the stored body goes: a store's text file, or a count of its bytes.
struct TextSink {
  TextFile& file;
  void Text(std::string_view bytes, Where where = Where::current()) {
    WriteText(file, bytes, where);
  }
  void Char(unsigned char c) { WriteChar(file, c); }  // its error waits for the check
  void LineEnd(Where where = Where::current()) { WriteLineEnd(file, where); }
};

struct CountSink {
  int64_t bytes = 0;
  void Text(std::string_view text) { bytes += int64_t(text.size()); }
  void Char(unsigned char) { ++bytes; }
  void LineEnd() { bytes += 2; }
};

// The one definition of the stored body. A separator mark in the body gets
// one dash more in front of each place where the separator scan would take
// it for the next article ("-[@] " is stored as "--[@] ", "---[@] " as
// "----[@] "), and a body that does not end in a line end gets CR LF, so
// that the next separator line always begins a line. The readable text ends
// at a byte 26. Gives true when the body is empty.
template <typename Sink>
bool PutStoredBody(Sink& out, const BodyReader& body) {
  MarkWalk walk;  // the mark's bytes read and held back
  unsigned char last = 0;
  unsigned char before_last = 0;
  bool empty = true;
  bool ended = false;
  while (!ended) {
    const unsigned char* bytes = nullptr;
    uint32_t count = body.next(body.context, &bytes);
    FatalIoCheck();
    if (count == 0) break;
    if (const void* eof = std::memchr(bytes, kEndOfFile, count)) {
      count = uint32_t(static_cast<const unsigned char*>(eof) - bytes);
      ended = true;
      if (count == 0) break;
    }
    empty = false;
    before_last = count >= 2 ? bytes[count - 2] : last;
    last = bytes[count - 1];
    uint32_t i = 0;
    while (i < count) {
      if (walk.held == 0) {
        // The bytes up to the next whole mark, or up to a possible one that
        // the block cannot decide, go out in one piece: broken marks pass
        // with their breaking bytes, which start nothing.
        const unsigned char* at = PassWithoutMark(bytes + i, bytes + count);
        uint32_t upto = uint32_t(at - bytes);
        if (upto > i) {
          out.Text(std::string_view(reinterpret_cast<const char*>(bytes + i), upto - i));
          i = upto;
        }
        if (count - i >= 5 && std::memcmp(bytes + i, kMark.data(), 5) == 0) {
          EscapedMark(out);
          i += 5;
          continue;
        }
        if (i >= count) break;
        const void* dash = std::memchr(bytes + i, '-', count - i);
        uint32_t run = dash != nullptr ? uint32_t(static_cast<const unsigned char*>(dash) - bytes) - i
                                       : count - i;
        out.Text(std::string_view(reinterpret_cast<const char*>(bytes + i), run));
        i += run;
        if (dash != nullptr) {
          walk.Take('-');
          ++i;
        }
        continue;
      }
      // A mark that a block's end cut off goes on byte by byte.
      const int held = walk.held;
      const unsigned char c = bytes[i++];
      switch (walk.Take(c)) {
        case MarkByte::kWhole: EscapedMark(out); break;
        case MarkByte::kBroken:
          // The byte that breaks the mark goes with it and starts nothing.
          out.Text(kMark.substr(0, size_t(held)));
          out.Char(c);
          break;
        default: break;
      }
    }
    FatalIoCheck();
  }
  if (walk.held > 0) out.Text(kMark.substr(0, size_t(walk.held)));
  if (!empty && last != kCR && !(last == kLF && before_last == kCR)) out.LineEnd();
  return empty;
}

}  // namespace

bool CopyStoredBody(TextFile& out, const BodyReader& body) {
  TextSink sink{out};
  return PutStoredBody(sink, body);
}

int64_t StoredBodyLength(const BodyReader& body) {
  CountSink count;
  PutStoredBody(count, body);
  return count.bytes;
}
