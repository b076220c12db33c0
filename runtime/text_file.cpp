// Text files as streams: the read buffer with its end-of-file and line
// rules, the write buffer, and standard input and output. Opening and
// closing them, and what bypasses the buffers, is in text_open.cpp.
#include <cerrno>

#include "host/host.h"
#include "runtime/layer.h"

using io_detail::pending_error;
using io_detail::StateOf;
using io_detail::TextState;
using Mode = io_detail::TextState::Mode;

namespace {

// Streams text between callers and the host through a buffer per file. Readers go through
// PeekState, which refills by FillText when head has reached tail, then search the held bytes in
// bulk and move head past what they took. Writers add bytes at tail, and FlushState hands them
// over when the buffer is full or the file is written through. A pending error stops readers and
// writers alike, so the first error stands until it is dealt with. Standard input and output are
// ordinary files here, with interrupt checks added where they are consoles.
constinit TextFile standard_input;
constinit TextFile standard_output;

// Gives the next byte without taking it, or -1 both at the end of input and on an error;
// pending_error tells the two apart.
int PeekState(TextState& file) {
  if (!io_detail::ReadableText(file)) return -1;
  if (file.head >= file.tail && !io_detail::FillText(file)) return -1;
  return file.input[file.head];
}

}  // namespace

namespace io_detail {

TextState& StandardInputState() { return StateOf(standard_input); }
TextState& StandardOutputState() { return StateOf(standard_output); }

bool ReadableText(TextState& file) {
  if (pending_error != 0) return false;
  if (file.mode != Mode::kInput) {
    RaiseIoError(kFileNotOpenForInput);
    return false;
  }
  if (file.console) CheckInterrupt();
  return true;
}

bool FillText(TextState& file, bool ready) {
  if (file.head < file.tail) return true;
  // Once the end was seen the host is not asked again, and leaving before the offset moves keeps
  // repeated calls from advancing it twice.
  if (file.input_ended) return false;
  // What the buffer holds, when it holds the bytes last read: they stay
  // when the host says the input has ended, all of them taken, so that a
  // rewind (TryRewindText) finds them again without reading them.
  const bool buffered = !file.console && file.input == file.buffer && file.window_length == 0;
  const int64_t held_offset = file.offset;
  const uint32_t held = file.tail;
  // The offset is the file position of the first held byte: 500 bytes held from 4000 put the next
  // fill at 4500. If that fill finds the end, 4000 and the 500 come back, with head at tail so
  // that nothing is left to read.
  file.offset += file.tail;
  file.head = file.tail = 0;
  DropTextWindow(file);
  if (file.may_map && MapTextWindow(file, file.offset)) return true;
  if (file.long_runs && ReadLongRun(file)) return true;
  if (file.console && !ready) {
    // Whoever reads our output must see it before we wait for an answer.
    FlushState(StandardOutputState());
    WaitForInput();
  }
  for (;;) {
    ssize_t n = host.read(file.fd, file.buffer, kTextBlock);
    if (n > 0) {
      file.tail = uint32_t(n);
      return true;
    }
    if (n == 0) {
      file.input_ended = true;
      if (buffered) {
        file.offset = held_offset;
        file.head = file.tail = held;
      }
      return false;
    }
    if (errno == EINTR) {
      if (file.console) CheckInterrupt();
      continue;
    }
    RaiseHostError(errno, HostDirection::kReading, file.host_path);
    return false;
  }
}

bool WritableText(TextState& file) {
  if (pending_error != 0) return false;
  if (file.mode != Mode::kOutput) {
    RaiseIoError(kFileNotOpenForOutput);
    return false;
  }
  if (file.console) CheckInterrupt();
  return true;
}

// With an error pending, a file keeps its bytes unwritten, but a console still shows them. After
// an attempt the buffer is emptied even on failure, so refused bytes are not sent twice, and the
// offset counts just what was taken.
void FlushState(TextState& file) {
  if (file.mode != Mode::kOutput || file.tail == 0) return;
  if (pending_error != 0 && !file.console) return;
  bool ok = WriteHeld(file, file.console);
  if (file.console) CheckInterrupt();
  if (ok) file.offset += file.tail;
  file.tail = 0;
}

}  // namespace io_detail

