// The store as the robustness tests see it: the checker run in-process on a
// test drive, the inventory of the articles a store holds, snapshots of the
// store directory, and the repair of a store left between two renames.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "store/mark_rule.h"
#include "tests/support/articles.h"
#include "tests/support/harness.h"
#include "tools/storecheck.h"

namespace robust {

// The checker on the drive, as `newscheck` would run in its work directory.
inline StoreCheckResult CheckDrive(const Drive& drive) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) here[0] = 0;
  const char* old = getenv("NEWS_DRIVE");
  std::string saved = old != nullptr ? old : "";
  bool had = old != nullptr;
  setenv("NEWS_DRIVE", drive.root().c_str(), 1);
  if (chdir(drive.work().c_str()) != 0) std::abort();
  StoreCheckResult result = CheckStore(false);
  if (here[0] != 0 && chdir(here) != 0) std::abort();
  if (had) {
    setenv("NEWS_DRIVE", saved.c_str(), 1);
  } else {
    unsetenv("NEWS_DRIVE");
  }
  return result;
}

// One article as a store holds it.
struct Held {
  std::string where;  // "DT1" or "DT2"
  std::string author, date, title, stamp;
  std::string body;   // without a final end-of-file byte
  std::string key() const { return author + "|" + title + "|" + date; }
};

inline std::string Field(const std::string& record, size_t at, size_t room) {
  size_t n = static_cast<unsigned char>(record[at]);
  if (n > room) n = room;
  return record.substr(at + 1, n);
}

// Splits a text file at its separator marks as the reference walk finds
// them (anywhere; a broken mark takes its breaking byte along). Gives the
// bodies: the bytes after each separator line's CR LF up to the next mark.
inline std::vector<std::string> BodiesOf(const std::string& text) {
  std::vector<std::string> bodies;
  const unsigned char* begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = begin + text.size();
  const unsigned char* p = begin;
  size_t body_start = std::string::npos;
  auto close_body = [&](size_t at) {
    if (body_start != std::string::npos) bodies.push_back(text.substr(body_start, at - body_start));
  };
  while (p < end) {
    const size_t start = size_t(p - begin);
    if (ReferenceStep(p, end) != MarkStep::kWhole) continue;
    close_body(start);
    size_t i = text.find('\r', size_t(p - begin));
    if (i == std::string::npos) i = text.size();
    if (i < text.size()) i += 1;
    if (i < text.size() && text[i] == '\n') i += 1;
    body_start = i;
    p = begin + i;
  }
  close_body(text.size());
  for (std::string& body : bodies)
    if (!body.empty() && body.back() == '\x1a') body.pop_back();
  return bodies;
}

// The articles of both stores, record by record with their bodies (the
// store should have been found sound first, so that they pair).
inline std::vector<Held> Inventory(const Drive& drive) {
  std::vector<Held> held;
  const char* pairs[2][3] = {{"NEWS.DT1", "NEWS.TX1", "DT1"}, {"NEWS.DT2", "NEWS.TX2", "DT2"}};
  for (auto& pair : pairs) {
    if (!drive.Exists(pair[0])) continue;
    std::string index = drive.Read(pair[0]);
    std::vector<std::string> bodies = BodiesOf(drive.Read(pair[1]));
    for (size_t r = 0; r + 102 <= index.size(); r += 102) {
      std::string record = index.substr(r, 102);
      Held h;
      h.where = pair[2];
      h.author = Field(record, 0, 6);
      h.date = Field(record, 7, 6);
      h.title = Field(record, 14, 80);
      h.stamp = Field(record, 95, 6);
      size_t k = r / 102;
      if (k < bodies.size()) h.body = bodies[k];
      held.push_back(h);
    }
  }
  return held;
}

// Every file of the store directory with its bytes.
inline std::map<std::string, std::string> StoreSnapshot(const Drive& drive) {
  std::map<std::string, std::string> files;
  for (const std::string& name : drive.StoreFiles()) files[name] = drive.Read(name);
  return files;
}

inline std::string Describe(const std::map<std::string, std::string>& files) {
  std::string out;
  for (auto& [name, bytes] : files) out += name + " (" + std::to_string(bytes.size()) + ") ";
  return out;
}

// Where two snapshots first differ, for readable failures.
inline std::string Difference(const std::map<std::string, std::string>& got,
                              const std::map<std::string, std::string>& want) {
  for (auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second == bytes) continue;
    size_t at = 0;
    while (at < bytes.size() && at < it->second.size() && bytes[at] == it->second[at]) ++at;
    size_t from = at < 40 ? 0 : at - 40;
    return name + " differs at offset " + std::to_string(at) + ": has " +
           Hex(it->second.substr(from, 100)) + "\n  wanted " + Hex(bytes.substr(from, 100));
  }
  for (auto& [name, bytes] : got)
    if (want.find(name) == want.end()) return name + " should not exist";
  return "no difference";
}

// Carries out the repair line of the checker for a store that a run left
// between the two renames (or erases) of its files: moves the run's
// temporaries into the store, or removes a text that no index names. True
// when the store is sound afterwards.
inline bool RepairUnpaired(const Drive& drive) {
  StoreCheckResult check = CheckDrive(drive);
  if (check.report.find("repair:") == std::string::npos) return false;
  const char* moves[][2] = {{"Dat.$$$", "NEWS.DT1"},
                            {"temp.$$$", "NEWS.TX1"},
                            {"temp$$$.dat", "NEWS.DT2"},
                            {"temp$$$.txt", "NEWS.TX2"}};
  for (auto& move : moves) {
    if (check.report.find(std::string("move ") + move[0]) == std::string::npos &&
        check.report.find(std::string(" and ") + move[0]) == std::string::npos)
      continue;
    std::string from = drive.work() + "/" + move[0];
    std::string to = drive.store() + "/" + move[1];
    if (rename(from.c_str(), to.c_str()) != 0) return false;
  }
  std::stringstream lines(check.report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("repair:") == std::string::npos) continue;
    bool removing = line.find("; remove ") != std::string::npos;
    for (const char* file : {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"}) {
      std::string name = std::string("\\FBB\\KORVUN\\") + file;
      size_t at = line.find(name);
      if (at == std::string::npos || line.find(name, at + 1) != std::string::npos) continue;
      if (line.compare(at + name.size(), 4, " to ") == 0) {
        // "cut NAME to N bytes" or "... to N records"
        long long size = std::stoll(line.substr(at + name.size() + 4));
        if (line.find(" records", at) == line.find(' ', at + name.size() + 4)) size *= 102;
        if (truncate(drive.PathOf(file).c_str(), size) != 0) return false;
      } else if (removing && line.find("; move ") == std::string::npos) {
        drive.Remove(file);
      }
    }
  }
  return CheckDrive(drive).sound();
}

}  // namespace robust
