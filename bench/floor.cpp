// The least any intake of NEWS.NEW must do, as a reference for the intake
// scenario: read the file in the programs' block size, append every byte to
// a text file, erase the file. No message is looked at.
//
//   news_bench_floor FROM TO
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: news_bench_floor FROM TO\n");
    return 2;
  }
  static char block[64 * 1024];
  int from = open(argv[1], O_RDONLY);
  int to = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644);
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
  if (close(to) != 0 || close(from) != 0 || unlink(argv[1]) != 0) {
    std::perror("news_bench_floor");
    return 1;
  }
  return 0;
}
