// A readable terminal: the output shown in UTF-8 (NEWS_CHARSET=UTF-8, or a
// terminal whose locale is UTF-8), every byte as code page 437 shows it and
// every control byte as its picture; the board's raw bytes otherwise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"
#include "tests/support/terminal.h"

namespace {

using ::PrintTo;

// Code page 437 as a terminal shows it, byte 0 to 255, written out here by
// hand: NUL a blank, CR and LF themselves, the other control bytes and 127
// their pictures.
const char* const kChart[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "\n", "♂", "♀", "\r", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// The loop variable must be unsigned, or bytes from 128 up could index in front of the chart. Byte
// 0x82, for example, becomes the two UTF-8 bytes of "é".
std::string Utf8(const std::string& cp437) {
  std::string shown;
  for (unsigned char c : cp437) shown += kChart[c];
  return shown;
}

// Repeats a whole string, since a box-drawing character takes several bytes in UTF-8 and the fill
// constructor of std::string repeats single bytes only.
std::string Times(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

// The reader's list of these articles, banner first, in UTF-8: the frame
// spelled out with the box-drawing characters themselves.
std::string ListShown(const std::vector<Article>& articles) {
  // The runs of 7, 48, 8 and 10 match the cells of the rows below with their blanks: 1+6 for the
  // number, 1+46+1 for the title, 1+6+1 for the author and 1+8+1 for the date.
  auto border = [](const char* left, const char* mid, const char* right) {
    return left + Times("═", 7) + mid + Times("═", 48) + mid + Times("═", 8) + mid +
           Times("═", 10) + right + "\r\n";
  };
  std::string out =
      "\r\nVESTRIL  -  newspaper reader of the board\r\n" + Times("─", 35) +
      "\r\nCommands:\r\nVESTRA L    = read list messages.\r\nVESTRA R Nº = read message "
      "number.\r\nVESTRA K Nº = kill message number.\r\n\r\n" +
      border("╒", "╤", "╕") +
      "│ NUM.# │                     TITLE                      │ AUTHER │   DATE   │\r\n" +
      border("╞", "╪", "╡");
  for (size_t i = 0; i < articles.size(); ++i) {
    const Article& a = articles[i];
    std::string n = std::to_string(i + 1);
    // Cutting and padding come before Utf8, while one byte is still one column. Done afterwards, a
    // title with "é" would come out one column short.
    std::string title = a.title.substr(0, 46);
    title.resize(46, ' ');
    std::string author = a.author;
    author.resize(6, ' ');
    // Dates are stored as YYMMDD and shown as DD-MM-YY, so "261219" gives "19-12-26".
    std::string date = a.date.substr(4, 2) + "-" + a.date.substr(2, 2) + "-" + a.date.substr(0, 2);
    out += "│ " + n + std::string(6 - n.size(), ' ') + "│ " + Utf8(title) + " │ " + Utf8(author) +
           " │ " + date + " │\r\n";
  }
  return out + border("╘", "╧", "╛") + "\r\n";
}

// The first title reads "Café «and»" in UTF-8, so the list covers bytes above 127. Its literal is
// split because the "a" of "and" would extend the \xAE escape.
const std::vector<Article> kTwo = {
    {"N0ONE", "261219", "Caf\x82 \xAE" "and\xAF", "261219", "one\r\n"},
    {"AB1CDE", "261220", "Second article", "261220", "two\r\n"},
};

// Every byte but the end-of-text byte 26, which ends an article's text.
std::string EveryByte() {
  std::string bytes;
  // The counter is an int because an unsigned char would wrap to 0 before reaching 256 and the
  // loop would not end.
  for (int b = 0; b < 256; ++b)
    if (b != 26) bytes += char(b);
  return bytes;
}

RunResult OnAPipe(const std::vector<std::string>& args, const Drive& drive,
                  const std::vector<std::string>& env) {
  RunOptions options;
  // Nobody can answer a prompt in these runs.
  options.input_is_null = true;
  options.env = env;
  return RunProgram(kVestril, args, drive, options);
}

TEST(Charset, Utf8ShowsTheFrameOnAPipe) {
  Drive drive;
  WriteNewspaper(drive, kTwo);
  // Both spellings must give the same list, so the value is compared without regard to case.
  for (const char* wanted : {"NEWS_CHARSET=UTF-8", "NEWS_CHARSET=utf-8"}) {
    RunResult r = OnAPipe({"L"}, drive, {wanted});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ListShown(kTwo)) << wanted << "\n" << r.out;
  }
}

// Escape sequences in an article reach the terminal as pictures: nothing of
// an article can set the window's title or clear the screen.
TEST(Charset, AnArticleCannotDriveTheTerminal) {
  Drive drive;
  // The body holds a sequence that sets a window title and one that clears the screen, then all
  // bytes but 26. That is 277 bytes, below the 450 steps after which the reader pauses, so no page
  // pause breaks up the expected text.
  const std::string body = "a\x1B]0;owned\x07" "b\r\n\x1B[2J\r\n" + EveryByte() + "\r\n";
  WriteNewspaper(drive, {{"N0ONE", "261219", "Title \x1B[31m", "261219", body}});
  RunResult r = OnAPipe({"R", "1"}, drive, {"NEWS_CHARSET=UTF-8"});
  EXPECT_EQ(r.status, 0);
  // ESC shows as "←" and byte 7 as "•", while the CR LF pairs still end the lines.
  EXPECT_NE(r.out.find("a←]0;owned•b\r\n←[2J\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Title ←[31m"), std::string::npos) << r.out;
  // Built in the same order as EveryByte, so the whole run must appear in one piece.
  std::string chart;
  for (int b = 0; b < 256; ++b)
    if (b != 26) chart += kChart[b];
  EXPECT_NE(r.out.find(chart), std::string::npos) << r.out;
  // This covers the banner and header as well as the article. The bytes of multi-byte UTF-8
  // characters are all 128 or more and pass, provided they are compared unsigned. Byte 127 would
  // pass too; the chart above checks that one.
  for (char c : r.out) {
    unsigned char b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 32 || b == '\r' || b == '\n') << "control byte " << int(b);
  }
}

struct PipeCase {
  const char* name;
  // Settings in the form NAME=value; a bare name stands for a variable that is not set.
  std::vector<std::string> env;
};

class RawOnAPipe : public ::testing::TestWithParam<PipeCase> {};

// The board's connections: a pipe, NEWS_CHARSET unset, whatever the locale.
TEST_P(RawOnAPipe, GivesTheBytesAsTheyAre) {
  Drive drive;
  // Much the same body as in the UTF-8 test, but here the escape sequences must come out
  // untouched.
  const std::string body = "a\x1B]0;owned\x07" "b\r\n" + EveryByte() + "\r\n";
  WriteNewspaper(drive, {{"N0ONE", "261219", "Caf\x82", "261219", body}});
  RunResult list = OnAPipe({"L"}, drive, GetParam().env);
  RunResult read = OnAPipe({"R", "1"}, drive, GetParam().env);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out.substr(0, kVestrilBanner.size()), kVestrilBanner) << Hex(list.out);
  // These are the raw code page 437 bytes of "╒══", the start of the list's top border.
  EXPECT_NE(list.out.find("\xD5\xCD\xCD"), std::string::npos) << Hex(list.out);
  EXPECT_NE(list.out.find("Caf\x82"), std::string::npos) << Hex(list.out);
  EXPECT_EQ(read.status, 0);
  // Finding the body in one piece shows that nothing in it was converted, dropped or inserted.
  EXPECT_NE(read.out.find(body), std::string::npos) << Hex(read.out);
}

