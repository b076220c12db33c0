// What the layer's own files share; nothing outside host/ and runtime/ includes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/io.h"
#include "host/error_map.h"
#include "host/held_listing.h"
#include "host/names.h"
#include "host/read_only.h"

namespace io_detail {

TextState& StandardInputState();
TextState& StandardOutputState();

// Hands bytes to the host, looping until all are taken. Gives false with the
// pending error set when they are not.
bool WriteAll(int fd, const unsigned char* bytes, size_t count, bool console,
              std::string_view host_path = {});
// Hands a file's held output bytes to the host; standard output shown in
// UTF-8 is translated on the way.
bool WriteHeld(TextState& file, bool console);
// Whether standard output is shown in UTF-8: NEWS_CHARSET, or else a
// terminal whose locale is UTF-8.
bool ShowsUtf8(bool terminal);
// Raises the error that a host call's errno maps onto, with the host path
// concerned beside it for the sysop.
void RaiseHostError(int host_error, HostDirection direction, std::string_view host_path);
// The host path the sysop reads for a name whose directory is missing.
std::string MappedPath(const String& name);
// Writes out what standard output holds, without raising anything.
void DrainOutput();
// Ends the run with status 255 when the keyboard interrupt has come.
void CheckInterrupt();
[[noreturn]] void InterruptStop();
// Waits until standard input has bytes or its end, taking the interrupt.
void WaitForInput();
void RestoreTerminal();
void SetCommandLine(int argc, char** argv);

// Resolves a name for opening; raises 3 when a directory is missing.
bool ResolveForOpen(const String& name, ResolvedName& resolved,
                    LastPart last = LastPart::kLookUp);
// Opens an existing file; read-write opens honour the read-only attribute.
// Both give the host path opened, for the sysop's line, when asked.
// `opened`, when given, receives what fstat says of the file opened.
int OpenExisting(const String& name, bool write, std::string* host_path = nullptr,
                 struct stat* opened = nullptr);
// An open for a caller that asks its own questions when it fails: the
// file opened as OpenExisting opens it when it is a regular file that opens
// without an error, else -1 with nothing raised (what the attempt raised is
// taken back) and nothing open.
int OpenRegularQuietly(const String& name, bool write, std::string& host_path,
                       struct stat& opened);
// While alive, whatever the run raises is taken back when it ends, unless
// it is kept: for an attempt that must leave no error behind when it fails.
class QuietAttempt {
 public:
  QuietAttempt() : pending_(pending_error), detail_(last_error) {}
  QuietAttempt(const QuietAttempt&) = delete;
  QuietAttempt& operator=(const QuietAttempt&) = delete;
  ~QuietAttempt() {
    if (kept_) return;
    pending_error = pending_;
    last_error = detail_;
  }
  void Keep() { kept_ = true; }

 private:
  uint16_t pending_;
  ErrorDetail detail_;
  bool kept_ = false;
};
// Creates a file or cuts an existing one to length 0.
int CreateFile(const String& name, std::string* host_path = nullptr);
void CloseHostFile(int fd, std::string_view host_path = {});
// A file object opened again while it is still open: that would end its
// earlier use (an outer loop over the same object, say) without a word.
// The test build stops the run there, so that a test sees it; a program
// tells the sysop and closes the earlier use, as the layer always did.
void ReopenedWhileOpen(std::string_view host_path);
// Writes all the bytes at the offset, past any buffer.
bool WriteAt(int fd, const void* bytes, size_t count, int64_t at, std::string_view host_path = {});

// Opens a text or record file for writing on what `create` gives (a
// descriptor, or -1 with the error pending).
using CreateCall = int (*)(const String& name, std::string* host_path);
void CreateTextWith(TextFile& file, const String& name, CreateCall create);
void CreateRecordsWith(RecordFile& file, const String& name, uint32_t record_size,
                       CreateCall create);

// A host path left this run's list of temporaries: erased, or renamed into
// the store (which keeps the other temporaries of the change for its end).
void TemporaryGone(const std::string& path, bool into_store);
// For the end of a run: removes the temporaries this run created and still
// holds, but those a half-done change needs.
void RemoveCreatedTemporaries();

}  // namespace io_detail
