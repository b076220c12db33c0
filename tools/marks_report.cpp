// The checker's word on the board users' read marks (store/read_marks.h):
// how many there are, and which are damaged (each reads as "all new" until
// its user's next read writes it again). They are no part of the newspaper,
// so they never make the store unsound.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "host/host.h"
#include "store/read_marks.h"
#include "tools/storecheck.h"

namespace {

// The bytes of an entry of the directory, never through a link; false when
// it is no regular file.
bool ReadEntry(const std::string& path, std::string& bytes) {
  int fd = host.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st;
  bool regular = host.fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  while (regular && bytes.size() <= kMaxMarksFileSize) {
    ssize_t n = host.read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  host.close(fd);
  return regular;
}

std::string Listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string ReadMarksReport() {
  const bool exists = EntryExists(kMarksDirectory);
  const std::string path = HostPathFor(kMarksDirectory);
  TakeIoError();
  if (!exists || path.empty()) return "";
  DIR* dir = host.opendir(path.c_str());
  if (dir == nullptr) return "Read marks (MARKS): the directory cannot be read\n";
  int sound = 0;
  std::vector<std::string> damaged;
  std::vector<std::string> temporaries;
  std::vector<std::string> foreign;
  while (struct dirent* entry = host.readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string suffix(kMarksTemporarySuffix);
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        MarksName(name.substr(0, name.size() - suffix.size())) ==
            name.substr(0, name.size() - suffix.size())) {
      temporaries.push_back(name);
      continue;
    }
    std::string bytes;
    std::vector<uint64_t> marks;
    if (MarksName(name) != name || !ReadEntry(path + "/" + name, bytes)) {
      foreign.push_back(name);
    } else if (ParseMarks(bytes, marks) == MarksRead::kSound) {
      ++sound;
    } else {
      damaged.push_back(name);
    }
  }
  host.closedir(dir);
  std::string report = "Read marks of the board's users (MARKS): " + std::to_string(sound) +
                       " sound, " + std::to_string(damaged.size()) + " damaged\n";
  if (!damaged.empty())
    report += "  damaged, read as all new until the user's next read: " + Listed(damaged) + "\n";
  if (!temporaries.empty())
    report += "  left by a stopped session, removed at its user's next read: " +
              Listed(temporaries) + "\n";
  if (!foreign.empty()) report += "  not a marks file: " + Listed(foreign) + "\n";
  return report;
}
