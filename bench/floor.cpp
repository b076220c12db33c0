// The least any intake of NEWS.NEW must do, as a reference for the intake
// scenarios: read the file in the programs' block size, append every byte to
// a text file, erase the file. No message is looked at.
//
//   news_bench_floor [--read FILE]... [--sync] FROM TO
//
// --read reads the whole of FILE once before the intake's bytes, in the same
// blocks and with nothing kept (an intake into a long waiting list must look
// at both index files at least once, for the record counts and the
// duplicate keys). --sync writes the appended text out to the disk (fsync)
// before FROM is erased, as an intake that survives a power loss must.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

char block[64 * 1024];

bool ReadWhole(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  ssize_t n = 0;
  while ((n = read(fd, block, sizeof block)) > 0) {
  }
  return close(fd) == 0 && n == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> reads;
  bool sync = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--read") == 0 && i + 1 < argc) reads.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "--sync") == 0) sync = true;
    else break;
  }
  if (argc - i != 2) {
    std::fprintf(stderr, "usage: news_bench_floor [--read FILE]... [--sync] FROM TO\n");
    return 2;
  }
  const char* from_path = argv[i];
  const char* to_path = argv[i + 1];
  for (const char* path : reads) {
    if (!ReadWhole(path)) {
      std::perror(path);
      return 1;
    }
  }
  int from = open(from_path, O_RDONLY);
  int to = open(to_path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (from < 0 || to < 0) {
    std::perror("news_bench_floor");
    return 1;
  }
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n == 0) break;
    if (n < 0 || write(to, block, size_t(n)) != n) {
      std::perror("news_bench_floor");
      return 1;
    }
  }
  if ((sync && fsync(to) != 0) || close(to) != 0 || close(from) != 0 || unlink(from_path) != 0) {
    std::perror("news_bench_floor");
    return 1;
  }
  return 0;
}
