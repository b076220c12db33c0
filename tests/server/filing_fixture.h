// What the filing's tests share: the Verbose result lines, one message in
// the board's layout, and the fixture that files articles through the batch
// job's intake of NEWS.NEW, with Verbose on, so that each article's result is
// a line of the run.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace filing_test {

inline std::string Today() { return TodayStamp6(); }

// The Verbose result lines of the intake.
inline const std::string kAccepted = "Accept.";
inline const std::string kQueued = "Accepted article bat waiting (Full newpaper).";
inline const std::string kRefused = "Not valid callsign.";
inline const std::string kDuplicate = "The article is exist.";

// One message in the board's file-forward layout. The author field stands
// right in front of the '$', so that the intake takes it as it stands (in
// capitals, cut to six); the date field fills the R: line's columns 3 to 8.
// The end marker counts only where it begins a line: a body that does not
// end in an LF gets a 26 and a line end in front of it, so that its
// readable text is the body as given.
inline std::string Message(const std::string& author, const std::string& title, const std::string& date,
                           const std::string& body) {
  const bool ends_a_line = body.empty() || body.back() == '\n';
  return "SB NEWS < " + author + "$1_N0BBS\r\n" + title + "\r\nR:" + date +
         "/2332Z @:N0BBS.#TST.USA.NOAM #:116 [Testville] $:1_N0BBS\r\n\r\n"
         "From: N0BBS@N0BBS.#TST.USA.NOAM\r\nTo  : NEWS@ALL\r\n\r\n" +
         body + (ends_a_line ? "" : "\x1A\r\n") + "/EX\r\n";
}

// The last line of a run: with Verbose on, the result of its last article.
inline std::string LastLine(const RunResult& r) {
  std::string out = r.out;
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
  const size_t at = out.rfind("\r\n");
  return at == std::string::npos ? out : out.substr(at + 2);
}

inline const Article kOld1 = {"N0OLD ", "261101", "An article already there", "261101", "old one\r\n"};
inline const Article kOld2 = {"DL1OLD", "261102", "Another one", "261102", "old two\r\n"};
inline const Article kWait = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};

// Where the intake sends the article: into the newspaper while it has room,
// into the waiting list once it holds NumOfNews articles.
enum class Into { kNewspaper, kWaitingList };

class FilingTest : public ::testing::Test {
 protected:
  void SetUp() override { drive_.Configure(10, true); }

  // NEWS.CFG alone, with Verbose on; the deny list stays as the test made it.
  void Settings(int num_of_news) {
    drive_.Write("NEWS.CFG", "NumOfNews=" + std::to_string(num_of_news) + "\r\nVerbose=ON\r\n");
  }

  // NEWS.CFG for the destination: room for ten, or exactly as many as the
  // newspaper holds. A newspaper with room takes in the waiting list before
  // the intake.
  void Send(Into into) {
    const int held = int(drive_.Read("NEWS.DT1").size() / kRecordSize);
    Settings(into == Into::kNewspaper ? 10 : held);
  }

  // Runs the batch job; through the program's entry when `prepare` changes
  // the seam in the child.
  RunResult Run(const std::function<void()>& prepare = nullptr) {
    if (prepare) return RunEntry(QuiraxMain, {}, drive_, {}, prepare);
    return RunProgram(kQuirax, {}, drive_);
  }

  // Runs the batch job on a NEWS.NEW of these bytes.
  RunResult Intake(const std::string& incoming, const std::function<void()>& prepare = nullptr) {
    drive_.Write("NEWS.NEW", incoming);
    return Run(prepare);
  }

  // Files one article with these body bytes.
  RunResult File(const std::string& body, const std::string& author, const std::string& title,
                 const std::string& date, Into into = Into::kNewspaper,
                 const std::function<void()>& prepare = nullptr) {
    Send(into);
    return Intake(Message(author, title, date, body), prepare);
  }

  void Newspaper(const std::vector<Article>& articles) { WriteNewspaper(drive_, articles); }
  void Waiting(const std::vector<Article>& articles) { WriteWaitingList(drive_, articles); }

  std::vector<std::string> Snapshot() const { return drive_.Snapshot(); }

  Drive drive_;
};

}  // namespace filing_test
