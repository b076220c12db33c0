// What the programs write whatever the test: their banners, today's stamp,
// and how table cases print in test reports.
#pragma once

#include <ctime>
#include <ostream>
#include <string>

#include "tests/support/harness.h"

// Inline, so that a test file's own constants and case tables, built at
// start-up, may use them.

// The server's banner: two empty lines, the title, the rule.
inline const std::string kQuiraxBanner =
    "\r\n\r\nQUIRAX  -  newspaper server of the board\r\n" + std::string(35, '\xC4') + "\r\n";

// The reader's banner and command help.
inline const std::string kVestrilBanner = Crlf(
    "\n"
    "VESTRIL  -  newspaper reader of the board\n" +
    std::string(35, '\xC4') +
    "\n"
    "Commands:\n"
    "VESTRA L    = read list messages.\n"
    "VESTRA R N\xA7 = read message number.\n"
    "VESTRA K N\xA7 = kill message number.\n");

// Today's date as the store's six-digit stamp, YYMMDD.
inline std::string TodayStamp6() {
  time_t now = time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  std::string text;
  for (int part : {parts.tm_year % 100, parts.tm_mon + 1, parts.tm_mday}) {
    text += char('0' + part / 10);
    text += char('0' + part % 10);
  }
  return text;
}

// Cases print by their names in test reports (a test file in an anonymous
// namespace brings it in with `using ::PrintTo;`).
template <typename Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
