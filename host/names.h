// How DOS names and DOS error numbers map onto the host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResolvedName {
  bool directory_ok = false;  // every directory of the name exists
  bool exists = false;        // the last component has an entry
  std::string directory;      // host directory, ending in "/"
  std::string path;           // host path of the entry (as spelled when new)
};

// The host directory that stands for the root of the drive, ending in "/".
std::string DriveRoot();
// How the last component of a name is looked up.
enum class LastPart {
  kLookUp,        // the exact spelling, else the first case-blind match
  kExactMissing,  // as kLookUp, the exact spelling known to be missing
  kAsSpelled,     // not at all: `path` ends in it as spelled, `exists` stays false
};
// Maps a DOS name onto a host path, matching each component case-blind.
ResolvedName ResolveName(std::string_view name, LastPart last = LastPart::kLookUp);
// Every entry of the name's directory that matches its last component
// case-blind (its case twins, when more than one), in byte order; none when
// the directory is missing or cannot be read.
std::vector<std::string> CaseBlindEntries(std::string_view name);
// Forgets the directories found so far (each run starts with none).
void ForgetKnownDirectories();

enum class HostDirection { kReading, kWriting };
uint16_t MapHostError(int error, HostDirection direction);
namespace io_detail {
// The host's own error number behind the last mapped one, for the sysop's
// reason text.
extern int last_host_error;
}  // namespace io_detail

// The DOS read-only attribute, emulated from the mode bits.
bool IsReadOnlyAttribute(const struct stat& st);
