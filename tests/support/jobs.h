// The articles and store-changing jobs of the robustness tests: the stored
// form of what a job starts from, and the check of what it leaves.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"
#include "tests/support/store_inventory.h"

namespace robust {

// The stored form of an incoming article: what the intake takes from the
// message that IncomingMessage builds.
inline Held Incoming(const std::string& author6, const std::string& title, const std::string& date,
                     const std::string& body) {
  Held h;
  h.author = author6;
  h.title = title;
  h.date = date;
  h.body = body;
  return h;
}

inline Held FromArticle(const Article& a) {
  Held h;
  h.author = a.author;
  h.date = a.date;
  h.title = a.title;
  h.stamp = a.stamp;
  h.body = a.body;
  if (!h.body.empty() && h.body.back() == '\x1a') h.body.pop_back();
  return h;
}

// A body of some lines, distinct per seed, ending in CR LF.
inline std::string BodyText(int seed, int lines = 3, int width = 40) {
  std::string body;
  for (int l = 0; l < lines; ++l) {
    std::string line = "Line " + std::to_string(l) + " of article " + std::to_string(seed) + " ";
    while (int(line.size()) < width) line += char('a' + (seed + l + int(line.size())) % 26);
    body += line + "\r\n";
  }
  return body;
}

inline Article MakeArticle(int seed, int lines = 3) {
  Article a;
  char author[32];
  snprintf(author, sizeof author, "N%dAB%02d", seed % 10, seed % 100);
  a.author = author;
  a.date = "2612" + std::string(seed % 28 + 1 < 10 ? "0" : "") + std::to_string(seed % 28 + 1);
  a.title = "Article number " + std::to_string(seed) + " of the robustness tests";
  a.stamp = "261201";
  a.body = BodyText(seed, lines);
  return a;
}

inline std::vector<Article> Articles(int first, int count, int lines = 3) {
  std::vector<Article> list;
  for (int i = 0; i < count; ++i) list.push_back(MakeArticle(first + i, lines));
  return list;
}

inline std::string IncomingFile(const std::vector<Article>& messages) {
  std::string bytes;
  for (const Article& a : messages) bytes += IncomingMessage(a.author, a.title, a.date, a.body);
  return bytes;
}

// A store-changing job: the store it starts from and the command it runs.
struct Job {
  std::string name;
  bool reader = false;  // vestril, else quirax
  std::vector<std::string> args;
  int num_of_news = 5;
  std::vector<Article> newspaper;
  std::vector<Article> waiting;
  std::vector<Article> incoming;
  int kill = 0;  // the article number a KILL removes
  std::string settings = {};       // more lines of NEWS.CFG (MaxAge=30 CR LF)
  std::string retired_stamp = {};  // the stamp of the newspaper articles the settings retire

  void Build(const Drive& drive) const {
    drive.Configure(num_of_news, true);
    if (!settings.empty()) drive.Write("NEWS.CFG", drive.Read("NEWS.CFG") + settings);
    if (!newspaper.empty()) {
      drive.Write("NEWS.DT1", IndexBytes(newspaper));
      drive.Write("NEWS.TX1", TextBytes(newspaper));
    }
    if (!waiting.empty()) {
      drive.Write("NEWS.DT2", IndexBytes(waiting));
      drive.Write("NEWS.TX2", TextBytes(waiting));
    }
    if (!incoming.empty()) drive.Write("NEWS.NEW", IncomingFile(incoming));
  }

  std::string target() const {
    return kill > 0 ? FromArticle(newspaper[size_t(kill - 1)]).key() : std::string();
  }

  // Whether the job may remove the article: the one its KILL names, or one
  // its settings retire.
  bool MayRemove(const std::string& key) const {
    if (key == target()) return true;
    for (const Article& a : newspaper)
      if (!retired_stamp.empty() && a.stamp == retired_stamp && FromArticle(a).key() == key)
        return true;
    return false;
  }

  // Every article is in at most one place with its body intact; one that no
  // store holds is still in the untouched NEWS.NEW, or is the one the KILL
  // removes. Gives what is wrong, empty when nothing is.
  std::string Lost(const Drive& drive) const {
    std::string wrong;
    std::vector<Held> universe;
    for (const Article& a : newspaper) universe.push_back(FromArticle(a));
    for (const Article& a : waiting) universe.push_back(FromArticle(a));
    size_t first_incoming = universe.size();
    for (const Article& a : incoming) universe.push_back(Incoming(a.author, a.title, a.date, a.body));
    bool incoming_left = drive.Exists("NEWS.NEW");
    if (incoming_left && drive.Read("NEWS.NEW") != IncomingFile(incoming))
      wrong += "NEWS.NEW was changed; ";
    std::map<std::string, const Held*> by_key;  // the last of a key, as a search would find
    for (const Held& u : universe) by_key[u.key()] = &u;
    std::map<std::string, int> found;
    for (const Held& h : Inventory(drive)) {
      ++found[h.key()];
      auto match = by_key.find(h.key());
      const Held* known = match != by_key.end() ? match->second : nullptr;
      if (known == nullptr) wrong += "unknown article " + h.key() + " in " + h.where + "; ";
      else if (known->body != h.body) wrong += "the body of " + h.key() + " changed; ";
    }
    for (size_t i = 0; i < universe.size(); ++i) {
      const Held& u = universe[i];
      int n = found[u.key()];
      if (n > 1) wrong += u.key() + " stands " + std::to_string(n) + " times; ";
      if (n == 0 && !MayRemove(u.key()) && !(i >= first_incoming && incoming_left))
        wrong += u.key() + " is lost; ";
    }
    return wrong;
  }

  // The articles every store holds, by key, for comparing end states in
  // which the placement may differ.
  static std::string Keys(const Drive& drive) {
    std::vector<std::string> keys;
    for (const Held& h : Inventory(drive)) keys.push_back(h.key() + "=" + h.body);
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (auto& k : keys) out += k + "\n";
    return out;
  }

  // Runs what completes the job after a run that stopped part way.
  void Complete(const Drive& drive,
                const std::function<RunResult(const std::vector<std::string>&)>& run) const {
    if (kill == 0) {
      run(args);
      return;
    }
    int position = 0;
    for (const Held& h : Inventory(drive)) {
      if (h.where != "DT1") continue;
      ++position;
      if (h.key() == target()) {
        run({"K", std::to_string(position)});
        return;
      }
    }
    if (!reader)
      run({});  // the deletion is done: the batch job promotes
    else if (drive.Exists("NEWS.JNL"))
      run({"L"});  // any next run finishes what the journal describes
  }
};

inline void PrintTo(const Job& job, std::ostream* os) { *os << job.name; }

}  // namespace robust
