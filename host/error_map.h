// How host error numbers map onto the DOS ones.
#pragma once

#include <cstdint>

enum class HostDirection { kReading, kWriting };
uint16_t MapHostError(int error, HostDirection direction);
namespace io_detail {
// The host's own error number behind the last mapped one, for the sysop's
// reason text.
extern int last_host_error;
}  // namespace io_detail
