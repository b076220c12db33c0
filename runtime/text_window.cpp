// A big text that a reader passes once from start to end: read in long
// runs through one reused room, or looked at through windows of a mapping
// where the host keeps the bytes, with no copy into a buffer first. Which is
// faster depends on where the output goes (measured on a text of 200 MB):
// the search for an article's separator line and a copy into a pipe are
// faster through the room (the faults and unmappings of the windows cost
// more than the reads' copies), a copy into a file or /dev/null through the
// windows.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

#include "host/host.h"
#include "runtime/layer.h"

namespace {

// Bytes of the file mapped at a time (a window's pages count in the
// reader's resident size, which stays a few MiB), and the least rest of a
// file that is worth a mapping; windows start on a multiple of their own
// size (a multiple of the page size of every host), also after bytes read
// before them, so that the host can map the big pages it caches the file in
// whole, with fewer faults.
constexpr int64_t kWindowBytes = int64_t(2) << 20;
constexpr int64_t kWorthAWindow = int64_t(1) << 20;
constexpr int64_t kWindowAlign = int64_t(2) << 20;
// The room of the long runs: few reads, and small enough to stay in the
// processor's cache while it is looked at.
constexpr size_t kRunBytes = size_t(256) << 10;
unsigned char* run_room = nullptr;

// What the sysop reads when a mapped file is cut by another program while
// it is read: prepared when the window is mapped, since the handler of the
// fault may only write it.
char cut_line[512];
size_t cut_line_length = 0;
bool fault_handler_set = false;

void OnFileCut(int) {
  if (cut_line_length > 0) {
    ssize_t ignored = write(2, cut_line, cut_line_length);
    (void)ignored;
  }
  _exit(100);
}

void PrepareCutLine(std::string_view host_path) {
  std::string line = ProgramName();
  line += ": ";
  line += host_path;
  line += ": the file was cut by another program, or the disk failed, while it was read";
  line += " (runtime error 100)\n";
  if (line.size() > sizeof cut_line) line.resize(sizeof cut_line);
  std::memcpy(cut_line, line.data(), line.size());
  cut_line_length = line.size();
  if (!fault_handler_set) {
    struct sigaction on_cut = {};
    on_cut.sa_handler = OnFileCut;
    sigemptyset(&on_cut.sa_mask);
    fault_handler_set = host.sigaction(SIGBUS, &on_cut, nullptr) == 0;
  }
}

}  // namespace

namespace io_detail {

void DropTextWindow(TextState& file) {
  if (file.window_length == 0) {
    file.input = file.buffer;  // after a long run in the room
    return;
  }
  host.munmap(const_cast<unsigned char*>(file.input), file.window_length);
  file.window_length = 0;
  file.input = file.buffer;
}

// Maps the window of the file that holds the byte at `next`, the file
// position, and moves the position behind the window, where reads go on.
// False, with nothing changed, when the rest of the file is short or the
// host cannot map it: the bytes are then read as usual.
bool MapTextWindow(TextState& file, int64_t next) {
  struct stat st;
  if (host.fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size - next < kWorthAWindow)
    return false;
  const int64_t start = next - next % kWindowAlign;
  const int64_t length = st.st_size - start < kWindowBytes ? st.st_size - start : kWindowBytes;
  PrepareCutLine(file.host_path);
  if (!fault_handler_set) return false;
  void* window = host.mmap(nullptr, size_t(length), PROT_READ, MAP_SHARED, file.fd, off_t(start));
  if (window == MAP_FAILED) return false;
  if (host.lseek(file.fd, off_t(start + length), SEEK_SET) < 0) {
    host.munmap(window, size_t(length));
    return false;
  }
  file.input = static_cast<const unsigned char*>(window);
  file.window_length = size_t(length);
  file.offset = start;
  file.head = uint32_t(next - start);
  file.tail = uint32_t(length);
  return true;
}

// Reads the next run of the file into the room. False, with nothing
// changed, when the host gives nothing: the bytes are then read as usual,
// and the usual read meets the end or the error.
bool ReadLongRun(TextState& file) {
  if (run_room == nullptr) run_room = new (std::nothrow) unsigned char[kRunBytes];
  if (run_room == nullptr) return false;
  ssize_t n;
  do {
    n = host.read(file.fd, run_room, kRunBytes);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  file.input = run_room;
  file.head = 0;
  file.tail = uint32_t(n);
  return true;
}

}  // namespace io_detail

void ReadInLongRuns(TextFile& handle) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode != io_detail::TextState::Mode::kInput || file.console) return;
  struct stat st;
  if (host.fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kWorthAWindow)
    file.long_runs = true;
}

void ReadThroughWindows(TextFile& handle) {
  io_detail::TextState& file = io_detail::StateOf(handle);
  if (file.mode != io_detail::TextState::Mode::kInput || file.console) return;
  struct stat out;
  if (host.fstat(1, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) return;
  file.may_map = true;
}
