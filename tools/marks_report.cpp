// The checker's word on the board users' read marks (store/read_marks.h):
// how many there are, and which are damaged (each reads as "all new" until
// its user's next read writes it again). They are no part of the newspaper,
// so they never make the store unsound.
#include <algorithm>
#include <vector>

#include "store/read_marks.h"
#include "tools/storecheck.h"

namespace {

// The bytes of a marks file, never through a link; false when it is no
// regular file.
bool ReadEntry(const String& name, std::string& bytes) {
  if (!RegularFileEntry(name)) return false;
  static constinit TextFile file;
  if (!TryOpenRegularText(file, name)) {
    TakeIoError();
    return false;
  }
  char buffer[4096];
  while (bytes.size() <= kMaxMarksFileSize) {
    const int64_t n = TryReadTextAt(file, buffer, sizeof buffer, int64_t(bytes.size()));
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
  }
  TryCloseText(file);
  TakeIoError();
  return true;
}

std::string Listed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::string ReadMarksReport() {
  std::vector<std::string> names;
  if (!EntryExists(kMarksDirectory)) return "";
  if (!DirectoryEntries(kMarksDirectory, names))
    return "Read marks (MARKS): the directory cannot be read\n";
  int sound = 0;
  std::vector<std::string> damaged;
  std::vector<std::string> temporaries;
  std::vector<std::string> foreign;
  const std::string suffix(kMarksTemporarySuffix);
  for (const std::string& name : names) {
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        MarksName(name.substr(0, name.size() - suffix.size())) ==
            name.substr(0, name.size() - suffix.size())) {
      temporaries.push_back(name);
      continue;
    }
    std::string bytes;
    std::vector<uint64_t> marks;
    String file_name(kMarksDirectory);
    file_name.Append("\\");
    file_name.Append(name);
    if (MarksName(name) != name || !ReadEntry(file_name, bytes)) {
      foreign.push_back(name);
    } else if (ParseMarks(bytes, marks) == MarksRead::kSound) {
      ++sound;
    } else {
      damaged.push_back(name);
    }
  }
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
