// What the promotion's tests share: the articles of both stores, the
// promotion run alone through a small entry, and the four store files as
// one state.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/server.h"
#include "store/store.h"
#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace promotion_test {

// The parameters do not follow the order of Article's members, which is author, date, title,
// stamp, body. The fixed stamp 991231 lets a test see whether a promotion has stamped the article
// anew.
inline Article Make(const std::string& author, const std::string& title, const std::string& body,
                    const std::string& date = "261130") {
  return {author, date, title, "991231", body};
}

inline const Article kN1 = Make("N0NEWS", "Already in the paper", "Old news\r\n", "261101");
inline const Article kN2 = Make("N0OLD", "Also in the paper", "More old news\r\n", "261102");
inline const Article kW1 = Make("N0W1", "First waiting", "Body of W1\r\n");
inline const Article kW2 = Make("N0WAIT", "Second waiting", "W2 line 1\r\nW2 line 2\r\n", "261129");
// The body holds a near miss of the separator mark and an escaped mark; both have to come through
// byte for byte, neither escaped again nor cut.
inline const Article kW3 = Make("N0W3", "Third waiting", "W3 -[@x --[@] kept as it is\r\n");
inline const Article kW4 = Make("N0W4", "Fourth waiting", "\r\nW4 after an empty line\r\n", "");
// No body at all: in a store's text this article is its separator line alone, which is where a
// closing 26 matters.
inline const Article kEmpty = Make("N0EMP", "Empty body", "");

// The articles as the newspaper holds them once promoted: stamped today.
inline std::vector<Article> Promoted(const std::vector<Article>& list) {
  std::vector<Article> out;
  // Each article is copied, so the caller's list keeps its old stamps and can still describe the
  // waiting list.
  for (Article a : list) {
    a.stamp = std::string(TodayStamp().view());
    out.push_back(a);
  }
  return out;
}
inline std::vector<Article> Join(std::vector<Article> a, const std::vector<Article>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string Line(const Article& a, const char* outcome) {
  return "Article \"" + a.title + "\" of " + a.author + " (" + a.date + "): \r\n" + outcome +
         "\r\n";
}

// The promotion alone, as the batch job runs it.
inline int PromoteEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  LoadNewsConfig();
  CheckWaitingList();
  // Nothing is returned after this call, so StopProgram has to end the process itself.
  StopProgram(0);
}

inline RunResult Promote(const Drive& drive, const std::function<void()>& prepare = nullptr) {
  RunOptions options;
  options.input_is_null = true;
  return RunEntry(PromoteEntry, {}, drive, options, prepare);
}

// nullopt means no such file, which is not equal to an empty file; == compares all four parts, so
// a file made or removed counts as a change just like a differing byte.
struct StoreState {
  std::optional<std::string> dt1, tx1, dt2, tx2;
  bool operator==(const StoreState&) const = default;
};

inline StoreState Snapshot(const Drive& drive) {
  StoreState s;
  auto get = [&](const char* name) -> std::optional<std::string> {
    if (!drive.Exists(name)) return std::nullopt;
    return drive.Read(name);
  };
  s.dt1 = get("NEWS.DT1");
  s.tx1 = get("NEWS.TX1");
  s.dt2 = get("NEWS.DT2");
  s.tx2 = get("NEWS.TX2");
  return s;
}

inline void Put(const Drive& drive, const StoreState& s) {
  const char* names[] = {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"};
  const std::optional<std::string>* parts[] = {&s.dt1, &s.tx1, &s.dt2, &s.tx2};
  for (int i = 0; i < 4; ++i) {
    // Removed first, so that a part without a value leaves no file behind from an earlier state.
    drive.Remove(names[i]);
    if (parts[i]->has_value()) drive.Write(names[i], **parts[i]);
  }
}

inline std::string Describe(const StoreState& s) {
  auto one = [](const char* name, const std::optional<std::string>& v) {
    return std::string(name) + "=" + (v ? Hex(*v) : std::string("(none)")) + "\n";
  };
  return one("DT1", s.dt1) + one("TX1", s.tx1) + one("DT2", s.dt2) + one("TX2", s.tx2);
}

// An empty list gives no files rather than two empty ones: Stores({kN1}, {}) has dt1 and tx1 only.
inline StoreState Stores(const std::vector<Article>& news, const std::vector<Article>& waiting) {
  StoreState s;
  if (!news.empty()) {
    s.dt1 = IndexBytes(news);
    s.tx1 = TextBytes(news);
  }
  if (!waiting.empty()) {
    s.dt2 = IndexBytes(waiting);
    s.tx2 = TextBytes(waiting);
  }
  return s;
}

inline const std::string kFound = "\r\nCheck file NEWS.DT2 : Found.\r\n";

}  // namespace promotion_test
