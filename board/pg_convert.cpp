// The reader's frame in ASCII, its banner dropped, its line ends the board's.
#include "board/pg_convert.h"

#include <string_view>
#include <utility>

#include "board/pg_output.h"
#include "store/frames.h"

namespace {

// The reader's banner and help: 7 lines, written first by every run.
constexpr int kBannerLines = 7;

// Longest line the converter holds; every frame line is 78 bytes, a table
// row at most 84. Longer lines are text and pass through as they come.
constexpr size_t kLineRoom = 256;

// The fixed lines the reader draws with code page 437 characters.
std::vector<std::string> FrameLines() {
  return {
      frames::kBannerRule,     frames::kReaderHelp[2],    frames::kReaderHelp[3],
      frames::kTableTop,       frames::kTableHeading,     frames::kTableHeadingRule,
      frames::kTableBottom,    frames::kDoubleRule,       frames::kFieldLabels,
      frames::kEndLine,
  };
}

char AsciiOf(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0xC4: return '-';
    case 0xCD: return '=';
    case 0xB3: return '|';
    case 0xD5: case 0xD1: case 0xB8:
    case 0xC6: case 0xD8: case 0xB5:
    case 0xD4: case 0xCF: case 0xBE: return '+';
    case 0xA7: return 'o';  // the ordinal sign of "No"
    default: return c;
  }
}

// A row of the newspaper table: bars at fixed places around the number,
// a 46-byte title, a 6-byte author and a date of at most 8 bytes:
//   "│ " number blanks "│ " title " │ " author " │ " date " │"
// Only the bars change; the title and the author are the users' bytes.
// Gives the row's number, 0 for a line that is no row.
unsigned long ConvertRow(std::string& line) {
  const char v = '\xB3';
  if (line.size() < 4 || line[0] != v || line[1] != ' ') return 0;
  size_t p = 2;
  size_t digits = p;
  while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
  if (p == digits || p - digits > 5) return 0;
  size_t blanks = p;
  while (p < line.size() && line[p] == ' ') ++p;
  if (p == blanks || p + 1 >= line.size() || line[p] != v || line[p + 1] != ' ') return 0;
  size_t bar2 = p;
  size_t bar3 = bar2 + 2 + 46 + 1;
  size_t bar4 = bar3 + 2 + 6 + 1;
  size_t date = bar4 + 2;
  if (line.size() < date + 2 || line.size() > date + 8 + 2) return 0;
  size_t bar5 = line.size() - 1;
  if (line[bar3 - 1] != ' ' || line[bar3] != v || line[bar3 + 1] != ' ') return 0;
  if (line[bar4 - 1] != ' ' || line[bar4] != v || line[bar4 + 1] != ' ') return 0;
  if (line[bar5 - 1] != ' ' || line[bar5] != v) return 0;
  for (size_t bar : {size_t(0), bar2, bar3, bar4, bar5}) line[bar] = '|';
  return std::stoul(line.substr(digits, blanks - digits));
}

void Emit(Converter& c, std::string_view bytes, bool line_end) {
  WriteOut(bytes);
  if (line_end) WriteOut("\n");
  if (!bytes.empty() || line_end) c.wrote_any = true;
  if (!bytes.empty()) c.ended_line = false;
  if (line_end) c.ended_line = true;
}

// The line as the board gets it; false for a row that is not to be shown.
bool ConvertLine(const Converter& c, std::string& line) {
  for (const std::string& fixed : c.frame) {
    if (line == fixed) {
      for (char& ch : line) ch = AsciiOf(ch);
      return true;
    }
  }
  if (!c.rows) return true;
  unsigned long row = ConvertRow(line);
  if (row == 0 || c.only_rows.empty()) return true;
  return row <= c.only_rows.size() && c.only_rows[row - 1];
}

void EmitLine(Converter& c, std::string line, bool line_end) {
  if (ConvertLine(c, line)) Emit(c, line, line_end);
}

void FlushHeld(Converter& c) {
  for (const std::string& held : c.held) EmitLine(c, held, true);
  c.held.clear();
  c.skip_banner = false;
}

// One whole line (without its line end) from the reader.
void TakeLine(Converter& c, bool line_end) {
  if (c.long_line) {
    Emit(c, c.line, line_end);
  } else if (c.skip_banner && line_end) {
    c.held.push_back(c.line);
    if (int(c.held.size()) == kBannerLines) {
      bool banner = c.held[0].empty() && c.held[3] == frames::kReaderHelp[0] &&
                    c.held[6] == frames::kReaderHelp[3];
      if (banner) {
        c.held.clear();
        c.skip_banner = false;
      } else {
        FlushHeld(c);
      }
    }
  } else {
    if (c.skip_banner) FlushHeld(c);
    EmitLine(c, c.line, line_end);
  }
  c.line.clear();
  c.long_line = false;
}

}  // namespace

Converter StartConverter(bool rows, bool skip_banner, std::vector<bool> only_rows) {
  Converter c;
  c.only_rows = std::move(only_rows);
  c.frame = FrameLines();
  c.rows = rows;
  c.skip_banner = skip_banner;
  return c;
}

void Feed(Converter& c, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char ch = bytes[i];
    if (c.after_cr) {
      c.after_cr = false;
      if (ch == '\n') continue;
    }
    if (ch == '\r' || ch == '\n') {
      // A lone CR ends a line in the store's text as CR LF does.
      TakeLine(c, true);
      c.after_cr = ch == '\r';
    } else if (ch == '\x1A' || ch == '\0') {
      // Neither is readable text, and the board ends what it sends of a PG
      // program's output at either: the rest of the article would be lost.
    } else if (c.long_line) {
      WriteOut(std::string_view(&ch, 1));
    } else {
      c.line += ch;
      if (c.line.size() > kLineRoom) {
        if (c.skip_banner) FlushHeld(c);
        Emit(c, c.line, false);
        c.line.clear();
        c.long_line = true;
      }
    }
  }
}

void Finish(Converter& c) {
  if (!c.line.empty() || c.long_line) TakeLine(c, false);
  if (c.skip_banner) FlushHeld(c);
  // The board's prompt follows on a line of its own.
  if (!c.ended_line) WriteOut("\n");
}
