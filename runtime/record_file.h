// Record files: the store's index files of fixed-size records, read and
// written through a window of whole records held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <span>

#include "runtime/errors.h"
#include "host/host_path.h"
#include "runtime/short_string.h"

inline constexpr uint32_t kRecordBlock = 64 * 1024;

class RecordFile;
namespace io_detail {
// Every member starts at zero, so that a file with static storage needs no
// work at start and its window's pages are not touched before they are used.
struct alignas(4096) RecordState {
  FileName name;
  bool open = false;
  int fd = 0;               // while open
  uint32_t record_size = 0;  // while open
  int64_t position = 0;
  int64_t size = 0;
  // A window of the file's bytes held in memory.
  int64_t window_offset = 0;
  uint32_t window_length = 0;
  bool window_dirty = false;
  // After the small members, on the state's first page (the state starts
  // a page): a short path and the first bytes of the buffer beside them.
  HostPath host_path;  // what the sysop reads when an operation on it fails
  unsigned char window[kRecordBlock] = {};
};
RecordState& StateOf(RecordFile& file);
}  // namespace io_detail

// Only the layer sees inside a record file.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

 private:
  io_detail::RecordState state_;
  friend io_detail::RecordState& io_detail::StateOf(RecordFile& file);
};
inline io_detail::RecordState& io_detail::StateOf(RecordFile& file) { return file.state_; }

void TryOpenRecords(RecordFile& file, const String& name, uint32_t record_size);
// Opens the file as OpenRecords does when it is a regular file that opens
// without an error, and gives true; otherwise gives false with nothing open
// and nothing raised, and the caller asks FileExists and OpenRecords for
// their answers. One open then serves both.
bool TryOpenRegularRecords(RecordFile& file, const String& name, uint32_t record_size);
void TryCreateRecords(RecordFile& file, const String& name, uint32_t record_size);
void TryCloseRecords(RecordFile& file);
void TryReadRecord(RecordFile& file, void* place);
void TryWriteRecord(RecordFile& file, const void* record);
void TrySeekRecord(RecordFile& file, int32_t index);
int32_t TryRecordCount(RecordFile& file);
int32_t TryRecordPosition(RecordFile& file);
bool TryRecordsAtEnd(RecordFile& file);
// Hands the written records to the host now, and lets go of the window.
void TryFlushRecords(RecordFile& file);
// Writes held records out and forces the file's data to disk. The place names
// the caller for tests that tell fsyncs apart.
void TrySyncRecords(RecordFile& file, Where where = Where::current());
// Drops the window unwritten and cuts the open file to `bytes` bytes
// through its handle: the undo of appends that must not reach the disk.
void TryCutRecords(RecordFile& file, int64_t bytes);
// Bulk reading: the whole records held in the window from the read
// position on, after a refill when it holds none; empty when no whole
// record is left (a partial last one stays for ReadRecord to refuse) or
// on an error, which stays pending.
std::span<const unsigned char> HeldRecords(RecordFile& file);
// Takes the first `count` held records as read.
void TakeRecords(RecordFile& file, uint32_t count);
// The file's size in bytes, a partial last record included.
int64_t RecordFileBytes(RecordFile& file);
bool RecordsOpen(RecordFile& file);

// --- The stopping forms.

inline void OpenRecords(RecordFile& file, const String& name, uint32_t record_size,
                        Where where = Where::current()) {
  TryOpenRecords(file, name, record_size);
  FatalIoCheck(where);
}
inline void CreateRecords(RecordFile& file, const String& name, uint32_t record_size,
                          Where where = Where::current()) {
  TryCreateRecords(file, name, record_size);
  FatalIoCheck(where);
}
inline void CloseRecords(RecordFile& file, Where where = Where::current()) {
  TryCloseRecords(file);
  FatalIoCheck(where);
}
inline void ReadRecord(RecordFile& file, void* place, Where where = Where::current()) {
  TryReadRecord(file, place);
  FatalIoCheck(where);
}
inline void WriteRecord(RecordFile& file, const void* record, Where where = Where::current()) {
  TryWriteRecord(file, record);
  FatalIoCheck(where);
}
inline void SeekRecord(RecordFile& file, int32_t index, Where where = Where::current()) {
  TrySeekRecord(file, index);
  FatalIoCheck(where);
}
inline int32_t RecordCount(RecordFile& file, Where where = Where::current()) {
  int32_t count = TryRecordCount(file);
  FatalIoCheck(where);
  return count;
}
inline int32_t RecordPosition(RecordFile& file, Where where = Where::current()) {
  int32_t position = TryRecordPosition(file);
  FatalIoCheck(where);
  return position;
}
inline bool RecordsAtEnd(RecordFile& file, Where where = Where::current()) {
  bool end = TryRecordsAtEnd(file);
  FatalIoCheck(where);
  return end;
}
inline void FlushRecords(RecordFile& file, Where where = Where::current()) {
  TryFlushRecords(file);
  FatalIoCheck(where);
}
inline void SyncRecords(RecordFile& file, Where where = Where::current()) {
  TrySyncRecords(file, where);
  FatalIoCheck(where);
}
