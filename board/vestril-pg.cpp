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
// The reader's first argument is always one of its command words, so the
// words a sysop has on the host (--help, --version) stay out of reach.
//
// What the board gets, and how: board/pg_convert.* (the reader's bytes as
// the board's), board/pg_reader.* (finding and running the reader),
// board/pg_output.* (standard output in blocks, the sysop's lines).

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/pg_output.h"
#include "board/pg_reader.h"

namespace {

// Exit statuses the board understands.
constexpr int kBackToBoard = 0;
constexpr int kCallAgain = 1;

// The user flag that marks a sysop in the board's user file.
constexpr unsigned long kSysopFlag = 8;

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

// The sysop has been told why on standard error.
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