// A UTF-8 locale alone must not change what goes to a pipe; only NEWS_CHARSET can do that.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawOnAPipe,
    ::testing::Values(PipeCase{"Unset", {"NEWS_CHARSET"}},
                      PipeCase{"UnsetWithAUtf8Locale", {"NEWS_CHARSET", "LC_ALL=C.UTF-8"}},
                      PipeCase{"Cp437", {"NEWS_CHARSET=CP437"}},
                      PipeCase{"Cp437WithAUtf8Locale", {"NEWS_CHARSET=cp437", "LC_ALL=C.UTF-8"}}),
    [](const ::testing::TestParamInfo<PipeCase>& info) { return std::string(info.param.name); });

struct TerminalCase {
  const char* name;
  std::vector<std::string> env;
  // Picks the expected output: the UTF-8 list when true, the same bytes as on a pipe when false.
  bool utf8;
};

class OnATerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OnATerminal, ShowsUtf8ForAUtf8LocaleOrWhenAsked) {
  const TerminalCase& c = GetParam();
  Drive drive;
  WriteNewspaper(drive, kTwo);
  RunResult r = RunOnTerminal(kVestril, {"L"}, drive, c.env);
  EXPECT_EQ(r.status, 0);
  // The raw reference comes from a run on a pipe with NEWS_CHARSET unset, the mode that RawOnAPipe
  // checks by itself.
  RunResult raw = OnAPipe({"L"}, drive, {"NEWS_CHARSET"});
  EXPECT_EQ(r.out, c.utf8 ? ListShown(kTwo) : raw.out) << Hex(r.out);
}

// The locale decides only while NEWS_CHARSET is unset; a set value wins over it in both
// directions, as the last two cases show.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnATerminal,
    ::testing::Values(TerminalCase{"Utf8Locale", {"NEWS_CHARSET", "LC_ALL=C.UTF-8"}, true},
                      TerminalCase{"PlainLocale", {"NEWS_CHARSET", "LC_ALL=C"}, false},
                      TerminalCase{"Cp437OnAUtf8Locale", {"NEWS_CHARSET=CP437", "LC_ALL=C.UTF-8"},
                                   false},
                      TerminalCase{"Utf8OnAPlainLocale", {"NEWS_CHARSET=UTF-8", "LC_ALL=C"}, true}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) {
      return std::string(info.param.name);
    });

// The server's own screen clear goes to the terminal as it is; the banner
// after it is shown in UTF-8.
TEST(Charset, TheScreenClearIsSentAsItIs) {
  Drive drive;
  drive.Configure(3, false);
  RunResult r = RunOnTerminal(kQuirax, {"L"}, drive, {"NEWS_CHARSET", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 0);
  // The clear keeps its real ESC bytes, while the rule under the banner is already expected in
  // UTF-8.
  const std::string start = "\x1B[H\x1B[2J\r\n\r\nQUIRAX  -  newspaper server of the board\r\n" +
                            Times("─", 35) + "\r\n";
  EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
  // The clear takes offsets 0 to 6, three bytes for "\x1B[H" and four for "\x1B[2J", so the search
  // starts right behind it.
  EXPECT_EQ(r.out.find('\x1B', 7), std::string::npos) << r.out;  // nothing after the clear
}

}  // namespace
