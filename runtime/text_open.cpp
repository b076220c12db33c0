// Text files as files: opening them for reading, creating them, appending
// to them past a trailing 26, closing them, and the operations on the open
// file that bypass the buffers (the sync, the writeback hint, the cut, and
// reads and writes at an offset).
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "runtime/layer.h"

using io_detail::pending_error;
using io_detail::StateOf;
using io_detail::TextState;
using Mode = io_detail::TextState::Mode;

namespace {

void ResetText(TextState& file) {
  io_detail::DropTextWindow(file);
  file.may_map = false;
  file.long_runs = false;
  file.mode = Mode::kClosed;
  file.fd = -1;
  file.head = file.tail = 0;
  file.offset = 0;
  file.input_ended = false;
  file.line_ends = LineEnds::kCR;
}

// Closes whatever a file still has open before it is opened again.
void DropText(TextState& file) {
  if (file.mode == Mode::kClosed || file.console) return;
  io_detail::ReopenedWhileOpen(file.host_path);
  if (file.mode == Mode::kOutput) io_detail::FlushState(file);
  host.close(file.fd);
  ResetText(file);
}

// The file's state for a new open under `name`, whatever it had open closed.
TextState& StartOpen(TextFile& handle, const String& name) {
  TextState& file = StateOf(handle);
  // The name first (closing the file before needs only its host path): a
  // state's first touch is then a write, and its fresh page is taken once
  // rather than mapped as zeros to be read and then copied to be written.
  file.name = name;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // kept before the reads
  DropText(file);
  return file;
}

// The file open on the host's descriptor `fd`, for `mode`.
void Opened(TextState& file, int fd, std::string_view path, Mode mode) {
  file.host_path = path;
  file.fd = fd;
  file.mode = mode;
  if (mode == Mode::kInput) file.input = file.buffer;
}

}  // namespace

void TryOpenRead(TextFile& handle, const String& name) {
  TextState& file = StartOpen(handle, name);
  std::string path;
  int fd = io_detail::OpenExisting(name, false, &path);
  if (fd >= 0) Opened(file, fd, path, Mode::kInput);
}

void TryOpenRead(TextFile& handle, const String& name, LineEnds ends) {
  TryOpenRead(handle, name);
  if (TextOpen(handle)) StateOf(handle).line_ends = ends;
}

namespace {

// Opens a regular file quietly (OpenRegularQuietly), in input mode; gives
// the state, or null with nothing open.
TextState* OpenRegular(TextFile& handle, const String& name, bool write) {
  TextState& file = StartOpen(handle, name);
  std::string path;
  struct stat st;
  int fd = io_detail::OpenRegularQuietly(name, write, path, st);
  if (fd < 0) return nullptr;
  Opened(file, fd, path, Mode::kInput);
  file.opened_size = st.st_size;
  return &file;
}

}  // namespace

bool TryOpenRegularText(TextFile& handle, const String& name, LineEnds ends) {
  TextState* file = OpenRegular(handle, name, false);
  if (file == nullptr) return false;
  file->line_ends = ends;
  return true;
}

void io_detail::CreateTextWith(TextFile& handle, const String& name, CreateCall create) {
  TextState& file = StartOpen(handle, name);
  std::string path;
  int fd = create(name, &path);
  if (fd >= 0) Opened(file, fd, path, Mode::kOutput);
}

namespace {

// Where an append to the open file of `size` bytes (as the open's fstat
// gave it) begins: the first 26 among its last 128 bytes cuts it there.
// Gives -1, with the error pending, when the file cannot be read.
int64_t AppendPoint(int fd, int64_t size, const std::string& path) {
  int64_t from = size < 128 ? 0 : size - 128;
  unsigned char tail[128];
  ssize_t got = host.pread(fd, tail, size_t(size - from), from);
  if (got < 0) {
    io_detail::RaiseHostError(errno, HostDirection::kReading, path);
    return -1;
  }
  for (ssize_t i = 0; i < got; ++i)
    if (tail[i] == kEndOfFile) return from + i;
  return size;
}

}  // namespace

int64_t TryTextAppendPoint(const String& name) {
  std::string path;
  struct stat st;
  int fd = io_detail::OpenExisting(name, false, &path, &st);
  if (fd < 0) return -1;
  int64_t end = AppendPoint(fd, st.st_size, path);
  host.close(fd);
  return end;
}

void TryCreateText(TextFile& handle, const String& name) {
  io_detail::CreateTextWith(handle, name, io_detail::CreateFile);
}

namespace {

// Begins an append on the descriptor, of a file of `size` bytes: a
// trailing end-of-file character is removed, and writes go on at the end.
// Gives where they go on, or -1, with the error raised and the descriptor
// closed, when it cannot.
int64_t BeginAppendOn(int fd, int64_t size, const std::string& path) {
  int64_t end = AppendPoint(fd, size, path);
  bool ready = end >= 0;
  if (ready && ((end < size && host.ftruncate(fd, end) != 0) || host.lseek(fd, end, SEEK_SET) < 0)) {
    io_detail::RaiseHostError(errno, HostDirection::kWriting, path);
    ready = false;
  }
  if (ready) return end;
  host.close(fd);
  return -1;
}

}  // namespace

