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

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "board/pg_marks.h"
#include "board/pg_output.h"
#include "board/pg_reader.h"
#include "board/pg_store.h"
#include "store/read_marks.h"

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

// What is new to this user: their marks, and the newspaper's articles as
// the index stands while the store is held.
struct Marks {
  bool on = false;   // ReadMarks on, and a call sign to keep them under
  std::string name;  // the call sign without its SSID
  std::vector<uint64_t> newspaper;
  std::vector<uint64_t> read;

  bool IsNew(size_t position) const {
    return std::find(read.begin(), read.end(), newspaper[position]) == read.end();
  }
  size_t NewCount() const {
    size_t count = 0;
    for (size_t i = 0; i < newspaper.size(); ++i) count += IsNew(i) ? 1 : 0;
    return count;
  }
};

Marks marks;

void LoadUserMarks(const char* callsign) {
  marks.name = MarksName(callsign);
  marks.on = !marks.name.empty() && ReadMarksOn();
  if (!marks.on) return;
  marks.newspaper = NewspaperMarks();
  marks.read = LoadMarks(marks.name);
}

// Article n (1-based) has been shown in whole.
void MarkRead(unsigned long n) {
  if (!marks.on || n < 1 || n > marks.newspaper.size()) return;
  uint64_t mark = marks.newspaper[n - 1];
  if (SaveMark(marks.name, marks.newspaper, mark)) marks.read.push_back(mark);
}

// The line of the first call on what is new.
void TellNewCount() {
  size_t count = marks.NewCount();
  if (count == 0) {
    WriteOut("No new articles for you.\n");
  } else if (count == 1) {
    WriteOut("1 new article for you: N reads it, LN lists it.\n");
  } else {
    WriteOut(std::to_string(count) + " new articles for you: N reads the next, LN lists them.\n");
  }
}

// Shows the reader's banner and help, and how to use them here.
ReaderEnd ShowHelp() {
  ReaderEnd end = RunReader({}, false, false);
  if (end == ReaderEnd::kDone) WriteOut(kHowTo);
  return end;
}

// Runs the reader for the user's line; false when the user goes back to
// the board (the newspaper is not available).
bool RanReader(const std::vector<std::string>& args, bool rows, std::vector<bool> only_rows = {},
               unsigned long shown = 0) {
  ReaderEnd end = RunReader(args, rows, true, std::move(only_rows));
  if (end != ReaderEnd::kDone) {
    NotAvailable();
    return false;
  }
  MarkRead(shown);
  return true;
}

// The article `R n` shows, as the reader takes its one number word: 0 for
// any other line.
unsigned long ShownArticle(const std::vector<std::string>& args) {
  if (args.size() != 2 || !IsNumber(args[1]) || args[1].size() > 5) return 0;
  return ToUnsigned(args[1].c_str());
}

int NextNew() {
  // The reader's article numbers stop at 255.
  for (size_t i = 0; i < marks.newspaper.size() && i < 255; ++i) {
    if (marks.IsNew(i)) {
      std::string n = std::to_string(i + 1);
      return RanReader({"R", n}, false, {}, i + 1) ? kCallAgain : kBackToBoard;
    }
  }
  WriteOut("No new articles left.\n");
  return kCallAgain;
}

int ListNew() {
  std::vector<bool> only(marks.newspaper.size());
  bool any = false;
  for (size_t i = 0; i < only.size(); ++i) any = (only[i] = marks.IsNew(i)) || any;
  if (!any) {
    WriteOut("No new articles for you.\n");
    return kCallAgain;
  }
  return RanReader({"L"}, true, std::move(only)) ? kCallAgain : kBackToBoard;
}

// The store lock for the line's command: shared while a reader's command
// runs, so that nobody changes the newspaper meanwhile; for a kill, only
// seen to be free. A line that would wait longer than a few seconds gets
// the user back to the board.
bool StoreTaken(bool kill, const char* callsign) {
  if (HoldStore(kill) != StoreHold::kBusy) return true;
  WriteOut("The newspaper is busy, please try again in a minute.\n");
  TellSysop(StoreHostPath(), "locked by another run for " + std::to_string(kStoreWaitSeconds) +
                                 " s: " + callsign + " sent back to the board");
  return false;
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
  } else if (marks.on && command == "N") {
    return NextNew();
  } else if (marks.on && command == "LN") {
    return ListNew();
  } else if (command == "K" || command == "KILL") {
    if ((flags & kSysopFlag) == 0) {
      WriteOut("Only the sysop may kill articles.\n");
      return kCallAgain;
    }
  } else if (command != "R" && command != "READ") {
    if (!help_shown && ShowHelp() != ReaderEnd::kDone) {
      NotAvailable();
      return kBackToBoard;
    }
    return kCallAgain;
  }
  unsigned long shown = Upper(args[0])[0] == 'R' ? ShownArticle(args) : 0;
  return RanReader(args, rows, {}, shown) ? kCallAgain : kBackToBoard;
}

// Whether the line runs the reader, and as a writer.
bool NeedsStore(const std::vector<std::string>& words, unsigned long flags, bool& kill) {
  kill = false;
  if (words.empty()) return false;
  std::string command = Upper(words[0]);
  if (command == "Q" || command == "QUIT" || command == "BYE") return false;
  if (command == "K" || command == "KILL") {
    kill = true;
    return (flags & kSysopFlag) != 0;
  }
  return true;
}

// vestril-pg --forget CALLSIGN, for the sysop on the host.
int Forget(const char* callsign) {
  std::string name = MarksName(callsign);
  if (name.empty()) {
    TellSysop(callsign, "not a call sign");
    return 2;
  }
  DrivePath();
  bool had_marks = false;
  if (!ForgetMarks(name, had_marks)) return 2;
  std::string said = had_marks ? "Read marks of " + name + " cleared.\n"
                               : name + " had no read marks.\n";
  WriteOut(said);
  return 0;
}

int Main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--forget") return Forget(argv[2]);
  if (argc < 5) {
    const char usage[] =
        "usage: vestril-pg CALLSIGN LEVEL FLAGS RECORD [WORDS...]\n"
        "       vestril-pg --forget CALLSIGN   clears a user's read marks\n"
        "The board's PG program for the newspaper; the board starts it.\n";
    if (write(STDERR_FILENO, usage, sizeof usage - 1) < 0) return kBackToBoard;
    return kBackToBoard;
  }
  DrivePath();
  unsigned long level = ToUnsigned(argv[2]);
  unsigned long flags = ToUnsigned(argv[3]);
  std::vector<std::string> words = TypedWords(argc, argv);

  bool kill = false;
  bool needs_store = NeedsStore(words, flags, kill) || level == 0;
  if (needs_store) {
    if (!StoreTaken(kill && level != 0, argv[1])) return kBackToBoard;
    LoadUserMarks(argv[1]);
  }

  bool help_shown = false;
  if (level == 0) {
    if (ShowHelp() != ReaderEnd::kDone) {
      NotAvailable();
      return kBackToBoard;
    }
    if (marks.on) TellNewCount();
    // Words typed with the program's name (NEWS L) are the first command.
    if (words.empty()) return kCallAgain;
    help_shown = true;
    // A kill among them needs the store to itself.
    if (kill && (flags & kSysopFlag) != 0) {
      LetGoOfStore();
      if (!StoreTaken(true, argv[1])) return kBackToBoard;
    }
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
