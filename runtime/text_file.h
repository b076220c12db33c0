// Text files: buffered reading and writing of the store's texts, the
// incoming file and the console, with the end-of-file byte 26 and the CR
// line ends of the board's files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/errors.h"
#include "host/host_path.h"
#include "runtime/short_string.h"

inline constexpr unsigned char kCR = 13;
inline constexpr unsigned char kLF = 10;
inline constexpr unsigned char kEndOfFile = 26;

// Host block size for text files. The 128-byte buffer of the DOS programs
// was a DOS matter; only what a run shows and writes must stay the same.
inline constexpr uint32_t kTextBlock = 64 * 1024;

// Where a line of a text ends when it is read: at a CR (a CR LF counts as
// one line end), as in the board's files; or also at a lone LF, for the
// files that sysops edit on Linux.
enum class LineEnds : uint8_t { kCR, kCROrLF };

class TextFile;
namespace io_detail {
// Every member starts at zero, so that a file with static storage needs
// little work at start and its buffer's pages are not touched before they
// are used.
struct alignas(4096) TextState {
  enum class Mode : uint8_t { kClosed, kInput, kOutput };
  FileName name;
  Mode mode = Mode::kClosed;
  int fd = 0;                  // while open
  bool console = false;        // standard input or standard output
  bool write_through = false;  // standard output on a terminal
  bool translate = false;      // standard output shown in UTF-8
  bool pictures = false;       // a terminal shown code page 437: control bytes as ^X
  bool input_ended = false;    // the host reported the end of the input
  LineEnds line_ends = LineEnds::kCR;
  uint32_t head = 0;           // next unread byte (input) / 0 (output)
  uint32_t tail = 0;           // end of the bytes held in the buffer
  int64_t offset = 0;          // file offset of the buffer's first byte
  // Where the held input bytes are: the buffer, or a window of the file
  // mapped for reading (set when the file is opened for input).
  const unsigned char* input = nullptr;
  bool may_map = false;        // the file's big runs are read through windows
  bool long_runs = false;      // or into the room of long runs
  size_t window_length = 0;    // of the window held, or 0
  int64_t opened_size = 0;     // opened for an append not begun: the size at the open
  // After the small members, on the state's first page (the state starts
  // a page): a short path and the first bytes of the buffer beside them.
  HostPath host_path;  // what the sysop reads when an operation on it fails
  unsigned char buffer[kTextBlock] = {};
};
TextState& StateOf(TextFile& file);
bool ReadableText(TextState& file);
// Refills the buffer. Standard input first hands the output over and waits
// for bytes, unless `ready`: the caller has just seen it ready (bytes or its
// end), and the read takes them at once.
bool FillText(TextState& file, bool ready = false);
// The mapped windows of a file read through them.
bool MapTextWindow(TextState& file, int64_t next);
bool ReadLongRun(TextState& file);
void DropTextWindow(TextState& file);
bool WritableText(TextState& file);
void FlushState(TextState& file);
}  // namespace io_detail

// Only the layer sees inside a text file.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

 private:
  io_detail::TextState state_;
  friend io_detail::TextState& io_detail::StateOf(TextFile& file);
};
inline io_detail::TextState& io_detail::StateOf(TextFile& file) { return file.state_; }

// Whether the file is open (for reading or for writing).
inline bool TextOpen(TextFile& file) {
  return io_detail::StateOf(file).mode != io_detail::TextState::Mode::kClosed;
}

TextFile& StandardInput();
TextFile& StandardOutput();

