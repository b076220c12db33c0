/*
 * Runs buffered text files, record files and the console over the replaceable host calls, and ends
 * the program in order. Text passes through a buffer bounded by head and tail, records through a
 * window that can hold unwritten data. Failures meet in the shared pending_error, which stops text
 * reads and writes until it is taken or a fatal check ends the run. Signals just set a flag that
 * console operations act on. StartProgram has to run before the console is used, and files other
 * than standard output must be closed or flushed, since the end of the run does not write out what
 * they hold.
 */
#include "platform/io.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/names.h"

extern char** environ;

namespace io_detail {
// Zero means no error. A later failure replaces an earlier one, so code that must report the first
// saves and restores it.
uint16_t pending_error = 0;
// Written by the signal handler, hence the type that the language allows there.
volatile sig_atomic_t interrupted = 0;
}  // namespace io_detail

using io_detail::interrupted;
using io_detail::pending_error;

namespace {

TextFile standard_input;
TextFile standard_output;

// Views into the argument strings given to StartProgram, not copies, so those strings must outlive
// them.
std::vector<std::string_view> command_words;

// True while the terminal is in single-key mode; saved_terminal is put back just in that case.
bool terminal_changed = false;
struct termios saved_terminal;

// Clearing the flag makes a second call harmless: both the end of a pause and the end of the
// process come here.
void RestoreTerminal() {
  if (terminal_changed) {
    host.tcsetattr(0, TCSANOW, &saved_terminal);
    terminal_changed = false;
  }
}

// Does the least a handler may do; the orderly stop happens later in CheckInterrupt, outside
// signal context.
void OnInterrupt(int) { interrupted = 1; }

// Hands bytes to the host, looping until all are taken. Gives false with the
// pending error set when they are not.
bool WriteAll(int fd, const unsigned char* bytes, size_t count, bool console) {
  while (count > 0) {
    ssize_t n = host.write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) {
        // This return raises no error, so a caller that passes console as true has to check the
        // interrupt itself.
        if (console && interrupted) return false;
        continue;
      }
      RaiseIoError(MapHostError(errno, HostDirection::kWriting));
      return false;
    }
    if (n == 0) {
      // A write that takes nothing would repeat forever, so it counts as a disk write error.
      RaiseIoError(kDiskWriteError);
      return false;
    }
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

// Writes out what standard output holds, without raising anything.
void DrainOutput() {
  TextFile& out = standard_output;
  if (out.mode == TextFile::Mode::kOutput && out.tail > 0) {
    // The drain runs while another error is being reported; a failure here must not replace that
    // number.
    uint16_t keep = pending_error;
    // Passed as no console, so that a pending interrupt does not cut short the last output.
    WriteAll(out.fd, out.buffer, out.tail, false);
    pending_error = keep;
    // Emptied even after a failure, so that the same bytes are not offered again.
    out.tail = 0;
  }
}

StopHook stop_hook = nullptr;

// The order matters: the stop step runs first, then the terminal gets its settings back, as they
// would outlast the process, and the exit comes last.
[[noreturn]] void EndProcess(int status) {
  if (stop_hook != nullptr) {
    StopHook hook = stop_hook;
    stop_hook = nullptr;  // once, also when the step itself ends the run
    pending_error = 0;
    hook();
  }
  RestoreTerminal();
  host.exit_process(status);
  _exit(status);  // a replaced exit that returns must not let the run go on
}

// An interrupted run still writes out what it had said, then ends with status 255.
[[noreturn]] void InterruptStop() {
  DrainOutput();
  EndProcess(255);
}

// The point where the flag becomes a stop; it does not return once a signal has been caught.
void CheckInterrupt() {
  if (interrupted) InterruptStop();
}

}  // namespace

sigset_t HoldInterrupts() {
  // A signal that arrives while blocked is kept by the host and delivered on release, when the
  // handler sets the flag. Nothing is lost, just put off.
  sigset_t ours, before;
  sigemptyset(&ours);
  sigaddset(&ours, SIGINT);
  sigaddset(&ours, SIGTERM);
  sigaddset(&ours, SIGHUP);
  host.sigprocmask(SIG_BLOCK, &ours, &before);
  return before;
}

// Restores the whole earlier mask instead of unblocking three signals, so holds can be nested: the
// inner release leaves the outer hold in force.
void ReleaseInterrupts(const sigset_t& before) { host.sigprocmask(SIG_SETMASK, &before, nullptr); }