void TryAppendText(TextFile& handle, const String& name) {
  TextState& file = StartOpen(handle, name);
  std::string path;
  struct stat st;
  int fd = io_detail::OpenExisting(name, true, &path, &st);
  if (fd < 0) return;
  const int64_t end = BeginAppendOn(fd, st.st_size, path);
  if (end < 0) return;
  Opened(file, fd, path, Mode::kOutput);
  file.offset = end;
}

bool TryOpenRegularForAppend(TextFile& handle, const String& name) {
  // In input mode until the append begins: nothing is read from it.
  return OpenRegular(handle, name, true) != nullptr;
}

int64_t SizeAtOpen(TextFile& handle) { return StateOf(handle).opened_size; }

void TryBeginAppend(TextFile& handle) {
  TextState& file = StateOf(handle);
  if (pending_error != 0) return;
  if (file.mode != Mode::kInput || file.console || file.tail != 0) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  const std::string path(std::string_view(file.host_path));
  const int64_t end = BeginAppendOn(file.fd, file.opened_size, path);
  if (end < 0) {
    ResetText(file);
    return;
  }
  file.mode = Mode::kOutput;
  file.head = file.tail = 0;
  file.offset = end;
}

std::string_view TextHostPath(TextFile& handle) { return StateOf(handle).host_path; }

namespace {

// Takes the input state back to the file's first byte. The bytes the buffer
// holds from offset 0 on stay (the descriptor stands right after them, and
// the file is what it was a moment ago); otherwise the descriptor goes back
// to 0 and the buffer is refilled from there.
bool Rewound(TextState& file) {
  if (file.mode != Mode::kInput || file.console) {
    RaiseIoError(kFileNotOpen);
    return false;
  }
  if (file.offset == 0 && file.input == file.buffer && file.window_length == 0) {
    file.head = 0;
    return true;
  }
  if (host.lseek(file.fd, 0, SEEK_SET) < 0) {
    io_detail::RaiseHostError(errno, HostDirection::kReading, file.host_path);
    return false;
  }
  io_detail::DropTextWindow(file);
  file.input = file.buffer;
  file.head = file.tail = 0;
  file.offset = 0;
  file.input_ended = false;
  return true;
}

}  // namespace

void TryRewindText(TextFile& handle) {
  if (pending_error != 0) return;
  Rewound(StateOf(handle));
}

void TryTakeOverText(TextFile& to, TextFile& from) {
  if (pending_error != 0) return;
  TextState& source = StateOf(from);
  if (!Rewound(source)) return;
  TextState& file = StartOpen(to, source.name);
  Opened(file, source.fd, source.host_path, Mode::kInput);
  file.line_ends = source.line_ends;
  file.input_ended = source.input_ended;
  file.tail = source.tail;
  if (source.tail > 0) std::memcpy(file.buffer, source.buffer, source.tail);
  ResetText(source);
}

void TryCloseText(TextFile& handle) {
  TextState& file = StateOf(handle);
  if (file.mode == Mode::kClosed) {
    RaiseIoError(kFileNotOpen);
    return;
  }
  if (file.mode == Mode::kOutput) io_detail::FlushState(file);
  if (file.console) return;
  io_detail::CloseHostFile(file.fd, file.host_path);
  ResetText(file);
}

void TryCloseTextAfterFailure(TextFile& handle) {
  io_detail::QuietAttempt quiet;
  TryCloseText(handle);
}

void TrySyncText(TextFile& handle, Where where) {
  TextState& file = StateOf(handle);
  if (file.mode != Mode::kOutput) {
    RaiseIoError(kFileNotOpenForOutput);
    return;
  }
  io_detail::FlushState(file);
  if (pending_error != 0) return;
  host_sync_caller = where;
  if (host.fsync(file.fd) != 0)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
}

void StartTextWriteback(TextFile& handle) {
  TextState& file = StateOf(handle);
  if (file.mode != Mode::kOutput || file.console) return;
  const int saved = errno;
  host.start_writeback(file.fd);
  errno = saved;
}

void TryCutText(TextFile& handle, int64_t size) {
  TextState& file = StateOf(handle);
  if (file.mode != Mode::kOutput || file.console) {
    RaiseIoError(kFileNotOpenForOutput);
    return;
  }
  file.tail = 0;  // what the buffer holds is not written
  if (host.ftruncate(file.fd, off_t(size)) != 0) {
    io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
    return;
  }
  if (file.offset > size) file.offset = size;
}

int64_t TryReadTextAt(TextFile& handle, void* bytes, size_t count, int64_t at) {
  TextState& file = StateOf(handle);
  if (pending_error != 0) return 0;
  if (file.mode == Mode::kClosed || file.console) {
    RaiseIoError(kFileNotOpen);
    return 0;
  }
  for (;;) {
    ssize_t n = host.pread(file.fd, bytes, count, off_t(at));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    io_detail::RaiseHostError(errno, HostDirection::kReading, file.host_path);
    return 0;
  }
}

void TryWriteTextAt(TextFile& handle, const void* bytes, size_t count, int64_t at) {
  TextState& file = StateOf(handle);
  if (pending_error != 0) return;
  if (file.mode != Mode::kOutput || file.console) {
    RaiseIoError(kFileNotOpenForOutput);
    return;
  }
  io_detail::WriteAt(file.fd, bytes, count, at, file.host_path);
}

