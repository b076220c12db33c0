// Output to the board, gathered into blocks, and the sysop's lines.
#include "board/pg_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string pending_out;

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the board has gone: nothing left to tell
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace

void FlushOut() {
  WriteAllTo(STDOUT_FILENO, pending_out);
  pending_out.clear();
}

void WriteOut(std::string_view bytes) {
  pending_out.append(bytes);
  if (pending_out.size() >= 16384) FlushOut();
}

void TellSysop(std::string_view path, int error) {
  std::string line = "vestril-pg: ";
  if (!path.empty()) {
    line += path;
    line += ": ";
  }
  line += std::strerror(error);
  line += " (errno " + std::to_string(error) + ")\n";
  WriteAllTo(STDERR_FILENO, line);
}