namespace {

// Waits until standard input has bytes or its end, taking the interrupt
// while waiting. The signals are blocked outside the wait so that none can
// slip in between the test and the wait.
void WaitForInput() {
  sigset_t old = HoldInterrupts();
  // Tested after the signals are blocked: one that came earlier is seen here, a later one ends the
  // wait.
  if (interrupted) InterruptStop();
  sigset_t during = old;
  // The mask for the wait lets the three signals through even if the caller had them held. ppoll
  // puts it in place and begins waiting in one step.
  sigdelset(&during, SIGINT);
  sigdelset(&during, SIGTERM);
  sigdelset(&during, SIGHUP);
  struct pollfd want = {0, POLLIN, 0};
  // There is no time limit. A failure other than EINTR ends the loop too, and the read that
  // follows reports it.
  while (host.ppoll(&want, 1, nullptr, &during) < 0 && errno == EINTR) {
    if (interrupted) InterruptStop();
  }
  ReleaseInterrupts(old);
  // Catches a signal that was held between the end of the wait and the release.
  CheckInterrupt();
}

// True when standard input has bytes ready or reports its end now.
bool InputReadyNow() {
  // The zero time limit makes this a look without a wait. A closed far end also counts as ready,
  // which is how the end of input shows itself.
  struct pollfd want = {0, POLLIN, 0};
  struct timespec zero = {0, 0};
  return host.ppoll(&want, 1, &zero, nullptr) > 0;
}

// Compares addresses, so a copy of the object would not be recognised.
bool IsStandardInput(const TextFile& file) { return &file == &standard_input; }

// Leaves name, console and write_through alone, so StartProgram sets those itself.
void ResetText(TextFile& file) {
  file.mode = TextFile::Mode::kClosed;
  file.fd = -1;
  file.head = file.tail = 0;
  file.offset = 0;
  file.input_ended = false;
}

// Closes whatever a file still has open before it is opened again.
void DropText(TextFile& file) {
  // A console stays open whatever the caller does; its descriptor is not this code's to close.
  if (file.mode == TextFile::Mode::kClosed || file.console) return;
  // Held output goes out before the descriptor is closed and the buffer forgotten.
  if (file.mode == TextFile::Mode::kOutput) FlushText(file);
  host.close(file.fd);
  ResetText(file);
}

// Resolves a name for opening; raises 3 when a directory is missing.
bool ResolveForOpen(const String& name, ResolvedName& resolved) {
  resolved = ResolveName(FileName(name).view());
  // On false the error is already pending and resolved.path should not be used.
  if (!resolved.directory_ok) {
    RaiseIoError(kPathNotFound);
    return false;
  }
  return true;
}

// Opens an existing file; read-write opens honour the read-only attribute.
int OpenExisting(const String& name, bool write) {
  ResolvedName resolved;
  if (!ResolveForOpen(name, resolved)) return -1;
  if (!resolved.exists) {
    RaiseIoError(kFileNotFound);
    return -1;
  }
  struct stat st;
  if (host.stat(resolved.path.c_str(), &st) == 0) {
    // The host would open a directory for reading, so it is refused by hand. When the stat fails,
    // the open below gives the reason.
    if (S_ISDIR(st.st_mode) || (write && IsReadOnlyAttribute(st))) {
      RaiseIoError(kAccessDenied);
      return -1;
    }
  }
  int fd = host.open(resolved.path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
  if (fd < 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    return -1;
  }
  return fd;
}

// Creates a file or cuts an existing one to length 0.
int CreateFile(const String& name) {
  ResolvedName resolved;
  if (!ResolveForOpen(name, resolved)) return -1;
  // Looked at before the open, because O_TRUNC empties the file in the same step. A missing file
  // skips the check and is created.
  if (resolved.exists) {
    struct stat st;
    if (host.stat(resolved.path.c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st))) {
      RaiseIoError(kAccessDenied);
      return -1;
    }
  }
  int fd = host.open(resolved.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    // O_CREAT makes a missing file acceptable, so ENOENT here means a missing directory.
    RaiseIoError(errno == ENOENT ? uint16_t(kPathNotFound)
                                 : MapHostError(errno, HostDirection::kWriting));
    return -1;
  }
  return fd;
}

void CloseHostFile(int fd) {
  // A delayed write failure can appear at the close. EINTR does not count, and the close is not
  // repeated, as on Linux the descriptor is already gone.
  if (host.close(fd) != 0 && errno != EINTR)
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and the program's end.

void RaiseIoError(uint16_t number) { pending_error = number; }

// Taking the error also opens the gate again: ReadableText and WritableText refuse work while one
// is pending.
uint16_t TakeIoError() {
  uint16_t number = pending_error;
  pending_error = 0;
  return number;
}

ShortString<9> FatalLocation(std::source_location where) {
  std::string_view file(where.file_name());
  // The directories are dropped, so the same file gives the same segment wherever the program is
  // built.
  size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;  // FNV-1a of the source file's name
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // Folds the upper half into the lower one, so that the full hash has a part in the 16 bits kept.
  uint16_t segment = uint16_t(hash ^ (hash >> 16));
  uint16_t offset = uint16_t(where.line());
  static const char kHex[] = "0123456789ABCDEF";
  char text[9];
  for (int i = 0; i < 4; ++i) {
    // The shifts 12, 8, 4 and 0 pick the hex digits from the left, so a segment of 0x1A2B becomes
    // "1A2B". The offset goes five places further on, leaving place 4 for the colon.
    text[i] = kHex[(segment >> (12 - 4 * i)) & 15];
    text[5 + i] = kHex[(offset >> (12 - 4 * i)) & 15];
  }
  text[4] = ':';
  return ShortString<9>(std::string_view(text, 9));
}

void FatalStop(uint16_t number, std::source_location where) {
  // Earlier output goes first, so that the error line stands after what the program had said.
  DrainOutput();
  // The line needs 14 + 3 + 4 + 9 + 1 + 2 = 33 bytes.
  char line[40];
  ShortString<9> place = FatalLocation(where);
  int length = 0;
  for (char c : std::string_view("Runtime error ")) line[length++] = c;
  // Three digits in every case, with leading zeros: 5 becomes "005".
  line[length++] = char('0' + (number / 100) % 10);
  line[length++] = char('0' + (number / 10) % 10);
  line[length++] = char('0' + number % 10);
  for (char c : std::string_view(" at ")) line[length++] = c;
  for (char c : place.view()) line[length++] = c;
  line[length++] = '.';
  line[length++] = char(kCR);
  line[length++] = char(kLF);
  uint16_t keep = pending_error;
  // Goes straight to the descriptor, past the text buffer, whose write may be what failed.
  WriteAll(1, reinterpret_cast<unsigned char*>(line), size_t(length), false);
  pending_error = keep;
  // The host keeps eight bits of an exit status; the highest number in IoErrorNumber, 203, fits.
  EndProcess(number);
}

StopHook SetStopHook(StopHook hook) {
  // Handing back the replaced step lets a caller put it in force again when its own job is over.
  StopHook previous = stop_hook;
  stop_hook = hook;
  return previous;
}

void FatalIoCheck(std::source_location where) {
  if (pending_error != 0) FatalStop(pending_error, where);
}

void StopProgram(uint8_t status) {
  // A caught signal wins over the requested status: the run then ends with 255.
  CheckInterrupt();
  TextFile& out = standard_output;
  if (out.tail > 0) {
    WriteAll(out.fd, out.buffer, out.tail, true);
    // Emptied before the checks below, because both stops drain standard output and would write
    // these bytes a second time.
    out.tail = 0;
    CheckInterrupt();
    // Output that could not be delivered turns an orderly end into a runtime error.
    if (pending_error != 0) FatalStop(pending_error, std::source_location::current());
  }
  EndProcess(status);
}

void StartProgram(int argc, char** argv) {
  // A standard descriptor left closed by the caller would be taken by the
  // first file the run opens, and console bytes would land in the store.
  // Each closed one is held by /dev/null opened the wrong way round, so
  // that using it still fails as a closed descriptor does.
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    // Goes on to the next descriptor when this one is open or when the failure is something other
    // than a closed descriptor.
    if (host.fstat(fd, &st) == 0 || errno != EBADF) continue;
    // open gives the lowest free number. As the loop climbs from 0, the lower ones are occupied by
    // now and the new descriptor lands on fd itself.
    int held = host.open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC, 0);
    if (held >= 0 && held != fd) host.close(held);
  }
  pending_error = 0;
  interrupted = 0;
  ResetText(standard_input);
  standard_input.mode = TextFile::Mode::kInput;
  standard_input.fd = 0;
  standard_input.console = true;
  standard_input.name = "";
  ResetText(standard_output);
  standard_output.mode = TextFile::Mode::kOutput;
  standard_output.fd = 1;
  standard_output.console = true;
  // On a terminal each WriteText is flushed at once; into a file or pipe the output gathers in the
  // buffer.
  standard_output.write_through = host.isatty(1) == 1;
  standard_output.name = "";

