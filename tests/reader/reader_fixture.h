// What the reader's tests share: its prompts and lines, the articles of a
// newspaper, what the display writes for one, and the fatal line.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace reader_test {

inline const std::string& kBanner = kVestrilBanner;
inline const std::string kReadPrompt = "Write the number to read:\r\n";
inline const std::string kKillPrompt = "Specify the number to delete:\r\n";
inline const std::string kNumberError = "\r\nNumber ERROR...\r\n";
inline const std::string kPause = "\r\n\r\nPress any key to continue . . .\r\n";

// What the display writes for an article with these text bytes.
inline std::string Shown(const Article& a, const std::string& text) {
  // A longer title is cut and a shorter one filled with blanks, so the author starts in the same
  // column for each article.
  std::string title = a.title.substr(0, 46);
  title.resize(46, ' ');
  std::string author = a.author;
  // Five characters become seven but six stay six: "N0ONE" gets two blanks and "AB1CDE" none, so
  // the date stands one column further right after the shorter call.
  if (author.size() < 6) author.resize(7, ' ');
  // Stored as year, month, day and shown the other way round: "261224" gives 24-12-26. A date
  // under four characters would make substr throw.
  const std::string date = a.date.substr(4, 2) + "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2);
  const std::string double_rule(78, '\xCD');
  return "\r\n" + double_rule + "\r\n" + std::string(7, '\xC4') + "(TITLE)" +
         std::string(34, '\xC4') + "(AUTHER)" + std::string(8, '\xC4') + "(DATE)" +
         std::string(8, '\xC4') + "\r\n" + title + "   " + author + "        " + date + "\r\n" +
         double_rule + "\r\n" + text + "\r\n" + std::string(30, '\xC4') + "(END TEXT NEWS)" +
         std::string(33, '\xC4') + "\r\n\r\n";
}

inline const std::vector<Article> kThree = {
    {"N0ONE", "261219", "First article", "261219", "one\r\n"},
    {"AB1CDE", "261220", "Second article", "261220", "two\r\nlines\r\n"},
    {"N0THR", "261221", "Third article", "261221", "three\r\n"},
};
inline const std::vector<Article> kWaiting = {
    {"N0WAI", "261222", "Waiting one", "261222", "wait 1\r\n"},
    {"N0WAJ", "261223", "Waiting two", "261223", "wait 2\r\n"},
};

// The whole store directory and the work directory, for "nothing changed".
inline std::vector<std::string> Snapshot(const Drive& drive) {
  // Store files count with their bytes, work files by name alone, so new contents in a work file
  // of the same name go unnoticed.
  std::vector<std::string> all;
  for (const std::string& name : drive.StoreFiles()) all.push_back(name + "=" + drive.Read(name));
  for (const std::string& name : drive.WorkFiles()) all.push_back("work/" + name);
  return all;
}

// Nine characters of place and the three of ".\r\n" make the 12 after the head. This exact length
// is tested first, so the substr calls below cannot start past the end.
inline bool IsFatalLine(const std::string& text, const std::string& number) {
  const std::string head = "Runtime error " + number + " at ";
  if (text.size() != head.size() + 12 || text.compare(0, head.size(), head) != 0) return false;
  const std::string place = text.substr(head.size(), 9);
  for (size_t i = 0; i < 9; ++i) {
    unsigned char c = static_cast<unsigned char>(place[i]);
    // Four hex digits, a colon, four more, in capitals only: 12AB:00FF passes, 12ab:00ff does not.
    if (i == 4 ? c != ':' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
  }
  return text.substr(head.size() + 9) == ".\r\n";
}

}  // namespace reader_test
