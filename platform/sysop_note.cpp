// The sysop's line on standard error.
#include <cerrno>  // program_invocation_short_name
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/layer.h"

namespace {

std::string ReasonFor(uint16_t error) {
  // The host's error behind the number, when the last one mapped gave it.
  int host_error = io_detail::last_host_error;
  if (host_error != 0 && (MapHostError(host_error, HostDirection::kReading) == error ||
                          MapHostError(host_error, HostDirection::kWriting) == error))
    return std::strerror(host_error);
  std::string text = "error ";
  text += char('0' + (error / 100) % 10);
  text += char('0' + (error / 10) % 10);
  text += char('0' + error % 10);
  return text;
}

}  // namespace

void TellSysop(const String& name, std::string_view what, uint16_t error) {
  const std::string reason = ReasonFor(error);
  std::string path = HostPathFor(name);
  if (path.empty()) path = std::string(FileName(name).view());
  std::string line = program_invocation_short_name;
  line += ": ";
  line += path;
  line += ": ";
  line += what;
  line += ": ";
  line += reason;
  line += '\n';
  const char* next = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = host.write(2, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody to tell
    next += n;
    left -= size_t(n);
  }
}