  // The words come out as on DOS: runs of bytes above 32, no quoting.
  command_words.clear();
  // One argument can give several words: a quoted "NEWS LIST" arrives as a single string and is
  // split into NEWS and LIST. An argument of nothing but blanks gives none.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    size_t k = 0;
    while (k < arg.size()) {
      while (k < arg.size() && static_cast<unsigned char>(arg[k]) <= 32) ++k;
      size_t start = k;
      while (k < arg.size() && static_cast<unsigned char>(arg[k]) > 32) ++k;
      if (k > start) command_words.push_back(arg.substr(start, k - start));
    }
  }

  // A reader that has gone is an I/O error, not a kill.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  host.sigaction(SIGPIPE, &ignore, nullptr);
  // The keyboard interrupt: no SA_RESTART, so a waiting console call ends.
  struct sigaction catcher = {};
  catcher.sa_handler = OnInterrupt;
  sigemptyset(&catcher.sa_mask);
  // The three signals share one handler, so the keyboard, a kill and a lost line end the run the
  // same way.
  host.sigaction(SIGINT, &catcher, nullptr);
  host.sigaction(SIGTERM, &catcher, nullptr);
  host.sigaction(SIGHUP, &catcher, nullptr);
}

// ---------------------------------------------------------------------------
// Text files.

TextFile& StandardInput() { return standard_input; }
TextFile& StandardOutput() { return standard_output; }

void OpenRead(TextFile& file, const String& name) {
  // Whatever the object had open is flushed and closed first, so reusing it loses neither output
  // nor a descriptor.
  DropText(file);
  // Set before the open, so the name is there after a failure too; the mode then stays closed.
  file.name = name;
  int fd = OpenExisting(name, false);
  if (fd < 0) return;
  file.fd = fd;
  file.mode = TextFile::Mode::kInput;
}

void CreateText(TextFile& file, const String& name) {
  DropText(file);
  file.name = name;
  int fd = CreateFile(name);
  // The mode is left closed on failure, and later writes find the error pending.
  if (fd < 0) return;
  file.fd = fd;
  file.mode = TextFile::Mode::kOutput;
}

void AppendText(TextFile& file, const String& name) {
  DropText(file);
  file.name = name;
  // Opened for reading and writing: the tail has to be read before anything is added, and the
  // read-only attribute is honoured.
  int fd = OpenExisting(name, true);
  if (fd < 0) return;
  struct stat st;
  if (host.fstat(fd, &st) != 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    host.close(fd);
    return;
  }
  // Remove a trailing end-of-file character: the first 26 among the last
  // 128 bytes cuts the file.
  int64_t size = st.st_size;
  // For a size of 1000 the search covers offsets 872 to 999; a file under 128 bytes is searched
  // whole.
  int64_t from = size < 128 ? 0 : size - 128;
  unsigned char tail[128];
  int64_t end = size;
  ssize_t got = host.pread(fd, tail, size_t(size - from), from);
  if (got < 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    host.close(fd);
    return;
  }
  for (ssize_t i = 0; i < got; ++i) {
    if (tail[i] == kEndOfFile) {
      // Index 118 in a window that starts at 872 gives an end of 990: the mark and whatever
      // follows it are cut off.
      end = from + i;
      break;
    }
  }
  if (end < size && host.ftruncate(fd, end) != 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
    host.close(fd);
    return;
  }
  // Neither pread nor ftruncate moves the descriptor's offset, which still stands at 0; without
  // the seek new text would overwrite the start of the file.
  if (host.lseek(fd, end, SEEK_SET) < 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
    host.close(fd);
    return;
  }
  file.fd = fd;
  // Counts from the start of the file, so TextWriteOffset gives true file positions after an
  // append.
  file.offset = end;
  file.mode = TextFile::Mode::kOutput;
}

void CloseText(TextFile& file) {
  if (file.mode == TextFile::Mode::kClosed) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  // Closing a console flushes its output but leaves it open and usable.
  if (file.console) {
    if (file.mode == TextFile::Mode::kOutput) FlushText(file);
    return;
  }
  // A failed flush leaves its error pending, yet the descriptor is closed and the object reset all
  // the same.
  if (file.mode == TextFile::Mode::kOutput) FlushText(file);
  CloseHostFile(file.fd);
  ResetText(file);
}