TextFile& StandardInput() { return standard_input; }
TextFile& StandardOutput() { return standard_output; }

int PeekChar(TextFile& handle) { return PeekState(StateOf(handle)); }

// An error also counts as the end, so a loop that reads until the end stops.
bool TryAtEndOfText(TextFile& handle) {
  int c = PeekState(StateOf(handle));
  return c < 0 || c == kEndOfFile;
}

bool TryAtLineEnd(TextFile& handle) {
  TextState& file = StateOf(handle);
  int c = PeekState(file);
  return c < 0 || c == kEndOfFile || c == kCR ||
         (c == kLF && file.line_ends == LineEnds::kCROrLF);
}

// Stops in front of the line end or at the maximum and takes neither the line end nor the rest;
// TrySkipLine does that. A maximum of 0 or less reads nothing.
String TryReadLine(TextFile& handle, int max) {
  TextState& file = StateOf(handle);
  String line;
  if (max > 255) max = 255;
  const bool lf_ends_line = file.line_ends == LineEnds::kCROrLF;
  while (line.length < max) {
    int c = PeekState(file);
    if (c < 0 || c == kEndOfFile || c == kCR || (c == kLF && lf_ends_line)) break;
    // Take the run of ordinary bytes held in the buffer at once.
    uint32_t start = file.head;
    uint32_t stop = file.tail;
    // With a maximum of 10 and 4 characters taken, at most 6 more are looked at.
    if (stop - start > uint32_t(max - line.length)) stop = start + uint32_t(max - line.length);
    uint32_t k = stop;
    if (const void* cr = std::memchr(file.input + start, kCR, stop - start))
      k = uint32_t(static_cast<const unsigned char*>(cr) - file.input);
    // Each search covers just the bytes before the last find, so the nearest stop wins: with a CR
    // at 5 and a 26 at 2, the run ends at 2.
    if (const void* eof = std::memchr(file.input + start, kEndOfFile, k - start))
      k = uint32_t(static_cast<const unsigned char*>(eof) - file.input);
    if (lf_ends_line) {
      if (const void* lf = std::memchr(file.input + start, kLF, k - start))
        k = uint32_t(static_cast<const unsigned char*>(lf) - file.input);
    }
    line.Append(std::string_view(reinterpret_cast<const char*>(file.input + start), k - start));
    file.head = k;
    if (k < file.tail) break;  // at the line's CR, a 26, or its maximum
  }
  return line;
}

void TrySkipLine(TextFile& handle) {
  TextState& file = StateOf(handle);
  bool lf_ends_line = &handle == &standard_input || file.line_ends == LineEnds::kCROrLF;
  for (;;) {
    if (PeekState(file) < 0) return;
    // Search the held bytes in bulk: the line ends at a CR (or, on standard
    // input and in a text read with LF line ends, an LF); a 26 stops the
    // skip in front of it.
    const unsigned char* from = file.input + file.head;
    const unsigned char* end = file.input + file.tail;
    auto* cr = static_cast<const unsigned char*>(std::memchr(from, kCR, size_t(end - from)));
    const unsigned char* stop = cr != nullptr ? cr : end;
    auto* eof = static_cast<const unsigned char*>(std::memchr(from, kEndOfFile, size_t(stop - from)));
    if (eof != nullptr) stop = eof;
    if (lf_ends_line) {
      // Searching only before the CR leaves the LF of a CR LF pair to the step at the end, so the
      // pair is one line end.
      auto* lf = static_cast<const unsigned char*>(std::memchr(from, kLF, size_t(stop - from)));
      if (lf != nullptr) {
        file.head = uint32_t(lf + 1 - file.input);
        return;
      }
    }
    if (eof != nullptr) {
      file.head = uint32_t(eof - file.input);
      return;
    }
    if (cr == nullptr) {
      file.head = file.tail;
      continue;
    }
    file.head = uint32_t(cr + 1 - file.input);
    // The LF may lie in the next fill, so it is peeked for and not looked up in the held bytes,
    // which may be used up.
    if (PeekState(file) == kLF) ++file.head;
    return;
  }
}

