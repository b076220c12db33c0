// Record files: fixed-size records through a window of whole records.
#include <cerrno>

#include "host/host.h"
#include "runtime/layer.h"

using io_detail::RecordState;
using io_detail::StateOf;

namespace {

// Keeps fixed-size records of an open file in one memory window, a run of the file's bytes
// beginning at window_offset. Opening or creating first drops an earlier use of the object, then
// AdoptRecords takes the descriptor over. Reads go through HoldRecord, which refills the window;
// writes change the window and mark it dirty. FlushWindow brings a dirty window to the host before
// the window moves, and at flush, sync and close. Position and size count bytes and include writes
// still held, so they can run ahead of the host's file.
void ResetRecords(RecordState& file) {
  file.open = false;
  file.fd = -1;
  file.position = 0;
  file.size = 0;
  file.window_offset = 0;
  file.window_length = 0;
  file.window_dirty = false;
}

// Writes the whole window, not just the changed records. On success the bytes stay held for
// reading; on failure the window is emptied, so later reads do not show bytes the host refused.
// The dirty mark goes first, so a failed write is not tried again at close.
bool FlushWindow(RecordState& file) {
  if (!file.window_dirty) return true;
  file.window_dirty = false;
  const unsigned char* bytes = file.window;
  size_t left = file.window_length;
  int64_t at = file.window_offset;
  while (left > 0) {
    ssize_t n = host.pwrite(file.fd, bytes, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
      file.window_length = 0;
      return false;
    }
    if (n == 0) {
      RaiseIoError(kDiskWriteError, file.host_path, 0);
      file.window_length = 0;
      return false;
    }
    // A short write goes on where it stopped: of 300 bytes at offset 1000, 120 taken leave 180 for
    // offset 1120.
    bytes += n;
    left -= size_t(n);
    at += n;
  }
  return true;
}

// The flush needs the descriptor still open, and the reset leaves the zero position and empty
// window that AdoptRecords relies on without setting them.
void DropRecords(RecordState& file) {
  if (!file.open) return;
  io_detail::ReopenedWhileOpen(file.host_path);
  FlushWindow(file);
  host.close(file.fd);
  ResetRecords(file);
}

// `known` is what fstat said of the file at its open, when it was asked.
void AdoptRecords(RecordState& file, int fd, uint32_t record_size,
                  const struct stat* known = nullptr) {
  struct stat st;
  if (known != nullptr) {
    st = *known;
  } else if (host.fstat(fd, &st) != 0) {
    io_detail::RaiseHostError(errno, HostDirection::kReading, file.host_path);
    host.close(fd);
    return;
  }
  file.fd = fd;
  file.open = true;
  // Size 0 becomes 1, because the code divides by record_size.
  file.record_size = record_size == 0 ? 1 : record_size;
  file.size = st.st_size;
}

}  // namespace

void TryOpenRecords(RecordFile& handle, const String& name, uint32_t record_size) {
  RecordState& file = StateOf(handle);
  DropRecords(file);
  file.name = name;
  struct stat st;
  std::string path;
  int fd = io_detail::OpenExisting(name, true, &path, &st);
  if (fd < 0) return;
  file.host_path = path;
  AdoptRecords(file, fd, record_size, &st);
}

bool TryOpenRegularRecords(RecordFile& handle, const String& name, uint32_t record_size) {
  RecordState& file = StateOf(handle);
  // Dropped before the attempt starts, so an error from writing out the earlier use stays pending
  // instead of being taken back.
  DropRecords(file);
  file.name = name;
  // Nothing of a failed attempt stays: the caller asks its own questions next.
  io_detail::QuietAttempt attempt;
  struct stat st;
  std::string path;
  int fd = io_detail::OpenRegularQuietly(name, true, path, st);
  if (fd < 0) return false;
  file.host_path = path;
  AdoptRecords(file, fd, record_size, &st);
  if (!file.open) return false;
  attempt.Keep();
  return true;
}


namespace {

// The state of a file that is open; otherwise raises 103 and gives null.
RecordState* OpenedState(RecordFile& handle) {
  RecordState& file = StateOf(handle);
  if (file.open) return &file;
  RaiseIoError(kFileNotOpen);
  return nullptr;
}

}  // namespace

void io_detail::CreateRecordsWith(RecordFile& handle, const String& name, uint32_t record_size,
                                  CreateCall create) {
  RecordState& file = StateOf(handle);
  DropRecords(file);
  file.name = name;
  std::string path;
  int fd = create(name, &path);
  if (fd < 0) return;
  file.host_path = path;
  AdoptRecords(file, fd, record_size);
}

void TryCreateRecords(RecordFile& handle, const String& name, uint32_t record_size) {
  io_detail::CreateRecordsWith(handle, name, record_size, io_detail::CreateFile);
}

void TryCloseRecords(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  // A failure here does not stop the close: the descriptor goes and the state is reset, with the
  // error left pending.
  FlushWindow(file);
  io_detail::CloseHostFile(file.fd, file.host_path);
  ResetRecords(file);
}