// The Try forms leave an error pending; the plain forms stop the program at
// the caller's place.
void TryOpenRead(TextFile& file, const String& name);
// For a big text (a MiB or more) that a reader holding the store's lock
// passes once, from its start on: it is read in long runs through one
// reused room rather than the buffer's blocks.
void ReadInLongRuns(TextFile& file);
// From here on, unless standard output is a pipe or a socket (into which a
// copy is faster from the long runs), the text's long runs are looked at in
// windows of a mapping of the file rather than copied in. A file cut by
// another program meanwhile ends the run with runtime error 100 and a line
// for the sysop.
void ReadThroughWindows(TextFile& file);
void TryOpenRead(TextFile& file, const String& name, LineEnds ends);
// Opens the file for reading when it is a regular file that opens without
// an error, and gives true; otherwise gives false with nothing open and
// nothing raised, and the caller asks FileExists and OpenRead for their
// answers. One open then serves both.
bool TryOpenRegularText(TextFile& file, const String& name, LineEnds ends = LineEnds::kCR);
void TryCreateText(TextFile& file, const String& name);
// Opens an existing text for appending; the first 26 among its last 128
// bytes cuts it there.
void TryAppendText(TextFile& file, const String& name);
// Opens the file as TryAppendText does, without beginning the append:
// nothing of it is cut or moved until TryBeginAppend. False, with nothing
// open and nothing raised, unless it is a regular file that opens so.
bool TryOpenRegularForAppend(TextFile& file, const String& name);
// The size of a file that TryOpenRegularForAppend opened, as it was then.
int64_t SizeAtOpen(TextFile& file);
// Begins the append on a file that TryOpenRegularForAppend opened, as
// TryAppendText begins it, from the size at the open: the caller has not
// let the file change since.
void TryBeginAppend(TextFile& file);
// Where an append to the existing text would begin (its size without a
// trailing 26); -1, with the error pending, when it cannot be read.
int64_t TryTextAppendPoint(const String& name);
void TryCloseText(TextFile& file);
// Takes an input file back to its first byte, as an open again would find
// it: the bytes it holds from there on are kept, and read again from
// memory, without a host call.
void TryRewindText(TextFile& file);
// `to` takes over the input file open in `from`, at its first byte (as
// TryRewindText leaves it), and `from` is closed: one open of the file
// serves two readings of it in turn.
void TryTakeOverText(TextFile& to, TextFile& from);
// The host path of the file open, as the sysop reads it.
std::string_view TextHostPath(TextFile& file);
// Closes the file after a step that failed: whatever the close raises is
// taken back, so the error pending (the step's own) is the one told.
void TryCloseTextAfterFailure(TextFile& file);

// The next byte; 26 at the physical end, without moving. Byte operations
// leave an error pending: the scans over them check once per run of bytes.
inline unsigned char ReadChar(TextFile& handle) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode == io_detail::TextState::Mode::kInput && !file.console && file.head < file.tail &&
      io_detail::pending_error == 0)
    return file.input[file.head++];
  if (!io_detail::ReadableText(file)) return kEndOfFile;
  if (file.head >= file.tail && !io_detail::FillText(file)) return kEndOfFile;
  return file.input[file.head++];
}
// The next byte without moving, or -1 at the physical end.
int PeekChar(TextFile& file);
String TryReadLine(TextFile& file, int max);
void TrySkipLine(TextFile& file);
bool TryAtEndOfText(TextFile& file);
// At the physical end or in front of a 26.
inline bool TryAtEnd(TextFile& handle) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode == io_detail::TextState::Mode::kInput && !file.console && file.head < file.tail &&
      io_detail::pending_error == 0)
    return file.input[file.head] == kEndOfFile;
  return TryAtEndOfText(handle);
}
bool TryAtLineEnd(TextFile& file);

// The bytes read ahead and not yet taken, after a refill when none are
// held; empty at the physical end or on an error.
std::span<const unsigned char> TryHoldText(TextFile& file);
inline std::span<const unsigned char> HeldText(TextFile& handle) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode == io_detail::TextState::Mode::kInput && !file.console && file.head < file.tail &&
      io_detail::pending_error == 0)
    return {file.input + file.head, file.tail - file.head};
  return TryHoldText(handle);
}
// Takes the first `count` held bytes as read.
inline void TakeText(TextFile& handle, uint32_t count) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  file.head = count < file.tail - file.head ? file.head + count : file.tail;
}
// The file offset just past the held bytes, where a read ahead goes on.
inline int64_t HeldTextEnd(TextFile& handle) {
  const io_detail::TextState& file = io_detail::StateOf(handle);
  return file.offset + file.tail;
}

inline void WriteChar(TextFile& handle, unsigned char c) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode == io_detail::TextState::Mode::kOutput && !file.write_through &&
      file.tail < kTextBlock && io_detail::pending_error == 0 && !io_detail::interrupted) {
    file.buffer[file.tail++] = c;
    return;
  }
  if (!io_detail::WritableText(file)) return;
  if (file.tail >= kTextBlock) io_detail::FlushState(file);
  if (PendingIoError() != 0) return;
  file.buffer[file.tail++] = c;
  if (file.write_through) io_detail::FlushState(file);
}
void TryWriteText(TextFile& file, std::string_view text);
// For a caller that builds its output in place: the free room of the
// output buffer, written out first when less than `wanted` bytes are free.
// The caller fills its front and hands the count to CommitWrittenText.
// Empty when the file takes no bytes now (an error is pending), when it
// writes each byte through (standard output on a terminal), or when the
// buffer cannot free `wanted` bytes.
std::span<unsigned char> TryWriteRoom(TextFile& file, size_t wanted);
void CommitWrittenText(TextFile& file, size_t count);
void TryWriteNumber(TextFile& file, int32_t value);
// Hands the held output bytes to the host.
void TryFlushText(TextFile& file);
// The file offset at which the next written byte will land.
int64_t TextWriteOffset(TextFile& file);
// Flushes held bytes and forces the file's data to disk. The place names the
// caller for tests that tell fsyncs apart.
void TrySyncText(TextFile& file, Where where = Where::current());
// Has the host begin writing what was written to the file out to the disk,
// without waiting for it, so that the fsync that makes it durable waits
// less. A hint: it makes nothing durable, and a failure of it is no error.
void StartTextWriteback(TextFile& file);
// Drops the held output bytes and cuts the open file to `size` bytes
// through its handle: the undo of appends that must not reach the disk.
void TryCutText(TextFile& file, int64_t size);