bool ReadableText(TextFile& file) {
  // The gate for reading: with an error pending nothing more is read, so a reading loop comes to
  // its end and the caller can check once afterwards.
  if (pending_error != 0) return false;
  if (file.mode != TextFile::Mode::kInput) {
    RaiseIoError(kFileNotOpenForInput);
    return false;
  }
  if (file.console) CheckInterrupt();
  return true;
}

bool FillText(TextFile& file) {
  // Refills just an empty buffer, as the read below starts at its beginning and would overwrite
  // unread bytes.
  if (file.head < file.tail) return true;
  // The end is remembered: a terminal could deliver more after its end key, but is not asked
  // again.
  if (file.input_ended) return false;
  // Moves the base past the block now used up, so offset remains the file position of the buffer's
  // first byte.
  file.offset += file.tail;
  file.head = file.tail = 0;
  if (file.console) {
    // Whoever reads our output must see it before we wait for an answer.
    FlushText(standard_output);
    // Waits before the read, so that an interrupt ends the wait instead of being caught up in a
    // blocking read.
    WaitForInput();
  }
  for (;;) {
    ssize_t n = host.read(file.fd, file.buffer, kTextBlock);
    if (n > 0) {
      // A short read is no failure; the next call asks for more once these bytes are consumed.
      file.tail = uint32_t(n);
      return true;
    }
    if (n == 0) {
      file.input_ended = true;
      return false;
    }
    if (errno == EINTR) {
      // On the console the signal may be the stop request; for other files the read is just
      // repeated.
      if (file.console) CheckInterrupt();
      continue;
    }
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    return false;
  }
}

int PeekChar(TextFile& file) {
  // Gives the next byte without consuming it; the caller moves head on. The -1 stands for the end
  // of the file and for an error alike, and since the buffer's bytes are unsigned, a byte of 255
  // is not taken for it.
  if (!ReadableText(file)) return -1;
  if (file.head >= file.tail && !FillText(file)) return -1;
  return file.buffer[file.head];
}

bool AtEnd(TextFile& file) {
  // An error counts as the end too, so a loop that runs until AtEnd finishes after a failure.
  int c = PeekChar(file);
  return c < 0 || c == kEndOfFile;
}

bool AtLineEnd(TextFile& file) {
  // The line ends in front of a CR; an LF by itself does not count here.
  int c = PeekChar(file);
  return c < 0 || c == kEndOfFile || c == kCR;
}

// Stops in front of the CR and leaves it there, so SkipLine has to follow to reach the next line.
// With max 80 and a line of 100 characters, the first 80 are given and 20 stay for the next read.
String ReadLine(TextFile& file, int max) {
  String line;
  if (max > 255) max = 255;
  while (line.length < max) {
    int c = PeekChar(file);
    if (c < 0 || c == kEndOfFile || c == kCR) break;
    // Take the run of ordinary bytes held in the buffer at once.
    uint32_t start = file.head;
    uint32_t stop = file.tail;
    // Limits the run to the room left: with 70 of 80 characters taken, 10 more bytes are looked at
    // even if the buffer holds 50.
    if (stop - start > uint32_t(max - line.length)) stop = start + uint32_t(max - line.length);
    uint32_t k = stop;
    if (const void* cr = std::memchr(file.buffer + start, kCR, stop - start))
      k = uint32_t(static_cast<const unsigned char*>(cr) - file.buffer);
    // Searched just up to the CR found above, so the nearer of the two marks ends the run.
    if (const void* eof = std::memchr(file.buffer + start, kEndOfFile, k - start))
      k = uint32_t(static_cast<const unsigned char*>(eof) - file.buffer);
    line.Append(std::string_view(reinterpret_cast<char*>(file.buffer + start), k - start));
    // Consumes exactly what was copied. The loop then meets the mark, the limit or an empty buffer
    // that PeekChar refills.
    file.head = k;
  }
  return line;
}

void SkipLine(TextFile& file) {
  // Bytes typed at a terminal commonly end a line with an LF alone, whereas in files the CR is
  // what ends it.
  bool lf_ends_line = IsStandardInput(file);
  for (;;) {
    if (PeekChar(file) < 0) return;
    // Search the held bytes in bulk: the line ends at a CR (or, on standard
    // input, an LF); a 26 stops the skip in front of it.
    unsigned char* from = file.buffer + file.head;
    unsigned char* end = file.buffer + file.tail;
    auto* cr = static_cast<unsigned char*>(std::memchr(from, kCR, size_t(end - from)));
    unsigned char* stop = cr != nullptr ? cr : end;
    // The searches narrow step by step: a 26 counts when it stands before the CR, and an LF when
    // it stands before both.
    auto* eof = static_cast<unsigned char*>(std::memchr(from, kEndOfFile, size_t(stop - from)));
    if (eof != nullptr) stop = eof;
    if (lf_ends_line) {
      auto* lf = static_cast<unsigned char*>(std::memchr(from, kLF, size_t(stop - from)));
      if (lf != nullptr) {
        file.head = uint32_t(lf + 1 - file.buffer);
        return;
      }
    }
    if (eof != nullptr) {
      // The 26 is left unread, so AtEnd goes on reporting the end.
      file.head = uint32_t(eof - file.buffer);
      return;
    }
    if (cr == nullptr) {
      // No mark in the held bytes: the line goes on in the next block, which PeekChar fetches.
      file.head = file.tail;
      continue;
    }
    file.head = uint32_t(cr + 1 - file.buffer);
    // The peek may bring in a new block, so a CR and LF pair split between two blocks is still
    // consumed whole. A CR without an LF leaves the following byte alone.
    if (PeekChar(file) == kLF) ++file.head;
    return;
  }
}