// The bytes are not taken, and a 26 among them does not cut the view short. A refill makes the
// view stale.
std::span<const unsigned char> TryHoldText(TextFile& handle) {
  TextState& file = StateOf(handle);
  if (PeekState(file) < 0) return {};
  return {file.input + file.head, file.tail - file.head};
}


void TryFlushText(TextFile& handle) { io_detail::FlushState(StateOf(handle)); }

void TryWriteText(TextFile& handle, std::string_view text) {
  TextState& file = StateOf(handle);
  if (!io_detail::WritableText(file)) return;
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    if (file.tail >= kTextBlock) {
      io_detail::FlushState(file);
      if (pending_error != 0) return;
    }
    size_t room = kTextBlock - file.tail;
    size_t n = left < room ? left : room;
    std::memcpy(file.buffer + file.tail, bytes, n);
    file.tail += uint32_t(n);
    bytes += n;
    left -= n;
  }
  if (file.write_through) io_detail::FlushState(file);
}

// The room may be larger than wanted, and nothing counts as written until CommitWrittenText. A
// write-through file gets no room, because the commit does not flush. An empty span can thus come
// without an error pending.
std::span<unsigned char> TryWriteRoom(TextFile& handle, size_t wanted) {
  TextState& file = StateOf(handle);
  if (!io_detail::WritableText(file) || file.write_through || wanted > kTextBlock) return {};
  if (kTextBlock - file.tail < wanted) {
    io_detail::FlushState(file);
    if (pending_error != 0) return {};
  }
  return {file.buffer + file.tail, kTextBlock - file.tail};
}

void CommitWrittenText(TextFile& handle, size_t count) {
  TextState& file = StateOf(handle);
  file.tail += uint32_t(count < kTextBlock - file.tail ? count : kTextBlock - file.tail);
}

void TryWriteNumber(TextFile& file, int32_t value) { TryWriteText(file, ToText(value).view()); }

int64_t TextWriteOffset(TextFile& handle) {
  TextState& file = StateOf(handle);
  // Bytes handed over plus bytes still held: 8000 and 100 give 8100.
  return file.offset + file.tail;
}

void TryCopyTextRest(TextFile& in_handle, TextFile& out) {
  TextState& in = StateOf(in_handle);
  WriteChar(out, ReadChar(in_handle));
  for (;;) {
    int c = PeekState(in);
    if (c < 0 || c == kEndOfFile || pending_error != 0) return;
    // The held bytes up to a 26 at once.
    const unsigned char* from = in.input + in.head;
    size_t held = in.tail - in.head;
    const void* stop = std::memchr(from, kEndOfFile, held);
    size_t run = stop != nullptr ? size_t(static_cast<const unsigned char*>(stop) - from) : held;
    TryWriteText(out, std::string_view(reinterpret_cast<const char*>(from), run));
    // The peek saw a byte other than 26, so the run is at least 1 and the loop moves on.
    in.head += uint32_t(run);
  }
}

void Say(std::string_view text, Where where) {
  TryWriteText(standard_output, text);
  FatalIoCheck(where);
}

void SayLine(std::string_view text, Where where) {
  TryWriteText(standard_output, text);
  // Checked before the line end is written, so a failure in the text is met first.
  FatalIoCheck(where);
  TryWriteText(standard_output, "\r\n");
  FatalIoCheck(where);
}

void SayLineEnd(Where where) {
  TryWriteText(standard_output, "\r\n");
  FatalIoCheck(where);
}

void SayNumber(int32_t value, Where where) {
  TryWriteNumber(standard_output, value);
  FatalIoCheck(where);
}
