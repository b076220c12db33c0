// vestril-pg: the board's PG program for the newspaper.
//
// The board starts it once for every line a user types, as
//   vestril-pg CALLSIGN-SSID LEVEL FLAGS RECORD WORDS...
// with standard input /dev/null, and sends what it writes to the user (LF
// turned into CR LF, any other CR dropped). Its exit status tells the board
// what next: 1 call again for the next line, 0 back to the board's prompt.
//
// The first call (level 0) shows the reader's help. Every line after that is
// a reader command: L, R n, a bare number n (read n), K n (sysop only), and
// Q, QUIT, BYE or an empty line to leave. The board has passed the typed line
// through its shell, so every word is untrusted text: the words only ever
// become arguments of the reader, started with execv, never a command line.
//
// The reader writes code page 437 with CR LF. The board's own texts are
// ASCII with LF, and it passes message text byte for byte. So line ends
// become LF, the reader's frame (rules, borders, column bars) is drawn in
// ASCII, and everything the users wrote (titles, authors, article text)
// passes unchanged, just as the board shows a message.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/frames.h"

#ifndef NEWS_DEFAULT_DRIVE
#define NEWS_DEFAULT_DRIVE "/var/lib/ax25/fbb/news"
#endif
#ifndef NEWS_INSTALLED_VESTRIL
#define NEWS_INSTALLED_VESTRIL "/usr/bin/vestril"
#endif

namespace {

// Exit statuses the board understands.
constexpr int kBackToBoard = 0;
constexpr int kCallAgain = 1;

// The user flag that marks a sysop in the board's user file.
constexpr unsigned long kSysopFlag = 8;

// The reader's banner and help: 7 lines, written first by every run.
constexpr int kBannerLines = 7;

// Longest line the converter holds; every frame line is 78 bytes, a table
// row at most 84. Longer lines are text and pass through as they come.
constexpr size_t kLineRoom = 256;

// ---------------------------------------------------------------------------
// Output to the board, gathered into blocks.

std::string pending_out;

void FlushOut() {
  std::string_view bytes = pending_out;
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the board has gone: nothing left to tell
    bytes.remove_prefix(size_t(n));
  }
  pending_out.clear();
}

void WriteOut(std::string_view bytes) {
  pending_out.append(bytes);
  if (pending_out.size() >= 16384) FlushOut();
}

// ---------------------------------------------------------------------------
// The reader's frame in ASCII.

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
bool ConvertRow(std::string& line) {
  const char v = '\xB3';
  if (line.size() < 4 || line[0] != v || line[1] != ' ') return false;
  size_t p = 2;
  size_t digits = p;
  while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
  if (p == digits || p - digits > 5) return false;
  size_t blanks = p;
  while (p < line.size() && line[p] == ' ') ++p;
  if (p == blanks || p + 1 >= line.size() || line[p] != v || line[p + 1] != ' ') return false;
  size_t bar2 = p;
  size_t bar3 = bar2 + 2 + 46 + 1;
  size_t bar4 = bar3 + 2 + 6 + 1;
  size_t date = bar4 + 2;
  if (line.size() < date + 2 || line.size() > date + 8 + 2) return false;
  size_t bar5 = line.size() - 1;
  if (line[bar3 - 1] != ' ' || line[bar3] != v || line[bar3 + 1] != ' ') return false;
  if (line[bar4 - 1] != ' ' || line[bar4] != v || line[bar4 + 1] != ' ') return false;
  if (line[bar5 - 1] != ' ' || line[bar5] != v) return false;
  for (size_t bar : {size_t(0), bar2, bar3, bar4, bar5}) line[bar] = '|';
  return true;
}

// ---------------------------------------------------------------------------
// The converter: the reader's bytes in, the board's bytes out, line by line.

struct Converter {
  std::vector<std::string> frame = FrameLines();
  bool rows = false;         // the run lists the newspaper
  bool skip_banner = false;  // drop the reader's banner and help
  std::vector<std::string> held;  // banner lines held until known
  std::string line;
  bool long_line = false;    // the line outgrew the room and is passing
  bool after_cr = false;     // the LF of a CR LF is still to come
  bool wrote_any = false;
  bool ended_line = true;
};

std::string ConvertLine(const Converter& c, std::string line) {
  for (const std::string& fixed : c.frame) {
    if (line == fixed) {
      for (char& ch : line) ch = AsciiOf(ch);
      return line;
    }
  }
  if (c.rows) ConvertRow(line);
  return line;
}

void Emit(Converter& c, std::string_view bytes, bool line_end) {
  WriteOut(bytes);
  if (line_end) WriteOut("\n");
  if (!bytes.empty() || line_end) c.wrote_any = true;
  if (!bytes.empty()) c.ended_line = false;
  if (line_end) c.ended_line = true;
}

void FlushHeld(Converter& c) {
  for (const std::string& held : c.held) Emit(c, ConvertLine(c, held), true);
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
    Emit(c, ConvertLine(c, c.line), line_end);
  }
  c.line.clear();
  c.long_line = false;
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
    } else if (ch == '\x1A') {
      // The end-of-text byte is no readable text.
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

// ---------------------------------------------------------------------------
// Where the reader and the store are.

std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The reader beside this program (links followed, so a link in the board's
// PG directory leads to the installed pair), else the installed reader.
std::string ReaderPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string beside = Directory(self) + "/vestril";
    if (IsExecutable(beside)) return beside;
  }
  return NEWS_INSTALLED_VESTRIL;
}