void FlushText(TextFile& file) {
  if (file.mode != TextFile::Mode::kOutput || file.tail == 0) return;
  // For a file, an earlier error keeps the bytes in the buffer and unwritten. The console still
  // writes, so what was said before the error reaches the user.
  if (pending_error != 0 && !file.console) return;
  bool ok = WriteAll(file.fd, file.buffer, file.tail, file.console);
  // An interrupted console write comes back without an error; this is where it ends the run.
  if (file.console) CheckInterrupt();
  if (ok) file.offset += file.tail;
  // Dropped even after a failure: part of the block may be written, and sending it again would
  // double those bytes.
  file.tail = 0;
}

bool WritableText(TextFile& file) {
  // The gate for writing: after a failure further output is ignored until the error is taken, so a
  // series of writes needs one check at its end.
  if (pending_error != 0) return false;
  if (file.mode != TextFile::Mode::kOutput) {
    RaiseIoError(kFileNotOpenForOutput);
    return false;
  }
  if (file.console) CheckInterrupt();
  return true;
}

void WriteText(TextFile& file, std::string_view text) {
  if (!WritableText(file)) return;
  const char* bytes = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Flushes when the buffer is full and more bytes are waiting; a text that fills it exactly
    // stays there until the next write, flush or close.
    if (file.tail >= kTextBlock) {
      FlushText(file);
      if (pending_error != 0) return;
    }
    size_t room = kTextBlock - file.tail;
    size_t n = left < room ? left : room;
    std::memcpy(file.buffer + file.tail, bytes, n);
    file.tail += uint32_t(n);
    bytes += n;
    left -= n;
  }
  if (file.write_through) FlushText(file);
}

void WriteNumber(TextFile& file, int32_t value) { WriteText(file, ToText(value)); }

void WriteLineEnd(TextFile& file) { WriteText(file, "\r\n"); }

// Includes the bytes not yet handed to the host: an offset of 1000 with 24 bytes held gives 1024.
int64_t TextWriteOffset(const TextFile& file) { return file.offset + file.tail; }

void SyncText(TextFile& file) {
  if (file.mode != TextFile::Mode::kOutput) {
    RaiseIoError(kFileNotOpenForOutput);
    return;
  }
  FlushText(file);
  // Without this, fsync would run after a failed flush, and a second failure would replace the
  // first number.
  if (pending_error != 0) return;
  if (host.fsync(file.fd) != 0) RaiseIoError(MapHostError(errno, HostDirection::kWriting));
}

void Say(std::string_view text, std::source_location where) {
  WriteText(standard_output, text);
  // Passing the location on makes the fatal line name the caller of Say, not this place.
  FatalIoCheck(where);
}

void SayLine(std::string_view text, std::source_location where) {
  WriteText(standard_output, text);
  // Checked between the two writes, so a failure of the text stops the run before the line end is
  // tried.
  FatalIoCheck(where);
  WriteLineEnd(standard_output);
  FatalIoCheck(where);
}

void SayLineEnd(std::source_location where) {
  WriteLineEnd(standard_output);
  FatalIoCheck(where);
}

void SayNumber(int32_t value, std::source_location where) {
  WriteNumber(standard_output, value);
  FatalIoCheck(where);
}

// ---------------------------------------------------------------------------
// Record files.

namespace {

// Leaves name and record_size; both are set again by the next open.
void ResetRecords(RecordFile& file) {
  file.open = false;
  file.fd = -1;
  file.position = 0;
  file.size = 0;
  file.window_offset = 0;
  file.window_length = 0;
  file.window_dirty = false;
}

bool FlushWindow(RecordFile& file) {
  if (!file.window_dirty) return true;
  // Cleared before the write, so a window that failed is not written again at the close.
  file.window_dirty = false;
  const unsigned char* bytes = file.window;
  // Writes the whole window from its start, including records that were read ahead and not
  // changed.
  size_t left = file.window_length;
  int64_t at = file.window_offset;
  while (left > 0) {
    ssize_t n = host.pwrite(file.fd, bytes, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseIoError(MapHostError(errno, HostDirection::kWriting));
      // Forgets the window, so that a later read asks the file and does not return records that
      // never reached it.
      file.window_length = 0;
      return false;
    }
    if (n == 0) {
      RaiseIoError(kDiskWriteError);
      file.window_length = 0;
      return false;
    }
    bytes += n;
    left -= size_t(n);
    at += n;
  }
  // After a success the window keeps its contents and goes on serving reads.
  return true;
}

void DropRecords(RecordFile& file) {
  if (!file.open) return;
  FlushWindow(file);
  host.close(file.fd);
  ResetRecords(file);
}

// Takes over the descriptor: it is closed here on failure, and otherwise belongs to the record
// file.
void AdoptRecords(RecordFile& file, int fd, uint32_t record_size) {
  struct stat st;
  if (host.fstat(fd, &st) != 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    host.close(fd);
    return;
  }
  file.fd = fd;
  file.open = true;
  // A size of 0 becomes 1, since the size is a divisor in RecordCount, RecordPosition and
  // ReadRecord.
  file.record_size = record_size == 0 ? 1 : record_size;
  // Asked from the host once; afterwards WriteRecord keeps it up to date, so unwritten records
  // count and growth by another process does not show.
  file.size = st.st_size;
}

}  // namespace

void OpenRecords(RecordFile& file, const String& name, uint32_t record_size) {
  DropRecords(file);
  file.name = name;
  // Opened for writing as well, so a read-only file gives 5 even to a caller that just wants to
  // read.
  int fd = OpenExisting(name, true);
  if (fd >= 0) AdoptRecords(file, fd, record_size);
}

void CreateRecords(RecordFile& file, const String& name, uint32_t record_size) {
  DropRecords(file);
  file.name = name;
  int fd = CreateFile(name);
  if (fd >= 0) AdoptRecords(file, fd, record_size);
}

void CloseRecords(RecordFile& file) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  // Unwritten records leave the window here; after that ResetRecords forgets them.
  FlushWindow(file);
  CloseHostFile(file.fd);
  ResetRecords(file);
}

