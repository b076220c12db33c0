// What the intake's tests of the board's files share: the fixture, the news
// line and a body beyond the 64 KiB block.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/server.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace intake_mends {


inline const std::string& kBanner = kQuiraxBanner;
inline const std::string kWrong = "ERROR... the message is wrong.\r\n";
inline const std::string kAccept = "Accept.\r\n";
inline const std::string kQueued = "Accepted article bat waiting (Full newpaper).\r\n";

inline std::string News(const std::string& title, const std::string& author) {
  return "News \"" + title + "\" by " + author + " : \r\n";
}

inline Article Filed(const std::string& author, const std::string& date, const std::string& title,
              const std::string& body) {
  return Article{author, date, title, TodayStamp6(), body};
}

// Lines of text, CR LF each, of at least `size` bytes: with it in front a
// body is longer than the 64 KiB block and goes through quirax.$$$.
inline std::string LongText(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "Line " + std::to_string(i) + " of a long report from the contest weekend\r\n";
  return text;
}
inline const std::string kLong = LongText(100000);

// Bodies come short (held in memory) or long (through quirax.$$$).
enum class Length { kShort, kLong };
inline const char* NameOf(Length length) { return length == Length::kShort ? "Short" : "Long"; }
inline std::string Lead(Length length) { return length == Length::kShort ? "" : kLong; }
inline void PrintTo(Length length, std::ostream* os) { *os << NameOf(length); }

class IntakeMendsTest : public ::testing::Test {
 protected:
  RunResult Run() { return RunProgram(kQuirax, {}, drive_); }
  // The real program with its standard error caught in a file.
  RunResult RunCatchingErrors(std::string& errors) {
    const std::string path = drive_.PathOf("work/../stderr.txt");
    RunResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", kQuirax, path}, drive_);
    errors = ReadHostPath(path);
    return r;
  }
  void ExpectNewspaper(const std::vector<Article>& articles) {
    EXPECT_EQ(Hex(drive_.Read("NEWS.DT1")), Hex(IndexBytes(articles)));
    EXPECT_EQ(Hex(drive_.Read("NEWS.TX1")), Hex(TextBytes(articles)));
  }
  void ExpectNoNewspaper() {
    EXPECT_FALSE(drive_.Exists("NEWS.DT1"));
    EXPECT_FALSE(drive_.Exists("NEWS.TX1"));
  }
  void ExpectWorkEmpty() { EXPECT_EQ(drive_.WorkFiles(), std::vector<std::string>{}); }
  // Long texts compared where they first differ.
  static void ExpectSameText(const std::string& text, const std::string& want) {
    size_t at = 0;
    while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
    EXPECT_EQ(at, want.size()) << "from byte " << at << ": " << Hex(text.substr(at, 40))
                               << " instead of " << Hex(want.substr(at, 40));
    EXPECT_EQ(text.size(), want.size());
  }

  Drive drive_;
};

// Two well-formed messages.
inline const std::string kGood1 = IncomingMessage("N0USR", "First", "261221", "one\r\n");
inline const std::string kGood2 = IncomingMessage("G4XYZ", "Second", "261222", "two\r\n");

}  // namespace intake_mends