// NEWS_DRIVE as the board's environment gives it, else the usual place next
// to the board's data.
std::string DrivePath() {
  const char* drive = getenv("NEWS_DRIVE");
  if (drive != nullptr && *drive != 0) return drive;
  return NEWS_DEFAULT_DRIVE;
}

// ---------------------------------------------------------------------------
// Running the reader.

// Runs the reader with the words as its arguments and sends its output to
// the board. Returns false when the reader could not be started.
bool RunReader(const std::vector<std::string>& words, bool rows, bool skip_banner) {
  std::string reader = ReaderPath();
  std::string drive = DrivePath();
  // The deletion's temporaries go to the current directory, which must lie
  // on the store's file system and be writable: the drive's work directory.
  std::string work = drive + "/work";

  int out[2];
  if (pipe(out) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (child == 0) {
    close(out[0]);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0) {
      _exit(127);
    }
    // The reader gets no descriptor of the board's (its sockets, its log).
    close_range(3, ~0U, 0);
    signal(SIGPIPE, SIG_DFL);
    mkdir(work.c_str(), 0775);
    if (chdir(work.c_str()) != 0 || setenv("NEWS_DRIVE", drive.c_str(), 1) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("vestril"));
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(reader.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);

  Converter c;
  c.rows = rows;
  c.skip_banner = skip_banner;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Feed(c, buffer, size_t(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  bool started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127 && !c.wrote_any);
  Finish(c);
  return started;
}

// ---------------------------------------------------------------------------
// The words of one line.

std::string Upper(std::string word) {
  for (char& ch : word) {
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  }
  return word;
}

bool IsNumber(const std::string& word) {
  if (word.empty()) return false;
  for (char ch : word) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// Unsigned decimal text; anything else is 0.
unsigned long ToUnsigned(const char* text) {
  std::string word(text);
  if (!IsNumber(word) || word.size() > 9) return 0;
  return std::strtoul(text, nullptr, 10);
}

// The typed words without the CR that ends the last one; an empty line
// arrives as one word "\r" and gives no words.
std::vector<std::string> TypedWords(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 5; i < argc; ++i) {
    std::string word = argv[i];
    while (!word.empty() && (word.back() == '\r' || word.back() == '\n')) word.pop_back();
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

const char kHowTo[] =
    "Here: L = list, R n or just n = read article n, K n = kill (sysop),\n"
    "Q or an empty line = back to the board.\n";

// The board shows no prompt while a PG program has the user's lines; this
// one tells the user they are still in the newspaper (L here is not the
// board's L).
const char kPrompt[] = "Newspaper (L, R n, Q) >\n";

void NotAvailable() { WriteOut("The newspaper is not available now.\n"); }

// Shows the reader's banner and help, and how to use them here.
bool ShowHelp() {
  if (!RunReader({}, false, false)) return false;
  WriteOut(kHowTo);
  return true;
}

// One line of the user's: gives the exit status for the board. The help
// is not shown again when it has just been.
int RunLine(const std::vector<std::string>& words, unsigned long flags, bool help_shown) {
  if (words.empty()) return kBackToBoard;
  std::string command = Upper(words[0]);
  if (command == "Q" || command == "QUIT" || command == "BYE") return kBackToBoard;

  std::vector<std::string> args = words;
  bool rows = false;
  if (IsNumber(words[0])) {
    args.insert(args.begin(), "R");
  } else if (command == "L" || command == "LIST") {
    rows = true;
  } else if (command == "K" || command == "KILL") {
    if ((flags & kSysopFlag) == 0) {
      WriteOut("Only the sysop may kill articles.\n");
      return kCallAgain;
    }
  } else if (command != "R" && command != "READ") {
    if (!help_shown && !ShowHelp()) {
      NotAvailable();
      return kBackToBoard;
    }
    return kCallAgain;
  }
  if (!RunReader(args, rows, true)) {
    NotAvailable();
    return kBackToBoard;
  }
  return kCallAgain;
}

int Main(int argc, char** argv) {
  if (argc < 5) {
    const char usage[] =
        "usage: vestril-pg CALLSIGN LEVEL FLAGS RECORD [WORDS...]\n"
        "The board's PG program for the newspaper; the board starts it.\n";
    if (write(STDERR_FILENO, usage, sizeof usage - 1) < 0) return kBackToBoard;
    return kBackToBoard;
  }
  unsigned long level = ToUnsigned(argv[2]);
  unsigned long flags = ToUnsigned(argv[3]);
  std::vector<std::string> words = TypedWords(argc, argv);

  bool help_shown = false;
  if (level == 0) {
    if (!ShowHelp()) {
      NotAvailable();
      return kBackToBoard;
    }
    // Words typed with the program's name (NEWS L) are the first command.
    if (words.empty()) return kCallAgain;
    help_shown = true;
  }
  return RunLine(words, flags, help_shown);
}

}  // namespace

int main(int argc, char** argv) {
  // A board that goes away while we write must not leave a reader hanging.
  signal(SIGPIPE, SIG_IGN);
  int status = Main(argc, argv);
  if (status == kCallAgain) WriteOut(kPrompt);
  FlushOut();
  return status;
}
