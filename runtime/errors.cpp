// The pending error, the fatal stop, the program's start and its end by
// whatever path.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host.h"
#include "runtime/layer.h"

namespace io_detail {
uint16_t pending_error = 0;
volatile sig_atomic_t interrupted = 0;
ErrorDetail last_error;
bool reading_ahead = false;
}  // namespace io_detail

using io_detail::interrupted;
using io_detail::pending_error;

namespace {

void OnInterrupt(int) { interrupted = 1; }

StopHook stop_hook = nullptr;

const char* program_name = nullptr;

// The reason for an error that no host call gave an errno for.
std::string ReasonOf(uint16_t number) {
  switch (number) {
    case kFileNotFound:
    case kPathNotFound: return strerror(ENOENT);
    case kTooManyOpenFiles: return strerror(EMFILE);
    case kAccessDenied: return strerror(EACCES);
    case kNotSameDevice: return strerror(EXDEV);
    case kSharingViolation: return "the store stayed locked by another run";
    case kDiskReadError: return "the file ends inside a record";
    case kDiskWriteError: return "the disk took fewer bytes than were written";
    case kFileNotOpen: return "file not open";
    case kFileNotOpenForInput: return "file not open for input";
    case kFileNotOpenForOutput: return "file not open for output";
    case kInvalidNumericFormat: return "not a number";
    case kWriteProtected: return strerror(EROFS);
    case kDriveNotReady: return strerror(ENXIO);
    case kWriteFault:
    case kReadFault: return strerror(EIO);
    default: return "general failure";
  }
}

// One line on standard error; it never raises, and leaves errno as it was.
void WriteSysopLine(std::string_view path, std::string_view reason, std::string_view kind,
                    uint16_t number) {
  int saved = errno;
  std::string line = ProgramName();
  line += ": ";
  if (!path.empty()) {
    line += path;
    line += ": ";
  }
  line += reason;
  if (number != 0) {
    line += " (";
    line += kind;
    line += std::to_string(number);
    line += ")";
  }
  // A forgotten NEWS_DRIVE: the store was looked for under "/".
  const char* drive = getenv("NEWS_DRIVE");
  if ((number == kFileNotFound || number == kPathNotFound) && !path.empty() && path[0] == '/' &&
      (drive == nullptr || *drive == 0))
    line += "; NEWS_DRIVE is unset, so the store was looked for under /";
  line += "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = host.write(2, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(size_t(n));
  }
  errno = saved;
}

// The sysop's line about error `number`, with what was recorded beside it.
void TellAbout(uint16_t number, std::string_view kind) {
  const io_detail::ErrorDetail& detail = io_detail::last_error;
  bool known = detail.number == number;
  std::string reason = !known                      ? ReasonOf(number)
                       : !detail.reason.empty()    ? detail.reason
                       : detail.host_error != 0    ? std::string(strerror(detail.host_error))
                                                   : ReasonOf(number);
  WriteSysopLine(known ? std::string_view(detail.path) : std::string_view(), reason, kind,
                 number);
}

[[noreturn]] void EndProcess(int status) {
  if (stop_hook != nullptr) {
    StopHook hook = stop_hook;
    stop_hook = nullptr;  // once, also when the step itself ends the run
    pending_error = 0;
    hook();
  }
  pending_error = 0;
  io_detail::RemoveCreatedTemporaries();
  // The listing the run held under its lock ends with the run: whatever
  // runs next in this process (a test's harness) finds the files afresh.
  DropHeldListing();
  io_detail::RestoreTerminal();
  host.exit_process(status);
  _exit(status);  // a replaced exit that returns must not let the run go on
}

// Room for the clean-up of a stop that an exhausted heap calls for: the
// stop hooks may themselves need a little memory.
char* heap_reserve = nullptr;
bool heap_stop_begun = false;

// An allocation that cannot be served ends the run as the heap overflow of
// the runtime, after the same clean-up as any fatal stop.
void OnHeapOverflow() {
  delete[] heap_reserve;
  heap_reserve = nullptr;
  if (heap_stop_begun) EndProcess(kHeapOverflow);  // the clean-up itself ran out
  heap_stop_begun = true;
  FatalStop(kHeapOverflow, Where::current());
}

}  // namespace