// Makes the window hold the whole record at the read position; false,
// with the error pending, when it cannot.
bool HoldRecord(RecordState& file) {
  uint32_t rs = file.record_size;
  if (file.position + rs > file.size) {
    RaiseIoError(kDiskReadError, file.host_path, 0);
    return false;
  }
  if (file.position < file.window_offset ||
      file.position + rs > file.window_offset + file.window_length) {
    // Changed records sit in the buffer the read is about to fill, and appended ones must reach
    // the host before it can give them back.
    if (!FlushWindow(file)) return false;
    // Read a block of whole records ahead.
    uint32_t want = (kRecordBlock / rs) * rs;
    // With 100-byte records want is 655 * 100 = 65500, so a full read splits no record. A record
    // larger than the block gives 0 here, is capped to the window's room and ends as a short read
    // below.
    if (want == 0) want = rs;
    if (want > kRecordBlock) want = kRecordBlock;
    ssize_t n;
    do {
      n = host.pread(file.fd, file.window, want, file.position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      file.window_length = 0;
      io_detail::RaiseHostError(errno, HostDirection::kReading, file.host_path);
      return false;
    }
    file.window_offset = file.position;
    file.window_length = uint32_t(n);
    if (uint32_t(n) < rs) {
      RaiseIoError(kDiskReadError, file.host_path, 0);
      return false;
    }
  }
  return true;
}

void TryReadRecord(RecordFile& handle, void* place) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  if (!HoldRecord(file)) return;
  std::memcpy(place, file.window + (file.position - file.window_offset), file.record_size);
  file.position += file.record_size;
}

// Gives a view into the window itself and leaves the position alone; TakeRecords moves it. The
// view holds until a call refills or changes the window. Running out of whole records is a normal
// end here, so it is tested before HoldRecord would raise an error for it.
std::span<const unsigned char> HeldRecords(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return {};
  RecordState& file = *opened;
  const uint32_t rs = file.record_size;
  if (io_detail::pending_error != 0 || file.position + rs > file.size) return {};
  if (!HoldRecord(file)) return {};
  int64_t end = file.window_offset + file.window_length;
  if (end > file.size) end = file.size;
  // From position 300 to an end of 1050 with 100-byte records: 750 / 100 * 100 = 700 bytes, seven
  // records.
  const int64_t whole = (end - file.position) / rs * rs;
  return {file.window + (file.position - file.window_offset), size_t(whole)};
}

// Tests neither that the file is open nor the bounds: count must not pass what HeldRecords just
// gave.
void TakeRecords(RecordFile& handle, uint32_t count) {
  RecordState& file = StateOf(handle);
  file.position += int64_t(count) * file.record_size;
}

void TryWriteRecord(RecordFile& handle, const void* record) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  uint32_t rs = file.record_size;
  int64_t window_end = file.window_offset + file.window_length;
  bool inside = file.position >= file.window_offset && file.position + rs <= window_end;
  // With 100-byte records, 655 fill 65500 bytes; one more would need 65600 of 65536, so the window
  // is written out and begins again at 65500.
  bool appends = file.position == window_end && file.window_length + rs <= kRecordBlock;
  if (!inside && !appends) {
    if (!FlushWindow(file)) return;
    file.window_offset = file.position;
    file.window_length = 0;
  }
  std::memcpy(file.window + (file.position - file.window_offset), record, rs);
  if (file.position + rs > file.window_offset + file.window_length)
    file.window_length = uint32_t(file.position + rs - file.window_offset);
  file.window_dirty = true;
  file.position += rs;
  if (file.position > file.size) file.size = file.position;
}

// A negative index counts as 0, but there is no upper limit: past the end a read is refused, while
// a write makes the file longer.
void TrySeekRecord(RecordFile& handle, int32_t index) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  file.position = int64_t(index < 0 ? 0 : index) * file.record_size;
}

int32_t TryRecordCount(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return 0;
  RecordState& file = *opened;
  return int32_t(file.size / file.record_size);
}

int32_t TryRecordPosition(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return 0;
  RecordState& file = *opened;
  return int32_t(file.position / file.record_size);
}

bool TryRecordsAtEnd(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return false;
  RecordState& file = *opened;
  // A partial last record is not the end: at 1000 of 1050 bytes this is false, yet reading a
  // 100-byte record there raises an error.
  return file.position >= file.size;
}

void TrySyncRecords(RecordFile& handle, Where where) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  if (!FlushWindow(file)) return;
  host_sync_caller = where;
  if (host.fsync(file.fd) != 0)
    io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
}

void TryFlushRecords(RecordFile& handle) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  if (!FlushWindow(file)) return;
  // An empty window at the position makes the next read ask the host again and lets the next write
  // begin as an append.
  file.window_offset = file.position;
  file.window_length = 0;
}

void TryCutRecords(RecordFile& handle, int64_t bytes) {
  RecordState* opened = OpenedState(handle);
  if (opened == nullptr) return;
  RecordState& file = *opened;
  file.window_dirty = false;  // what the window holds is not written
  file.window_offset = 0;
  file.window_length = 0;
  if (host.ftruncate(file.fd, off_t(bytes)) != 0) {
    io_detail::RaiseHostError(errno, HostDirection::kWriting, file.host_path);
    return;
  }
  file.size = bytes;
  if (file.position > bytes) file.position = bytes;
}

int64_t RecordFileBytes(RecordFile& handle) { return StateOf(handle).size; }

bool RecordsOpen(RecordFile& handle) { return StateOf(handle).open; }
