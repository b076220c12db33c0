// The display's copy of a body as the walk step by step gives it, and board
// text to show: for the tests of long articles and their page pauses.
#pragma once

#include <random>
#include <string>

namespace page_walk {

inline const std::string kPause = "\r\n\r\nPress any key to continue . . .\r\n";
inline const std::string kSilentPause = "\r\n\r\n";

// The text shown of a body: the walk step by step, with a pause after each
// page; the first `answers` pauses are answered, the later ones cannot wait.
// With `followed`, the next article's mark ends the body and is a step.
inline std::string ShownText(const std::string& body, bool followed, size_t answers) {
  static const char kMark[] = "-[@] ";
  const std::string s = followed ? body + "-[@] N0OTH 261220 Other\r\n" : body;
  std::string out;
  size_t p = 0;
  int counter = 0;
  auto at_end = [&] { return p >= s.size() || s[p] == '\x1A'; };
  for (;;) {
    bool found = false;
    char c = p < s.size() ? s[p++] : '\x1A';
    if (c != '-') {
      out += c;
    } else {
      int matched = 1;
      while (matched < 5) {
        char d = p < s.size() ? s[p++] : '\x1A';
        if (d != kMark[matched]) {
          out += std::string(kMark, size_t(matched)) + d;
          break;
        }
        ++matched;
      }
      found = matched == 5;
    }
    if (++counter >= 450) {
      out += answers > 0 ? kPause : kSilentPause;
      if (answers > 0) --answers;
      counter = 1;
    }
    if (found || at_end()) break;
  }
  return out;
}

// Board text without a whole mark: words, addresses, dashes alone and in
// runs, the mark broken in every way and hidden behind a second dash.
inline std::string BoardBody(std::mt19937& rng, size_t length) {
  static const char* const kPieces[] = {
      "sporadic-E ", "check-in ", "-- ", "--- ", "---- ", "-----------------------------\r\n",
      "de DL0ABC @ DB0XYZ.#BAY.DEU.EU\r\n", "R:250413/0207Z @:N0BBS.#TST.USA.NOAM #:74188 [Town]\r\n",
      "-[@", "-[@]", "-[@]x", "-[x", "--[@] ", "-[-[@x", "-[@-", "-[@]-", "-", "@", "[",
      "text of a line ", "\r\n", "73 ", "a-", "-b", "\r", "\n"};
  std::string s;
  while (s.size() < length) s += kPieces[rng() % std::size(kPieces)];
  // A whole mark that the pieces make (an odd run of dashes in front of
  // "-[@] ") gets one dash more, as the store keeps it.
  size_t p = 0;
  while (p < s.size()) {
    if (s[p] != '-') {
      ++p;
      continue;
    }
    size_t matched = 1;
    while (matched < 5 && p + matched < s.size() && s[p + matched] == "-[@] "[matched]) ++matched;
    if (matched == 5) {
      s.insert(p, "-");
      continue;  // the inserted dash now starts a mark that the old one breaks
    }
    p += matched + 1;
  }
  return s;
}

}  // namespace page_walk