void ReadRecord(RecordFile& file, void* place) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  uint32_t rs = file.record_size;
  // A record has to lie whole within the file: with 250 bytes and records of 100, the read at 200
  // would need 300 and gives error 100.
  if (file.position + rs > file.size) {
    RaiseIoError(kDiskReadError);
    return;
  }
  if (file.position < file.window_offset ||
      file.position + rs > file.window_offset + file.window_length) {
    // The window is about to be overwritten, so changed records must reach the file first, where
    // the read can also find them.
    if (!FlushWindow(file)) return;
    // Read a block of whole records ahead.
    uint32_t want = (kRecordBlock / rs) * rs;
    // With a block of 1000 and records of 300, the division gives 3 records and 900 bytes. It
    // gives 0 when one record is larger than the block.
    if (want == 0) want = rs;
    // Keeps the read within the block. A record larger than that then comes back short and ends in
    // error 100.
    if (want > kRecordBlock) want = kRecordBlock;
    ssize_t n;
    do {
      n = host.pread(file.fd, file.window, want, file.position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      file.window_length = 0;
      RaiseIoError(MapHostError(errno, HostDirection::kReading));
      return;
    }
    file.window_offset = file.position;
    file.window_length = uint32_t(n);
    // The file can have been cut after its size was noted; a window without one whole record is a
    // read error.
    if (uint32_t(n) < rs) {
      RaiseIoError(kDiskReadError);
      return;
    }
  }
  std::memcpy(place, file.window + (file.position - file.window_offset), rs);
  // Moves on after a success alone, so a failed read leaves the position at the same record.
  file.position += rs;
}

void WriteRecord(RecordFile& file, const void* record) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  uint32_t rs = file.record_size;
  int64_t window_end = file.window_offset + file.window_length;
  // Inside means that the record replaces bytes which the window already holds.
  bool inside = file.position >= file.window_offset && file.position + rs <= window_end;
  // Records written one after another gather in the window until the block is full. With a block
  // of 1000 and records of 300, three fit; the fourth would need 1200, so the window is flushed
  // and starts again at 900.
  bool appends = file.position == window_end && file.window_length + rs <= kRecordBlock;
  if (!inside && !appends) {
    if (!FlushWindow(file)) return;
    file.window_offset = file.position;
    file.window_length = 0;
  }
  std::memcpy(file.window + (file.position - file.window_offset), record, rs);
  // Grows the window for an appended record; replacing one inside it leaves the length unchanged.
  if (file.position + rs > file.window_offset + file.window_length)
    file.window_length = uint32_t(file.position + rs - file.window_offset);
  file.window_dirty = true;
  file.position += rs;
  // A write past the old end raises the size at once, before the bytes reach the file.
  if (file.position > file.size) file.size = file.position;
}

void SeekRecord(RecordFile& file, int32_t index) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  // A negative index goes to the first record. The product is formed in 64 bits: index 30,000,000
  // with records of 100 gives 3,000,000,000, beyond 32 bits. No limit is checked, and the next
  // read reports a position past the end.
  file.position = int64_t(index < 0 ? 0 : index) * file.record_size;
}

int32_t RecordCount(RecordFile& file) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return 0;
  }
  // Rounds down: 250 bytes in records of 100 count as 2.
  return int32_t(file.size / file.record_size);
}

int32_t RecordPosition(RecordFile& file) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return 0;
  }
  return int32_t(file.position / file.record_size);
}

bool RecordsAtEnd(RecordFile& file) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return false;
  }
  // A position beyond the end, as a seek may leave, counts as the end. An unopened file gives
  // false with 103 pending.
  return file.position >= file.size;
}

void SyncRecords(RecordFile& file) {
  if (!file.open) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  // fsync knows nothing of the window, so its changes go to the host first.
  if (!FlushWindow(file)) return;
  if (host.fsync(file.fd) != 0) RaiseIoError(MapHostError(errno, HostDirection::kWriting));
}

// ---------------------------------------------------------------------------
// Files by name.

void EraseFile(const String& name) {
  ResolvedName resolved;
  if (!ResolveForOpen(name, resolved)) return;
  if (!resolved.exists) {
    RaiseIoError(kFileNotFound);
    return;
  }
  struct stat st;
  // unlink does not consult the file's own permissions, so the attribute is tested here.
  if (host.stat(resolved.path.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st))) {
    RaiseIoError(kAccessDenied);
    return;
  }
  if (host.unlink(resolved.path.c_str()) != 0)
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
}

namespace {
void RenameResolved(const String& old_name, const String& new_name, bool replace) {
  ResolvedName from;
  if (!ResolveForOpen(old_name, from)) return;
  if (!from.exists) {
    RaiseIoError(kFileNotFound);
    return;
  }
  // The target needs a directory but no entry of its own.
  ResolvedName to = ResolveName(FileName(new_name).view());
  if (!to.directory_ok) {
    RaiseIoError(kPathNotFound);
    return;
  }
  // The host's rename would replace an existing target without asking, so a plain rename has to
  // refuse it beforehand.
  if (to.exists && !replace) {
    RaiseIoError(kAccessDenied);
    return;
  }
  if (host.rename(from.path.c_str(), to.path.c_str()) != 0)
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
}
}  // namespace

void RenameFile(const String& old_name, const String& new_name) {
  RenameResolved(old_name, new_name, false);
}

void ReplaceFile(const String& from, const String& to) { RenameResolved(from, to, true); }

void CheckSameDevice(const String& name_a, const String& name_b) {
  ResolvedName a = ResolveName(FileName(name_a).view());
  // The directories are compared, not the files, so either file may still be missing.
  ResolvedName b = ResolveName(FileName(name_b).view());
  if (!a.directory_ok || !b.directory_ok) {
    RaiseIoError(kPathNotFound);
    return;
  }
  struct stat sa, sb;
  // The second stat is skipped when the first fails, so errno belongs to the call that failed.
  if (host.stat(a.directory.c_str(), &sa) != 0 || host.stat(b.directory.c_str(), &sb) != 0) {
    RaiseIoError(MapHostError(errno, HostDirection::kReading));
    return;
  }
  if (sa.st_dev != sb.st_dev) RaiseIoError(kNotSameDevice);
}

