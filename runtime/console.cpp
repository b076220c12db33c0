// The console beyond its text files: the command line, numbers typed at a
// prompt, the wait for input, the screen pause and clear, the date, and the
// sysop's lines on standard error.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "runtime/layer.h"

#ifndef NEWS_VERSION
#define NEWS_VERSION "unknown"
#endif

using io_detail::interrupted;
using io_detail::pending_error;
using io_detail::TextState;

namespace {

constinit std::vector<std::string_view> command_words;

bool terminal_changed = false;
struct termios saved_terminal;

// True when standard input has bytes ready or reports its end now.
bool InputReadyNow() {
  struct pollfd want = {0, POLLIN, 0};
  struct timespec zero = {0, 0};
  return host.ppoll(&want, 1, &zero, nullptr) > 0;
}

}  // namespace

namespace io_detail {

void RestoreTerminal() {
  if (terminal_changed) {
    host.tcsetattr(0, TCSANOW, &saved_terminal);
    terminal_changed = false;
  }
}

void SetCommandLine(int argc, char** argv) {
  // The words come out as on DOS: runs of bytes above 32, no quoting.
  command_words.clear();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    size_t k = 0;
    while (k < arg.size()) {
      while (k < arg.size() && static_cast<unsigned char>(arg[k]) <= 32) ++k;
      size_t start = k;
      while (k < arg.size() && static_cast<unsigned char>(arg[k]) > 32) ++k;
      if (k > start) command_words.push_back(arg.substr(start, k - start));
    }
  }
}

// The signals are blocked outside the wait so that none can slip in between
// the test and the wait.
void WaitForInput() {
  sigset_t old = HoldInterrupts();
  if (interrupted) InterruptStop();
  sigset_t during = old;
  sigdelset(&during, SIGINT);
  sigdelset(&during, SIGTERM);
  sigdelset(&during, SIGHUP);
  struct pollfd want = {0, POLLIN, 0};
  while (host.ppoll(&want, 1, nullptr, &during) < 0 && errno == EINTR) {
    if (interrupted) InterruptStop();
  }
  ReleaseInterrupts(old);
  CheckInterrupt();
}

}  // namespace io_detail

uint16_t ArgCount() { return uint16_t(command_words.size()); }

String Arg(int k) {
  if (k < 1 || size_t(k) > command_words.size()) return String();
  return String(command_words[size_t(k - 1)]);
}

const char* ProgramVersion() { return NEWS_VERSION; }

bool AnswerProgramInfo(std::string_view usage) {
  if (ArgCount() != 1) return false;
  std::string_view word = command_words[0];
  if (word == "--help" || word == "-h") {
    Say(usage);
  } else if (word == "--version") {
    Say(ProgramName());
    Say(" ");
    Say(ProgramVersion());
    Say("\n");
  } else {
    return false;
  }
  return true;
}

int32_t TryReadNumber() {
  TextState& in = io_detail::StandardInputState();
  for (;;) {
    int c = PeekChar(StandardInput());
    if (c < 0 || c == kEndOfFile) return 0;
    if (c > 32) break;
    ++in.head;
  }
  char token[32];
  int length = 0;
  while (length < 32) {
    int c = PeekChar(StandardInput());
    if (c <= 32) break;  // also the end (-1) and a 26
    token[length++] = char(c);
    ++in.head;
  }
  if (pending_error != 0) return 0;
  Conversion result = ToNumberAt(std::string_view(token, size_t(length)));
  if (result.error_position != 0) {
    RaiseIoError(kInvalidNumericFormat, "standard input", 0);
    return 0;
  }
  return result.value;
}

bool PauseIsSilent() {
  const TextState& in = io_detail::StandardInputState();
  return in.head >= in.tail && in.input_ended && pending_error == 0;
}

void TryPauseScreen() {
  TextState& in = io_detail::StandardInputState();
  TextState& out = io_detail::StandardOutputState();
  // Once the input has ended no pause waits, so nobody needs the output
  // handed over now: it goes out as the buffer fills and at the stop,
  // instead of in one write per page.
  if (PauseIsSilent()) {
    io_detail::CheckInterrupt();
    return;
  }
  // Input that is ready (bytes, or its end) is taken without a wait. When
  // that is its end, nobody can answer: go on at once, the output held.
  if (pending_error == 0 && in.head >= in.tail && !in.input_ended && InputReadyNow()) {
    io_detail::FillText(in, true);
    if (pending_error == 0 && in.head >= in.tail) {
      io_detail::CheckInterrupt();
      return;
    }
  }
  io_detail::FlushState(out);
  io_detail::CheckInterrupt();
  if (pending_error != 0) return;
  if (in.head >= in.tail && in.input_ended) return;
  TryWriteText(StandardOutput(), "Press any key to continue . . .");
  io_detail::FlushState(out);
  if (pending_error != 0) return;
  bool terminal = host.isatty(0) == 1 && in.head >= in.tail;
  if (terminal && host.tcgetattr(0, &saved_terminal) == 0) {
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (host.tcsetattr(0, TCSANOW, &raw) == 0) terminal_changed = true;
  }
  ReadChar(StandardInput());
  io_detail::RestoreTerminal();
  TryWriteText(StandardOutput(), "\r\n");
}

void TryClearScreen() {
  TextState& out = io_detail::StandardOutputState();
  io_detail::FlushState(out);
  if (!out.write_through) return;
  // Sent as it is, also to a terminal that is shown UTF-8: the one
  // sequence the programs themselves mean for the terminal.
  static const unsigned char kClear[] = "\x1b[H\x1b[2J";
  if (io_detail::WritableText(out))
    io_detail::WriteAll(out.fd, kClear, sizeof kClear - 1, true, out.host_path);
  io_detail::CheckInterrupt();
}

Date SystemDate() {
  // An intake asks for the date once per article: the calendar is worked
  // out again only when the clock has moved to another second.
  static time_t known_second = -1;
  static Date known_date;
  time_t now = host.time(nullptr);
  if (now == known_second && now != time_t(-1)) return known_date;
  struct tm parts = {};
  host.localtime_r(&now, &parts);
  known_date = Date{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
  known_second = now;
  return known_date;
}

void SayToSysop(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = host.write(2, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    next += n;
    left -= size_t(n);
  }
}
