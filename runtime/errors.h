// The one error discipline of the layer: an operation that fails records a
// pending I/O error number. The plain operations stop the program at the
// caller's place when they fail ("Runtime error NNN at XXXX:XXXX." and the
// number as exit status); their Try forms leave the error pending for the
// few callers that branch on it.
#pragma once

#include <csignal>
#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "runtime/short_string.h"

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
  kHeapOverflow = 203,
};

namespace io_detail {
extern uint16_t pending_error;
extern volatile sig_atomic_t interrupted;

// What the sysop is told about the error raised last, recorded beside it:
// the host path concerned and the system's reason.
struct ErrorDetail {
  uint16_t number = 0;  // the error it belongs to
  int host_error = 0;   // the errno that gives the reason; 0: the number's own text
  std::string path;     // empty when no file is concerned
  std::string reason;   // the layer's own reason where no errno says it
};
extern ErrorDetail last_error;
// Set while a pass reads ahead of the steps the run has come to.
extern bool reading_ahead;
}  // namespace io_detail

using Where = std::source_location;

// Sets the pending error (replacing any earlier one).
void RaiseIoError(uint16_t number);
// The same, with the host path concerned and the errno that gives the
// reason on the sysop's line.
void RaiseIoError(uint16_t number, std::string_view host_path, int host_error);
// The same, with a reason of the layer's own instead of an errno's (a FIFO
// where a file is wanted, say).
void RaiseIoErrorBecause(uint16_t number, std::string_view host_path, std::string_view reason);
// The pending error, 0 when none; clears it.
uint16_t TakeIoError();
// The pending error without clearing it.
inline uint16_t PendingIoError() { return io_detail::pending_error; }
// The error raised last, also once it has been taken; 0 when none was.
inline uint16_t LastRaisedIoError() { return io_detail::last_error.number; }

// The fatal stop itself: writes out standard output, then the runtime error
// line, and ends with the number as exit status.
[[noreturn]] void FatalStop(uint16_t number, Where where);
// Stops the program when an error is pending; the location names the caller.
// Inline: the bulk paths check after every run of bytes.
inline void FatalIoCheck(Where where = Where::current()) {
  if (io_detail::pending_error != 0) FatalStop(io_detail::pending_error, where);
}
// A pass that reads ahead of the run's steps (the intake's first pass over
// NEWS.NEW) must not stop the run before the step that meets the failure
// has come: while a ReadingAhead stands, a fatal stop is thrown to the pass
// as a DeferredStop, with the error's detail, and nothing is written. The
// pass hands it to Raise at the step where the run meets the failure.
struct DeferredStop {
  uint16_t number = 0;
  io_detail::ErrorDetail detail;
  // Makes the error pending again, with its path and reason.
  void Raise() const { RaiseIoError(number, detail.path, detail.host_error); }
};
class ReadingAhead {
 public:
  ReadingAhead() { io_detail::reading_ahead = true; }
  ~ReadingAhead() { io_detail::reading_ahead = false; }
  ReadingAhead(const ReadingAhead&) = delete;
  ReadingAhead& operator=(const ReadingAhead&) = delete;
};

// The location text of the fatal line for a place in the source: XXXX:XXXX.
ShortString<9> FatalLocation(Where where);

// The sysop's line on standard error, for the error raised last when the
// run goes on (or ends in order) after taking it: the program, the host
// path, the reason and the number, as
//   "vestril: /srv/news/FBB/KORVUN: No such file or directory (error 3)".
// The fatal stop writes its own, "(runtime error N)". Standard output, which
// belongs to the board's users, never carries these lines.
void TellSysopLastError();
// The same line for a path and a reason of the caller's (no number: 0).
void TellSysop(std::string_view host_path, std::string_view reason, uint16_t number);
// The program's name on those lines.
const char* ProgramName();

// Writes out standard output, closes the console and ends with the status.
[[noreturn]] void StopProgram(uint8_t status);

// A step that runs once when the program ends, by whatever path (the stop,
// the fatal stop, the keyboard interrupt), just before the process ends: for
// a job that must finish or undo its work however the run ends. It runs with
// no error pending, uses Try forms only and must not stop the program
// itself. Gives the step it replaces; nullptr removes it.
using StopHook = void (*)();
StopHook SetStopHook(StopHook hook);

// Sets up the console, the interrupt handling and the command line. Every
// program calls it first, with its name for the sysop's lines (without
// one, the name it was started under).
void StartProgram(int argc, char** argv, const char* program_name = nullptr);

// Holds back the keyboard interrupt (SIGINT, SIGTERM, SIGHUP) for a job that
// must not be cut in two; once released, it takes effect at the next console
// operation. Gives the signal mask to restore.
sigset_t HoldInterrupts();
void ReleaseInterrupts(const sigset_t& before);