void CheckNotReadOnly(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  // A missing file passes: nothing stands in the way of creating it.
  if (!resolved.directory_ok || !resolved.exists) return;
  struct stat st;
  if (host.stat(resolved.path.c_str(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || IsReadOnlyAttribute(st)))
    RaiseIoError(kAccessDenied);
}

bool WriteAt(int fd, const void* bytes, size_t count, int64_t at) {
  const unsigned char* next = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    // Writes at a given offset without moving the descriptor's own, and goes round again when the
    // host takes just a part.
    ssize_t n = host.pwrite(fd, next, count, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      RaiseIoError(n == 0 ? uint16_t(kDiskWriteError) : MapHostError(errno, HostDirection::kWriting));
      return false;
    }
    next += n;
    count -= size_t(n);
    at += n;
  }
  return true;
}

void TruncateFile(const String& name, int64_t size) {
  int fd = OpenExisting(name, true);
  if (fd < 0) return;
  if (host.ftruncate(fd, size) != 0) RaiseIoError(MapHostError(errno, HostDirection::kWriting));
  // Closed after a failed cut as well, so the descriptor is not lost.
  CloseHostFile(fd);
}

int64_t FileSize(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  struct stat st;
  // No error is raised; -1 covers a missing file and a failed stat, and an empty file gives 0.
  if (!resolved.exists || host.stat(resolved.path.c_str(), &st) != 0) return -1;
  return st.st_size;
}

void SyncDirectory(const String& name_in_directory) {
  ResolvedName resolved = ResolveName(FileName(name_in_directory).view());
  if (!resolved.directory_ok) return;
  int fd = host.open(resolved.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  // EINVAL is the answer of a host that cannot sync a directory, and does not count as a failure.
  if (host.fsync(fd) != 0 && errno != EINVAL)
    RaiseIoError(MapHostError(errno, HostDirection::kWriting));
  host.close(fd);
}

bool ProbeReadable(const String& name) {
  int fd = OpenExisting(name, false);
  if (fd < 0) return false;
  struct stat st;
  bool regular = false;
  if (host.fstat(fd, &st) != 0)
    RaiseIoError(MapHostError(errno, HostDirection::kReading));  // not a "directory" 5
  else
    regular = S_ISREG(st.st_mode);
  CloseHostFile(fd);
  // Raised just when nothing else is pending, so an error of the fstat or the close keeps its own
  // number.
  if (!regular && pending_error == 0) RaiseIoError(kAccessDenied);
  return regular && pending_error == 0;
}

std::string HostPathFor(const String& name) {
  ResolvedName resolved = ResolveName(FileName(name).view());
  return resolved.directory_ok ? resolved.path : std::string();
}

// ---------------------------------------------------------------------------
// Command line and console input.

uint16_t ArgCount() { return uint16_t(command_words.size()); }

String Arg(int k) {
  // Words count from 1; a number outside the range gives an empty text and no error.
  if (k < 1 || size_t(k) > command_words.size()) return String();
  return String(command_words[size_t(k - 1)]);
}

int32_t ReadNumber() {
  TextFile& in = standard_input;
  for (;;) {
    int c = PeekChar(in);
    // Comes before the blank test, because a 26 is below 32 and would otherwise be skipped as a
    // blank. The end of input gives 0 without an error.
    if (c < 0 || c == kEndOfFile) return 0;
    if (c > 32) break;
    // Line ends are blanks too, so the search for a number runs on over empty lines.
    ++in.head;
  }
  char token[32];
  int length = 0;
  // Takes 32 characters at the most; the rest of a longer word stays for the next read.
  while (length < 32) {
    int c = PeekChar(in);
    if (c <= 32) break;  // also the end (-1) and a 26
    token[length++] = char(c);
    ++in.head;
  }
  // A read failure keeps its own number instead of becoming a format error of the half-read word.
  if (pending_error != 0) return 0;
  Conversion result = ToNumberAt(std::string_view(token, size_t(length)));
  if (result.error_position != 0) {
    RaiseIoError(kInvalidNumericFormat);
    return 0;
  }
  return result.value;
}

// ---------------------------------------------------------------------------
// Numbers and ShortStrings.

Conversion ToNumberAt(std::string_view text) {
  // Positions count from 1, and 0 means success. A text that ends too early fails one past its
  // end: "-" gives 2.
  const uint16_t past_end = uint16_t(text.size() + 1);
  auto fail = [](size_t at) { return Conversion{0, uint16_t(at)}; };
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) return fail(past_end);
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
    if (i >= text.size()) return fail(past_end);
  }
  uint32_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return fail(past_end);
    size_t first = i;
    while (i < text.size()) {
      char c = text[i];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
      else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
      else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
      else break;
      // A digit already in the top four bits would be shifted out: "$123456789" fails at position
      // 10, on its last digit. Leading zeros do not count towards this limit.
      if ((value >> 28) != 0) return fail(i + 1);
      value = (value << 4) | digit;
      ++i;
    }
    // The text must be used up: "$FG" stops at the G and fails at position 3.
    if (i == first || i < text.size()) return fail(i + 1);
    if (negative) value = 0u - value;
    // The 32 bits are taken as they stand, so "$FFFFFFFF" gives -1.
    return Conversion{static_cast<int32_t>(value), 0};
  }
  size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Below this limit, 2 to the power 28, the next step gives 2684354559 at most and cannot
    // overflow 32 bits. The exact range is tested after the loop.
    if (value >= 268435456u) return fail(i + 1);
    value = value * 10 + uint32_t(text[i] - '0');
    ++i;
  }
  if (i == first) return fail(i + 1);
  // Widened to 64 bits, so that -2147483648 is accepted while 2147483648 is refused.
  int64_t signed_value = negative ? -int64_t(value) : int64_t(value);
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return fail(i + 1);
  // A trailing character, even a blank, is an error: "12x" fails at position 3.
  if (i < text.size()) return fail(i + 1);
  return Conversion{int32_t(signed_value), 0};
}

