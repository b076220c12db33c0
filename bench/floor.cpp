// The least any intake of NEWS.NEW must do, as a reference for the intake
// scenarios. No message is looked at.
//
//   news_bench_floor [--read FILE]... [--deny FILE --author CALL]
//                    [--index FILE --records N] [--text-bytes B] [--sync]
//                    [--note FILE] FROM TO
//
// It reads FROM in the programs' block size and appends every byte to the
// text file TO, then erases FROM. --text-bytes appends only the first B
// bytes read (all of FROM is read all the same): an intake stores less
// text than NEWS.NEW holds (the header lines go, a separator line comes),
// and the benchmark tells the floor how much the intake stored, so that the
// floor never writes more than the intake.
//
// --read reads the whole of FILE once before the intake's bytes, in the same
// blocks and with nothing kept (an intake into a long waiting list must look
// at both index files at least once, for the record counts and the
// duplicate keys).
//
// --deny reads the deny list FILE once, in the same blocks, and compares
// each line's first six bytes, upper-cased and without trailing blanks, in
// place with the form of the one author CALL: the least that any intake of
// a message by CALL must do with a deny list (a line ends at a CR or an LF,
// and a CR LF is one line end).
//
// --index and --records append N records of 102 bytes to the index FILE, in
// blocks of whole records of at most 64 KB: an intake files one record per
// message, and the benchmark knows how many messages it made, so the floor
// is told the count instead of finding the messages. The records are zero
// bytes: only their amount is I/O.
//
// --sync makes the intake durable, as one that survives a power loss must
// be: TO and the index are forced to disk (fsync) before FROM is erased, and
// FROM's directory is forced to disk after the erasure, so that the erasure
// stays too. That is one fsync of each appended file and one of the
// directory, fewer than any intake with a note of its own can make. As the
// intake does, it asks the host to begin writing the text out after every
// MiB appended (sync_file_range, which waits for nothing), so that the disk
// works while the floor reads on and the final fsync waits only for the
// rest: without it the floor would wait longer than an intake must.
//
// --note (with --sync) adds the least that an intake which can be undone
// must add: a note of a few hundred bytes, created fresh, forced to disk
// with its directory before the first appended byte, and erased after
// NEWS.NEW (before the final sync of the directory). Its bytes say
// nothing: only their amount and their order are I/O.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kRecordSize = 102;
// As the intake does: every MiB of text appended, the host is asked to begin
// writing it out, so that the disk works while the floor reads on.
constexpr off_t kWritebackBytes = 1024 * 1024;
char block[kBlock];
char records[kBlock / kRecordSize * kRecordSize];
volatile int deny_answer = 0;

bool ReadWhole(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  ssize_t n = 0;
  while ((n = read(fd, block, sizeof block)) > 0) {
  }
  return close(fd) == 0 && n == 0;
}

// The form of a line or an author: the first six bytes, upper-cased,
// without trailing blanks, with its length, in one word.
inline unsigned char Upper(unsigned char c) {
  return unsigned(c - 'a') < 26u ? static_cast<unsigned char>(c - 32) : c;
}
unsigned long long Finish(unsigned long long word, unsigned taken) {
  while (taken > 0 && ((word >> (8 * (taken - 1))) & 0xFF) == ' ') word &= ~(0xFFull << (8 * --taken));
  return word | (unsigned long long)taken << 48;
}

// Whether a line of the deny list refuses the author; -1 when it cannot be
// read. A line that the block's end cuts is gathered on.
int DenyPass(const char* path, const char* author) {
  unsigned long long wanted = 0;
  unsigned length = 0;
  for (; author[length] != 0 && length < 6; ++length)
    wanted |= (unsigned long long)Upper(static_cast<unsigned char>(author[length])) << (8 * length);
  wanted = Finish(wanted, length);
  int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  unsigned long long word = 0;
  unsigned taken = 0;
  bool refused = false, after_cr = false;
  ssize_t n = 0;
  while ((n = read(fd, block, sizeof block)) > 0) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(block);
    const unsigned char* end = p + n;
    if (after_cr && *p == '\n') ++p;
    after_cr = false;
    while (p < end) {
      const unsigned char c = *p++;
      if (c != '\r' && c != '\n') {
        if (taken < 6) word |= (unsigned long long)Upper(c) << (8 * taken++);
        continue;
      }
      refused |= Finish(word, taken) == wanted;
      word = 0;
      taken = 0;
      if (c == '\r') {
        if (p == end) after_cr = true;
        else if (*p == '\n') ++p;
      }
    }
  }
  if (taken > 0) refused |= Finish(word, taken) == wanted;
  if (close(fd) != 0 || n < 0) return -1;
  return refused ? 1 : 0;
}

bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= size_t(n);
  }
  return true;
}

std::string DirectoryOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  if (slash == path) return "/";
  return std::string(path, size_t(slash - path));
}

// Forces the directory of the path to disk.
bool SyncDirectoryOf(const char* path) {
  int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  return directory >= 0 && fsync(directory) == 0 && close(directory) == 0;
}

int Fail(const char* what) {
  std::perror(what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> reads;
  const char* deny_path = nullptr;
  const char* author = nullptr;
  const char* index_path = nullptr;
  long long record_count = 0;
  long long text_bytes = -1;  // all
  bool sync = false;
  const char* note_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--read") == 0 && i + 1 < argc) reads.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "--deny") == 0 && i + 1 < argc) deny_path = argv[++i];
    else if (std::strcmp(argv[i], "--author") == 0 && i + 1 < argc) author = argv[++i];
    else if (std::strcmp(argv[i], "--index") == 0 && i + 1 < argc) index_path = argv[++i];
    else if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) record_count = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--text-bytes") == 0 && i + 1 < argc) text_bytes = std::atoll(argv[++i]);
    else if (std::strcmp(argv[i], "--sync") == 0) sync = true;
    else if (std::strcmp(argv[i], "--note") == 0 && i + 1 < argc) note_path = argv[++i];
    else break;
  }
  if (argc - i != 2 || (index_path == nullptr) != (record_count == 0) || record_count < 0 ||
      (deny_path == nullptr) != (author == nullptr) || (note_path != nullptr && !sync)) {
    std::fprintf(stderr,
                 "usage: news_bench_floor [--read FILE]... [--deny FILE --author CALL]"
                 " [--index FILE --records N] [--text-bytes B] [--sync] [--note FILE] FROM TO\n");
    return 2;
  }
  const char* from_path = argv[i];
  const char* to_path = argv[i + 1];
  for (const char* path : reads) {
    if (!ReadWhole(path)) return Fail(path);
  }
  // The floor files whatever the answer; it is kept where the compiler
  // cannot drop the pass that gives it.
  if (deny_path != nullptr) {
    const int answer = DenyPass(deny_path, author);
    if (answer < 0) return Fail(deny_path);
    deny_answer = answer;
  }
  if (note_path != nullptr) {
    static const char kNote[256] = {};
    int note = open(note_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (note < 0 || !WriteAll(note, kNote, sizeof kNote) || fsync(note) != 0 || close(note) != 0)
      return Fail(note_path);
    if (!SyncDirectoryOf(note_path)) return Fail("fsync of the note's directory");
  }
  int from = open(from_path, O_RDONLY);
  int to = open(to_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (from < 0 || to < 0) return Fail("news_bench_floor");
  off_t written = 0, started = 0;
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n == 0) break;
    if (n < 0) return Fail(from_path);
    if (text_bytes >= 0 && written + n > text_bytes) n = ssize_t(text_bytes - written);
    if (!WriteAll(to, block, size_t(n))) return Fail(to_path);
    written += n;
    if (sync && written - started >= kWritebackBytes) {
      sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
  }
  int index = -1;
  if (index_path != nullptr) {
    index = open(index_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (index < 0) return Fail(index_path);
    const long long per_block = (long long)(sizeof records / kRecordSize);
    for (long long left = record_count; left > 0; left -= per_block) {
      const long long n = left < per_block ? left : per_block;
      if (!WriteAll(index, records, size_t(n) * kRecordSize)) return Fail(index_path);
    }
  }
  if (sync && (fsync(to) != 0 || (index >= 0 && fsync(index) != 0))) return Fail("fsync");
  if (close(to) != 0 || (index >= 0 && close(index) != 0) || close(from) != 0)
    return Fail("news_bench_floor");
  if (unlink(from_path) != 0) return Fail(from_path);
  if (note_path != nullptr && unlink(note_path) != 0) return Fail(note_path);
  if (sync && !SyncDirectoryOf(from_path)) return Fail("fsync of the directory");
  return 0;
}
