// The sysop's line on standard error.
#include <cstring>
#include <string>

#include "host/host.h"
#include "runtime/layer.h"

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

void TellSysopAbout(const String& name, std::string_view what, uint16_t error) {
  std::string path = HostPathFor(name);
  if (path.empty()) path = std::string(FileName(name).view());
  std::string reason(what);
  reason += ": ";
  reason += ReasonFor(error);
  TellSysop(path, reason, 0);
}

void TellUnknownCommand(const String& word, std::string_view known) {
  std::string shown;
  for (char c : word.view()) {
    unsigned char b = static_cast<unsigned char>(c);
    shown += b >= 32 && b < 127 ? c : '?';  // nothing that steers a terminal
  }
  TellSysop("", "unknown command \"" + shown + "\"; the commands are " + std::string(known) +
                    " (see --help)", 0);
}
