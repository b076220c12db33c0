// The sysop's line on standard error.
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

void TellSysopAbout(const String& name, std::string_view what, uint16_t error) {
  std::string path = HostPathFor(name);
  if (path.empty()) path = std::string(FileName(name).view());
  std::string reason(what);
  reason += ": ";
  reason += ReasonFor(error);
  TellSysop(path, reason, 0);
}
