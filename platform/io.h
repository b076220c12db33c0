// The file and console layer shared by the server and the reader.
//
// One error discipline: an operation that fails records a pending I/O error
// number and returns; the caller follows every file and console step with
// FatalIoCheck(), which stops the program with "Runtime error NNN at
// XXXX:XXXX." and the number as exit status.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// ShortString: a length byte and a declared maximum; longer values are cut.

template <int N>
struct ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");
  static constexpr int kMax = N;

  uint8_t length = 0;
  char chars[N] = {};

  constexpr ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }
  ShortString(const char* text) { Assign(std::string_view(text)); }
  template <int M>
  ShortString(const ShortString<M>& other) {
    Assign(other.view());
  }

  // Keeps the first N characters; the room beyond the length is zeroed so
  // that records written from it carry a zero filler.
  void Assign(std::string_view text) {
    size_t n = text.size() < size_t(N) ? text.size() : size_t(N);
    if (n > 0) std::memmove(chars, text.data(), n);
    std::memset(chars + n, 0, size_t(N) - n);
    length = uint8_t(n);
  }
  // Adds characters at the end, dropping whatever passes the maximum.
  void Append(std::string_view text) {
    size_t have = size_t(size());
    size_t room = size_t(N) - have;
    size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memcpy(chars + have, text.data(), n);
    length = uint8_t(have + n);
  }
  void Append(char c) {
    if (size() < N) {
      length = uint8_t(size());
      chars[length++] = c;
    }
  }

  // A length byte read from a damaged file may claim more than the room:
  // the characters never reach beyond it.
  int size() const { return length < N ? length : N; }
  std::string_view view() const { return std::string_view(chars, size_t(size())); }
  bool empty() const { return length == 0; }
  // 0-based byte access.
  unsigned char operator[](int i) const { return static_cast<unsigned char>(chars[i]); }
};

// Equality is byte for byte and includes the length.
template <int N, int M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) {
  return a.view() == b.view();
}
template <int N>
bool operator==(const ShortString<N>& a, std::string_view b) {
  return a.view() == b;
}

using String = ShortString<255>;
using FileName = ShortString<79>;

// Joining gives at most 255 characters.
template <int N>
String operator+(const ShortString<N>& a, std::string_view b) {
  String joined(a.view());
  joined.Append(b);
  return joined;
}
template <int N, int M>
String operator+(const ShortString<N>& a, const ShortString<M>& b) {
  return a + b.view();
}
template <int N>
String operator+(std::string_view a, const ShortString<N>& b) {
  String joined(a);
  joined.Append(b.view());
  return joined;
}

// ---------------------------------------------------------------------------
// Error numbers.

enum IoErrorNumber : uint16_t {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kNotSameDevice = 17,
  kSharingViolation = 32,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
  kWriteProtected = 150,
  kDriveNotReady = 152,
  kWriteFault = 160,
  kReadFault = 161,
  kGeneralFailure = 162,
};

namespace io_detail {
extern uint16_t pending_error;
extern volatile sig_atomic_t interrupted;
}  // namespace io_detail

// Sets the pending error (replacing any earlier one).
void RaiseIoError(uint16_t number);
// The pending error, 0 when none; clears it.
uint16_t TakeIoError();
// The pending error without clearing it.
inline uint16_t PendingIoError() { return io_detail::pending_error; }

// Stops the program when an error is pending; the location names the caller.
void FatalIoCheck(std::source_location where = std::source_location::current());
// The fatal stop itself: writes out standard output, then the runtime error
// line, and ends with the number as exit status.
[[noreturn]] void FatalStop(uint16_t number, std::source_location where);
// The location text of the fatal line for a place in the source: XXXX:XXXX.
ShortString<9> FatalLocation(std::source_location where);

// Writes out standard output, closes the console and ends with the status.
[[noreturn]] void StopProgram(uint8_t status);

// A step that runs once when the program ends, by whatever path (the stop,
// the fatal stop, the keyboard interrupt), just before the process ends: for
// a job that must finish or undo its work however the run ends. It runs with
// no error pending and must not stop the program itself. Gives the step it
// replaces; nullptr removes it.
using StopHook = void (*)();
StopHook SetStopHook(StopHook hook);

