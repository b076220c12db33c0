// The reader's bytes in, the board's bytes out, line by line.
//
// The reader writes code page 437 with CR LF. The board's own texts are
// ASCII with LF, and it passes message text byte for byte. So line ends
// become LF, the reader's frame (rules, borders, column bars) is drawn in
// ASCII, and everything the users wrote (titles, authors, article text)
// passes unchanged, just as the board shows a message.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct Converter {
  std::vector<std::string> frame;  // the reader's fixed lines
  bool rows = false;               // the run lists the newspaper
  // When not empty, only the rows whose numbers it marks are shown (row n
  // at n - 1), for the list of what is new to the user.
  std::vector<bool> only_rows;
  bool skip_banner = false;        // drop the reader's banner and help
  std::vector<std::string> held;   // banner lines held until known
  std::string line;
  bool long_line = false;  // the line outgrew the room and is passing
  bool after_cr = false;   // the LF of a CR LF is still to come
  bool wrote_any = false;
  bool ended_line = true;
};

Converter StartConverter(bool rows, bool skip_banner, std::vector<bool> only_rows = {});
// Takes bytes of the reader's output as they come.
void Feed(Converter& c, const char* bytes, size_t n);
// The reader has ended: what it left unfinished goes out.
void Finish(Converter& c);