// Positioned reads and writes of an open text file, past its buffer: for a
// file that is rewritten in place, and for looking ahead without moving.
// A read gives the bytes read, 0 at the end; a short write is error 101.
int64_t TryReadTextAt(TextFile& file, void* bytes, size_t count, int64_t at);
void TryWriteTextAt(TextFile& file, const void* bytes, size_t count, int64_t at);

// Copies the rest of a text up to its end or a 26, unchanged; the first
// byte goes without a test, as a byte-by-byte copy would take it.
void TryCopyTextRest(TextFile& in, TextFile& out);

// --- The stopping forms.

inline void OpenRead(TextFile& file, const String& name, Where where = Where::current()) {
  TryOpenRead(file, name);
  FatalIoCheck(where);
}
inline void OpenRead(TextFile& file, const String& name, LineEnds ends,
                     Where where = Where::current()) {
  TryOpenRead(file, name, ends);
  FatalIoCheck(where);
}
inline void CreateText(TextFile& file, const String& name, Where where = Where::current()) {
  TryCreateText(file, name);
  FatalIoCheck(where);
}
inline void BeginAppend(TextFile& file, Where where = Where::current()) {
  TryBeginAppend(file);
  FatalIoCheck(where);
}
inline void AppendText(TextFile& file, const String& name, Where where = Where::current()) {
  TryAppendText(file, name);
  FatalIoCheck(where);
}
inline void RewindText(TextFile& file, Where where = Where::current()) {
  TryRewindText(file);
  FatalIoCheck(where);
}
inline void TakeOverText(TextFile& to, TextFile& from, Where where = Where::current()) {
  TryTakeOverText(to, from);
  FatalIoCheck(where);
}
inline void CloseText(TextFile& file, Where where = Where::current()) {
  TryCloseText(file);
  FatalIoCheck(where);
}
inline String ReadLine(TextFile& file, int max, Where where = Where::current()) {
  String line = TryReadLine(file, max);
  FatalIoCheck(where);
  return line;
}
inline void SkipLine(TextFile& file, Where where = Where::current()) {
  TrySkipLine(file);
  FatalIoCheck(where);
}
inline bool AtEnd(TextFile& file, Where where = Where::current()) {
  bool end = TryAtEnd(file);
  FatalIoCheck(where);
  return end;
}
inline void WriteText(TextFile& file, std::string_view text, Where where = Where::current()) {
  TryWriteText(file, text);
  FatalIoCheck(where);
}
template <int N>
void WriteText(TextFile& file, const ShortString<N>& text, Where where = Where::current()) {
  WriteText(file, text.view(), where);
}
inline void WriteLineEnd(TextFile& file, Where where = Where::current()) {
  WriteText(file, "\r\n", where);
}
inline void FlushText(TextFile& file, Where where = Where::current()) {
  TryFlushText(file);
  FatalIoCheck(where);
}
inline void SyncText(TextFile& file, Where where = Where::current()) {
  TrySyncText(file, where);
  FatalIoCheck(where);
}
inline int64_t ReadTextAt(TextFile& file, void* bytes, size_t count, int64_t at,
                          Where where = Where::current()) {
  int64_t got = TryReadTextAt(file, bytes, count, at);
  FatalIoCheck(where);
  return got;
}
inline void CopyTextRest(TextFile& in, TextFile& out, Where where = Where::current()) {
  TryCopyTextRest(in, out);
  FatalIoCheck(where);
}

// Standard output: each write stops the program at the caller's place when
// it fails.
void Say(std::string_view text, Where where = Where::current());
void SayLine(std::string_view text, Where where = Where::current());
void SayLineEnd(Where where = Where::current());
void SayNumber(int32_t value, Where where = Where::current());
template <int N>
void Say(const ShortString<N>& text, Where where = Where::current()) {
  Say(text.view(), where);
}
template <int N>
void SayLine(const ShortString<N>& text, Where where = Where::current()) {
  SayLine(text.view(), where);
}