// Sets up the console, the interrupt handling and the command line. Every
// program calls it first.
void StartProgram(int argc, char** argv);

// Holds back the keyboard interrupt (SIGINT, SIGTERM, SIGHUP) for a job that
// must not be cut in two; once released, it takes effect at the next console
// operation. Gives the signal mask to restore.
sigset_t HoldInterrupts();
void ReleaseInterrupts(const sigset_t& before);

// ---------------------------------------------------------------------------
// Text files.

inline constexpr unsigned char kCR = 13;
inline constexpr unsigned char kLF = 10;
inline constexpr unsigned char kEndOfFile = 26;

// Host block size for text files. The 128-byte buffer of the DOS programs
// was a DOS matter; only what a run shows and writes must stay the same.
inline constexpr uint32_t kTextBlock = 64 * 1024;

struct TextFile {
  enum class Mode : uint8_t { kClosed, kInput, kOutput };
  FileName name;
  Mode mode = Mode::kClosed;
  int fd = -1;
  bool console = false;        // standard input or standard output
  bool write_through = false;  // standard output on a terminal
  bool input_ended = false;    // the host reported the end of the input
  uint32_t head = 0;           // next unread byte (input) / 0 (output)
  uint32_t tail = 0;           // end of the bytes held in the buffer
  int64_t offset = 0;          // file offset of the buffer's first byte
  unsigned char buffer[kTextBlock];
};

TextFile& StandardInput();
TextFile& StandardOutput();

void OpenRead(TextFile& file, const String& name);
void CreateText(TextFile& file, const String& name);
void AppendText(TextFile& file, const String& name);
void CloseText(TextFile& file);

// Refills an input buffer; false at the physical end (or on error).
bool FillText(TextFile& file);
// Checks that the file is open for reading without a pending error; raises
// 104 when it is not open for reading.
bool ReadableText(TextFile& file);

// The next byte; 26 at the physical end, without moving.
inline unsigned char ReadChar(TextFile& file) {
  if (file.mode == TextFile::Mode::kInput && !file.console && file.head < file.tail &&
      io_detail::pending_error == 0)
    return file.buffer[file.head++];
  if (!ReadableText(file)) return kEndOfFile;
  if (file.head >= file.tail && !FillText(file)) return kEndOfFile;
  return file.buffer[file.head++];
}

// The next byte without moving, or -1 at the physical end.
int PeekChar(TextFile& file);
String ReadLine(TextFile& file, int max);
void SkipLine(TextFile& file);
bool AtEnd(TextFile& file);
bool AtLineEnd(TextFile& file);

// Hands the held output bytes to the host.
void FlushText(TextFile& file);
bool WritableText(TextFile& file);

inline void WriteChar(TextFile& file, unsigned char c) {
  if (file.mode == TextFile::Mode::kOutput && !file.write_through && file.tail < kTextBlock &&
      io_detail::pending_error == 0 && !io_detail::interrupted) {
    file.buffer[file.tail++] = c;
    return;
  }
  if (!WritableText(file)) return;
  if (file.tail >= kTextBlock) FlushText(file);
  if (PendingIoError() != 0) return;
  file.buffer[file.tail++] = c;
  if (file.write_through) FlushText(file);
}
void WriteText(TextFile& file, std::string_view text);
template <int N>
void WriteText(TextFile& file, const ShortString<N>& text) {
  WriteText(file, text.view());
}
void WriteNumber(TextFile& file, int32_t value);
void WriteLineEnd(TextFile& file);

// The file offset at which the next written byte will land.
int64_t TextWriteOffset(const TextFile& file);
// Flushes held bytes and forces the file's data to disk.
void SyncText(TextFile& file);

// Standard output helpers: each write is followed by the fatal check at the
// caller's place.
void Say(std::string_view text, std::source_location where = std::source_location::current());
void SayLine(std::string_view text, std::source_location where = std::source_location::current());
void SayLineEnd(std::source_location where = std::source_location::current());
void SayNumber(int32_t value, std::source_location where = std::source_location::current());
template <int N>
void Say(const ShortString<N>& text, std::source_location where = std::source_location::current()) {
  Say(text.view(), where);
}
template <int N>
void SayLine(const ShortString<N>& text,
             std::source_location where = std::source_location::current()) {
  SayLine(text.view(), where);
}