String ToText(int32_t value) {
  char digits[12];
  int n = 0;
  // Negated as unsigned, because the lowest value, -2147483648, has no positive counterpart in
  // int32_t.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // The digits come out last first and are appended in reverse below; running the loop at least
  // once gives "0" for zero.
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String text;
  if (value < 0) text.Append('-');
  while (n > 0) text.Append(digits[--n]);
  return text;
}

String CopyText(std::string_view s, int16_t index, int16_t count) {
  // An index below 1 is moved to 1 without shortening the count. CopyText("NEWS", 2, 2) gives
  // "EW", and a count past the end gives what is left.
  if (index < 1) index = 1;
  if (count < 0) count = 0;
  // substr throws for a start beyond the end, so this case is answered first.
  if (size_t(index) > s.size()) return String();
  return String(s.substr(size_t(index - 1), size_t(count)));
}

uint16_t FindText(std::string_view pattern, std::string_view s) {
  // The search in the library would find an empty pattern at the start; here it counts as not
  // found. Otherwise the result counts from 1: "WS" in "NEWS" gives 3.
  if (pattern.empty() || pattern.size() > s.size()) return 0;
  size_t at = s.find(pattern);
  return at == std::string_view::npos ? 0 : uint16_t(at + 1);
}

// ---------------------------------------------------------------------------
// Environment, screen and date.

String EnvValue(std::string_view name) {
  char wanted[256];
  size_t n = 0;
  for (char c : name) {
    // Leaves room for the "=" added below; a longer name is cut.
    if (n >= sizeof(wanted) - 1) break;
    wanted[n++] = char(UpperChar(static_cast<unsigned char>(c)));
  }
  // With the "=" in the comparison, TEMP does not match an entry TEMPDIR. Just the wanted name is
  // raised to capitals, so a variable spelled in small letters is not found.
  wanted[n++] = '=';
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, wanted, n) == 0) return String(std::string_view(*entry + n));
  }
  return String();
}

void PauseScreen() {
  TextFile& in = standard_input;
  TextFile& out = standard_output;
  // Once the input has ended no pause waits, so nobody needs the output
  // handed over now: it goes out as the buffer fills and at the stop,
  // instead of in one write per page.
  if (in.head >= in.tail && in.input_ended && pending_error == 0) {
    CheckInterrupt();
    return;
  }
  FlushText(out);
  CheckInterrupt();
  if (pending_error != 0) return;
  // When the input is already at its end nobody can answer: go on at once.
  if (in.head >= in.tail) {
    if (in.input_ended) return;
    // Looks before prompting: ready may mean the end of input, and then a prompt would wait for
    // nobody.
    if (InputReadyNow()) {
      FillText(in);
      if (pending_error != 0 || in.head >= in.tail) return;
    }
  }
  WriteText(out, "Press any key to continue . . .");
  FlushText(out);
  if (pending_error != 0) return;
  // Single-key mode makes sense just for a terminal with nothing typed ahead; a byte already held
  // answers the pause directly.
  bool terminal = host.isatty(0) == 1 && in.head >= in.tail;
  if (terminal && host.tcgetattr(0, &saved_terminal) == 0) {
    struct termios raw = saved_terminal;
    // Without ICANON a key arrives before Enter is pressed, and without ECHO it does not appear on
    // the screen.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // The flag is set before the wait, so an interrupt during it still restores the terminal
    // through EndProcess.
    if (host.tcsetattr(0, TCSANOW, &raw) == 0) terminal_changed = true;
  }
  ReadChar(in);
  RestoreTerminal();
  WriteLineEnd(out);
}

void ClearScreen() {
  TextFile& out = standard_output;
  FlushText(out);
  // Moves the cursor home and clears the screen, on a terminal alone, so redirected output gets no
  // control sequence.
  if (out.write_through) WriteText(out, "\x1b[H\x1b[2J");
}

Date SystemDate() {
  // An intake asks for the date once per article: the calendar is worked
  // out again only when the clock has moved to another second.
  static time_t known_second = -1;
  static Date known_date;
  time_t now = host.time(nullptr);
  // -1 is what a failed clock returns and also the starting value, so it does not count as a known
  // second.
  if (now == known_second && now != time_t(-1)) return known_date;
  struct tm parts = {};
  host.localtime_r(&now, &parts);
  // The host counts years from 1900 and months from 0: 99 and 0 become 1999 and 1.
  known_date = Date{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
  known_second = now;
  return known_date;
}

// ---------------------------------------------------------------------------
// The store lock.

void LockDirectory(const String& directory, LockKind kind) {
  ResolvedName resolved = ResolveName(FileName(directory).view());
  // Without a store directory there is nothing to protect.
  if (!resolved.directory_ok || !resolved.exists) return;
  int fd = host.open(resolved.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  // Asks without blocking, so that the loop below keeps control of the time limit.
  int operation = (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  time_t started = host.time(nullptr);
  for (;;) {
    // The descriptor is left open on purpose and kept nowhere: closing it would give up the lock.
    if (host.flock(fd, operation) == 0) return;  // held until the process ends
    if (errno != EWOULDBLOCK && errno != EINTR) {
      host.close(fd);
      return;
    }
    // After 60 seconds of trying, the store counts as in use and error 32 is raised.
    if (host.time(nullptr) - started >= 60) {
      host.close(fd);
      RaiseIoError(kSharingViolation);
      return;
    }
    // 50 milliseconds, so about 20 tries a second. ppoll without descriptors is a plain sleep,
    // which a signal can end early.
    struct timespec pause = {0, 50 * 1000 * 1000};
    host.ppoll(nullptr, 0, &pause, nullptr);
  }
}
