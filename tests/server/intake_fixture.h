// What the intake's tests share: the console lines of a run, the articles
// already in the stores, the messages of NEWS.NEW, and the fixture that runs
// the real quirax on a temporary drive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace intake_test {

inline const std::string& kBanner = kQuiraxBanner;
inline const std::string kNoWaiting = "\r\nCheck file NEWS.DT2 : Not found.\r\n";
inline const std::string kFound = "\r\nCheck file NEWS.NEW : Found.\r\n";

inline std::string Today() { return TodayStamp6(); }

inline std::string News(const std::string& title, const std::string& author) {
  return "News \"" + title + "\" by " + author + " : \r\n";
}

// An article as the intake files it today.
inline Article Filed(const std::string& author, const std::string& date, const std::string& title,
                     const std::string& body) {
  return Article{author, date, title, Today(), body};
}

// The board's file-forward layout, with a chosen S-line and an older R: line.
inline std::string BoardMessage(const std::string& s_line, const std::string& title,
                                const std::string& date, const std::string& body) {
  return s_line + "\r\n" + title + "\r\nR:" + date +
         "/1530Z @:N0BBS.#TST.USA.NOAM #:117 [Testville] $:2231_DB0XYZ\r\n"
         "R:" + date + "/1502Z @:DB0XYZ.#BAY.DEU.EU #:2231 [Muenchen]\r\n"
         "\r\nFrom: DL1ABC@DB0XYZ.#BAY.DEU.EU\r\nTo  : NEWS@ALL\r\n\r\n" + body + "/EX\r\n";
}

inline const Article kOld1 = {"N0OLD ", "261101", "An article already there", "261101", "old one\r\n"};
inline const Article kOld2 = {"DL1OLD", "261102", "Another one", "261102", "old two\r\n"};
inline const Article kOld3 = {"G0OLD ", "261103", "A third one", "261103", "old three\r\n"};

class IntakeTest : public ::testing::Test {
 protected:
  RunResult Run(const std::function<void()>& prepare = nullptr) {
    if (prepare) return RunEntry(QuiraxMain, {}, drive_, {}, prepare);
    return RunProgram(kQuirax, {}, drive_);
  }
  void Newspaper(const std::vector<Article>& articles) { WriteNewspaper(drive_, articles); }
  void Waiting(const std::vector<Article>& articles) { WriteWaitingList(drive_, articles); }
  void ExpectNewspaper(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(articles)));
  }
  void ExpectWaiting(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT2")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX2")), Hex(TextBytes(articles)));
  }
  // A normal end: NEWS.NEW, its lock and the body file are gone.
  void ExpectConsumed() {
    EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
    EXPECT_FALSE(drive_.Exists("NEWS.LCK"));
    EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{});
  }
  std::vector<std::string> Snapshot() const { return drive_.Snapshot(); }

  Drive drive_;
};

inline const std::string kGood1 = IncomingMessage("N0USR", "First", "261221", "one\r\n");
inline const std::string kGood2 = IncomingMessage("G4XYZ", "Second", "261222", "two\r\n");

inline const std::string kWrong = "ERROR... the message is wrong.\r\n";
inline const Article kFiled1 = {"N0USR ", "261221", "First", "", "one\r\n"};

inline std::vector<Article> Today1() {
  Article a = kFiled1;
  a.stamp = Today();
  return {a};
}

}  // namespace intake_test