// ---------------------------------------------------------------------------
// Record files.

inline constexpr uint32_t kRecordBlock = 64 * 1024;

struct RecordFile {
  FileName name;
  bool open = false;
  int fd = -1;
  uint32_t record_size = 1;
  int64_t position = 0;
  int64_t size = 0;
  // A window of the file's bytes held in memory.
  int64_t window_offset = 0;
  uint32_t window_length = 0;
  bool window_dirty = false;
  unsigned char window[kRecordBlock];
};

void OpenRecords(RecordFile& file, const String& name, uint32_t record_size);
void CreateRecords(RecordFile& file, const String& name, uint32_t record_size);
void CloseRecords(RecordFile& file);
void ReadRecord(RecordFile& file, void* place);
void WriteRecord(RecordFile& file, const void* record);
void SeekRecord(RecordFile& file, int32_t index);
int32_t RecordCount(RecordFile& file);
int32_t RecordPosition(RecordFile& file);
bool RecordsAtEnd(RecordFile& file);
// Writes held records out and forces the file's data to disk.
void SyncRecords(RecordFile& file);

// ---------------------------------------------------------------------------
// Files by name.

void EraseFile(const String& name);
// DOS rename: the new name must not exist (5), same device (17).
void RenameFile(const String& old_name, const String& new_name);
// Puts a complete file in the place of another in one step (the old one, if
// any, is replaced); used to shorten the window in which a store is unpaired.
void ReplaceFile(const String& from, const String& to);
// Raises 17 unless a file in directory_a could be renamed into directory_b.
void CheckSameDevice(const String& name_a, const String& name_b);
// Raises 5 when the file exists and carries the read-only attribute.
void CheckNotReadOnly(const String& name);
// Cuts an existing file to the size; for the repair of a failed filing.
void TruncateFile(const String& name, int64_t size);
// Writes all the bytes at the offset of an open file, past any buffer; a
// failure (a short write included) becomes the pending error. False then.
bool WriteAt(int fd, const void* bytes, size_t count, int64_t at);
// The size of an existing file, -1 when it does not exist.
int64_t FileSize(const String& name);
// Forces a directory entry change to disk (after renames).
void SyncDirectory(const String& name_in_directory);

// True when the name is an existing regular file that can be opened for
// reading; otherwise raises the error an OpenRead would raise.
bool ProbeReadable(const String& name);
// The host path for a DOS name, matched case-blind; for tests and tools.
// Empty when a directory of the name does not exist.
std::string HostPathFor(const String& name);

// ---------------------------------------------------------------------------
// Command line and console input.

uint16_t ArgCount();
String Arg(int k);
int32_t ReadNumber();

// ---------------------------------------------------------------------------
// Numbers and ShortStrings.

struct Conversion {
  int32_t value;
  uint16_t error_position;  // 0 on success
};
Conversion ToNumberAt(std::string_view text);
inline int32_t ToNumber(std::string_view text) { return ToNumberAt(text).value; }
template <int N>
int32_t ToNumber(const ShortString<N>& text) {
  return ToNumberAt(text.view()).value;
}
String ToText(int32_t value);
String CopyText(std::string_view s, int16_t index, int16_t count);
template <int N>
String CopyText(const ShortString<N>& s, int16_t index, int16_t count) {
  return CopyText(s.view(), index, count);
}
uint16_t FindText(std::string_view pattern, std::string_view s);
inline unsigned char UpperChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// ---------------------------------------------------------------------------
// Environment, screen and date.

String EnvValue(std::string_view name);
void PauseScreen();
void ClearScreen();

struct Date {
  int year;
  int month;
  int day;
};
Date SystemDate();

// ---------------------------------------------------------------------------
// The store lock: writers exclusive, readers shared; waits up to a minute,
// then raises 32.
enum class LockKind { kShared, kExclusive };
void LockDirectory(const String& directory, LockKind kind);
