// Output to the board, gathered into blocks, and the sysop's lines.
#include "board/pg_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Holds bytes whose $ are already doubled. Nothing writes the remainder at exit by itself, so main
// ends with FlushOut.
std::string pending_out;

void WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the board has gone: nothing left to tell
    // A write may take only part of the bytes; the next pass sends the rest.
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace

void FlushOut() {
  WriteAllTo(STDOUT_FILENO, pending_out);
  pending_out.clear();
}

void WriteOut(std::string_view bytes) {
  for (;;) {
    // Each pass copies up to the next $ and doubles it: "a$b" goes as "a$$b". With none left,
    // substr takes the whole rest.
    size_t dollar = bytes.find('$');
    pending_out.append(bytes.substr(0, dollar));
    if (dollar == std::string_view::npos) break;
    pending_out.append("$$");
    bytes.remove_prefix(dollar + 1);
  }
  if (pending_out.size() >= 16384) FlushOut();
}

void TellSysop(std::string_view path, std::string_view reason) {
  std::string line = "vestril-pg: ";
  if (!path.empty()) {
    line += path;
    line += ": ";
  }
  line += reason;
  line += "\n";
  // Goes out at once, past pending_out, so it can precede board text written earlier.
  WriteAllTo(STDERR_FILENO, line);
}

void TellSysop(std::string_view path, int error) {
  TellSysop(path, std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")");
}