namespace io_detail {

bool WriteAll(int fd, const unsigned char* bytes, size_t count, bool console,
              std::string_view host_path) {
  while (count > 0) {
    ssize_t n = host.write(fd, bytes, count);
    if (n < 0) {
      if (errno == EINTR) {
        if (console && interrupted) return false;
        continue;
      }
      RaiseHostError(errno, HostDirection::kWriting, host_path);
      return false;
    }
    if (n == 0) {
      RaiseIoError(kDiskWriteError, host_path, 0);
      return false;
    }
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

void DrainOutput() {
  TextState& out = StandardOutputState();
  if (out.mode == TextState::Mode::kOutput && out.tail > 0) {
    uint16_t keep = pending_error;
    ErrorDetail keep_detail = last_error;  // the sysop's line is about the error that stops
    WriteHeld(out, false);
    pending_error = keep;
    last_error = keep_detail;
    out.tail = 0;
  }
}

void InterruptStop() {
  DrainOutput();
  EndProcess(255);
}

void CheckInterrupt() {
  if (interrupted) InterruptStop();
}

}  // namespace io_detail

sigset_t HoldInterrupts() {
  sigset_t ours, before;
  sigemptyset(&ours);
  sigaddset(&ours, SIGINT);
  sigaddset(&ours, SIGTERM);
  sigaddset(&ours, SIGHUP);
  host.sigprocmask(SIG_BLOCK, &ours, &before);
  return before;
}

void ReleaseInterrupts(const sigset_t& before) { host.sigprocmask(SIG_SETMASK, &before, nullptr); }

void RaiseIoError(uint16_t number) {
  pending_error = number;
  io_detail::last_error.number = number;
  io_detail::last_error.host_error = 0;
  io_detail::last_error.path.clear();
  io_detail::last_error.reason.clear();
}

void RaiseIoError(uint16_t number, std::string_view host_path, int host_error) {
  pending_error = number;
  io_detail::last_error.number = number;
  io_detail::last_error.host_error = host_error;
  io_detail::last_error.path.assign(host_path);
  io_detail::last_error.reason.clear();
}

void RaiseIoErrorBecause(uint16_t number, std::string_view host_path, std::string_view reason) {
  RaiseIoError(number, host_path, 0);
  io_detail::last_error.reason.assign(reason);
}

const char* ProgramName() {
  return program_name != nullptr ? program_name : program_invocation_short_name;
}

void TellSysopLastError() {
  if (io_detail::last_error.number != 0) TellAbout(io_detail::last_error.number, "error ");
}

void TellSysop(std::string_view host_path, std::string_view reason, uint16_t number) {
  WriteSysopLine(host_path, reason, "error ", number);
}

uint16_t TakeIoError() {
  uint16_t number = pending_error;
  pending_error = 0;
  return number;
}

ShortString<9> FatalLocation(Where where) {
  std::string_view file(where.file_name());
  size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;  // FNV-1a of the source file's name
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  uint16_t segment = uint16_t(hash ^ (hash >> 16));
  uint16_t offset = uint16_t(where.line());
  static const char kHex[] = "0123456789ABCDEF";
  char text[9];
  for (int i = 0; i < 4; ++i) {
    text[i] = kHex[(segment >> (12 - 4 * i)) & 15];
    text[5 + i] = kHex[(offset >> (12 - 4 * i)) & 15];
  }
  text[4] = ':';
  return ShortString<9>(std::string_view(text, 9));
}

void FatalStop(uint16_t number, Where where) {
  if (io_detail::reading_ahead) {
    io_detail::reading_ahead = false;
    pending_error = 0;
    throw DeferredStop{number, io_detail::last_error};
  }
  io_detail::DrainOutput();
  char line[40];
  ShortString<9> place = FatalLocation(where);
  int length = 0;
  for (char c : std::string_view("Runtime error ")) line[length++] = c;
  line[length++] = char('0' + (number / 100) % 10);
  line[length++] = char('0' + (number / 10) % 10);
  line[length++] = char('0' + number % 10);
  for (char c : std::string_view(" at ")) line[length++] = c;
  for (char c : place.view()) line[length++] = c;
  line[length++] = '.';
  line[length++] = char(kCR);
  line[length++] = char(kLF);
  uint16_t keep = pending_error;
  io_detail::ErrorDetail keep_detail = io_detail::last_error;
  io_detail::WriteAll(1, reinterpret_cast<unsigned char*>(line), size_t(length), false);
  pending_error = keep;
  io_detail::last_error = keep_detail;
  TellAbout(number, "runtime error ");
  EndProcess(number);
}

StopHook SetStopHook(StopHook hook) {
  StopHook previous = stop_hook;
  stop_hook = hook;
  return previous;
}

void StopProgram(uint8_t status) {
  io_detail::CheckInterrupt();
  io_detail::TextState& out = io_detail::StandardOutputState();
  if (out.tail > 0) {
    io_detail::WriteHeld(out, true);
    out.tail = 0;
    io_detail::CheckInterrupt();
    if (pending_error != 0) FatalStop(pending_error, Where::current());
  }
  EndProcess(status);
}

void StartProgram(int argc, char** argv, const char* name) {
  // The heap grows in steps of a quarter MiB and gives back only what is
  // freed past a MiB: a run opens and closes directories (each listing a
  // block of 32 KiB), and the host's default grew and shrank the heap with
  // a system call at several of them.
  mallopt(M_TOP_PAD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  program_name = name;
  if (program_name == nullptr && argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    program_name = slash != nullptr ? slash + 1 : argv[0];
  }
  // A standard descriptor left closed by the caller would be taken by the
  // first file the run opens, and console bytes would land in the store.
  // Each closed one is held by /dev/null opened the wrong way round, so
  // that using it still fails as a closed descriptor does.
  // Only a character device can be a terminal: the question is not asked
  // of a pipe or a file.
  bool output_may_be_terminal = true;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    const bool known = host.fstat(fd, &st) == 0;
    if (fd == 1 && known) output_may_be_terminal = S_ISCHR(st.st_mode);
    if (known || errno != EBADF) continue;
    int held = host.open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC, 0);
    if (held >= 0 && held != fd) host.close(held);
  }
  pending_error = 0;
  interrupted = 0;
  ForgetKnownDirectories();
  // Field by field: a fresh state written over the whole would touch every
  // page of the buffers before anything is read or written.
  auto reset_console = [](io_detail::TextState& file, io_detail::TextState::Mode mode, int fd) {
    file.name = FileName();
    file.mode = mode;
    file.fd = fd;
    file.console = true;
    file.write_through = false;
    file.input_ended = false;
    file.head = file.tail = 0;
    file.offset = 0;
  };
  io_detail::TextState& in = io_detail::StandardInputState();
  reset_console(in, io_detail::TextState::Mode::kInput, 0);
  in.input = in.buffer;
  in.host_path = "standard input";
  io_detail::TextState& out = io_detail::StandardOutputState();
  reset_console(out, io_detail::TextState::Mode::kOutput, 1);
  out.host_path = "standard output";
  out.write_through = output_may_be_terminal && host.isatty(1) == 1;
  out.translate = io_detail::ShowsUtf8(out.write_through);
  out.pictures = out.write_through && !out.translate;

  io_detail::SetCommandLine(argc, argv);

  heap_stop_begun = false;
  if (heap_reserve == nullptr) heap_reserve = new (std::nothrow) char[64 * 1024];
  std::set_new_handler(OnHeapOverflow);

  // A reader that has gone is an I/O error, not a kill.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  host.sigaction(SIGPIPE, &ignore, nullptr);
  // The keyboard interrupt: no SA_RESTART, so a waiting console call ends.
  struct sigaction catcher = {};
  catcher.sa_handler = OnInterrupt;
  sigemptyset(&catcher.sa_mask);
  host.sigaction(SIGINT, &catcher, nullptr);
  host.sigaction(SIGTERM, &catcher, nullptr);
  host.sigaction(SIGHUP, &catcher, nullptr);
}

void io_detail::ReopenedWhileOpen(std::string_view host_path) {
  TellSysop(host_path, "opened again while still open (a fault of the program); its earlier use ends", 0);
#ifdef NEWS_CHECK_REOPEN
  std::abort();
#endif
}
