// Whole programs: words, numbers from standard input, the fatal stop, the
// pause and the interrupt, each run in a child through a small entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <string>

#include "host/host.h"
#include "runtime/io.h"
#include "tests/support/harness.h"
#include "tests/support/lock_wait.h"

namespace {

// pause and the interrupt, each run in a child through a small entry.

int WordsEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayNumber(ArgCount());
  // The loop goes one past ArgCount, so the closing "[]" shows that Arg gives an empty string for
  // a word that is not there.
  for (int k = 1; k <= ArgCount() + 1; ++k) Say("[" + Arg(k) + "]");
  StopProgram(0);
}

// Words are cut at blanks and tabs without regard to where one argument ends. "k\t2" is one
// argument but two words, and quotes hold nothing together: "\"a b\"" becomes the words "a and b",
// each with its quote. With k and 2 that makes four.
TEST(Programs, CommandLineIsCutIntoDosWords) {
  Drive drive;
  RunResult r = RunEntry(WordsEntry, {"  kill   3 "}, drive);
  EXPECT_EQ(r.out, "2[kill][3][]");
  r = RunEntry(WordsEntry, {"k\t2", "\"a b\""}, drive);
  EXPECT_EQ(r.out, "4[k][2][\"a][b\"][]");
  EXPECT_EQ(r.status, 0);
}

int NumberEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  // The cast keeps the low 16 bits, so 65537, which is 65536 + 1, is printed as 1.
  int16_t n = int16_t(TryReadNumber());
  // Drops what is left of the first line. Without it the second reading would start at "rest of
  // line" instead of at the 9.
  TrySkipLine(StandardInput());
  // Stands before the first output, so a run that fails on its number prints nothing but the fatal
  // line.
  FatalIoCheck();
  SayNumber(n);
  Say("|");
  SayNumber(int16_t(TryReadNumber()));
  StopProgram(0);
}

TEST(Programs, ReadNumberFromStandardInput) {
  struct Case {
    std::string input;
    std::string out;
    int status;
  };
  // Blank lines before a number are passed over, "$" introduces hexadecimal ($10 is 16), and empty
  // input reads as 0 without an error. The byte 26 ends the input, so the 5 behind it is not read
  // and both numbers are 0. That literal is split because "\x1A5" would be taken as one longer
  // escape.
  const Case cases[] = {
      {"  12  \r\n", "12|0", 0},
      {"\r\n\n5\n7\n", "5|7", 0},
      {"", "0|0", 0},
      {"65537\n", "1|0", 0},
      {"-1\n", "-1|0", 0},
      {"3 rest of line\n9\n", "3|9", 0},
      {"$10\n", "16|0", 0},
      {"\x1A" "5\n", "0|0", 0},
  };
  Drive drive;
  for (const Case& c : cases) {
    RunOptions options;
    options.input = c.input;
    RunResult r = RunEntry(NumberEntry, {}, drive, options);
    EXPECT_EQ(r.out, c.out) << Hex(c.input);
    EXPECT_EQ(r.status, c.status) << Hex(c.input);
  }
}

TEST(Programs, TextThatIsNoNumberStopsWith106) {
  Drive drive;
  RunOptions options;
  options.input = "12x\n";
  RunResult r = RunEntry(NumberEntry, {}, drive, options);
  EXPECT_EQ(r.status, 106);
  // rfind with position 0 can match only at the start, so this also proves that nothing was
  // printed before the fatal line.
  EXPECT_TRUE(r.out.rfind("Runtime error 106 at ", 0) == 0) << r.out;
  // An assertion, not an expectation, because the fixed positions below are valid only at this
  // length.
  ASSERT_EQ(r.out.size(), std::string("Runtime error 106 at XXXX:XXXX.\r\n").size());
  EXPECT_EQ(r.out.substr(r.out.size() - 3), ".\r\n");
  // "Runtime error 106 at " is 21 characters long, so the digits before the colon stand at 21 to
  // 24, the colon at 25, and the digits after it at 26 to 29. Letters among them must be capitals.
  for (int i : {21, 22, 23, 24, 26, 27, 28, 29})
    EXPECT_TRUE(isxdigit(static_cast<unsigned char>(r.out[size_t(i)])) &&
                !islower(static_cast<unsigned char>(r.out[size_t(i)])))
        << r.out;
}

int FatalEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  SayLine("before");
  static TextFile missing;
  TryOpenRead(missing, "no-such-file");
  // The failed open leaves its error pending and returns. This check turns it into the fatal stop,
  // so "never" is not printed.
  FatalIoCheck();
  SayLine("never");
  StopProgram(0);
}

TEST(Programs, FatalStopWritesOutThenTheLineAndTheNumber) {
  Drive drive;
  RunResult first = RunEntry(FatalEntry, {}, drive);
  EXPECT_EQ(first.status, 2);
  // "before" with CR LF is 8 characters and "Runtime error " is 14, which makes 22. The number
  // follows padded to three digits, though the exit status is plain 2.
  ASSERT_EQ(first.out.substr(0, 22), "before\r\nRuntime error ");
  EXPECT_EQ(first.out.substr(22, 6), "002 at");
  // The same place always gives the same location.
  RunResult second = RunEntry(FatalEntry, {}, drive);
  EXPECT_EQ(second.out, first.out);
}

int PauseEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  Say("A");
  TryPauseScreen();
  FatalIoCheck();
  Say("B");
  StopProgram(0);
}

TEST(Programs, PauseTakesOneByteOrGoesOnAtTheEndOfInput) {
  Drive drive;
  RunOptions typed;
  typed.input = "xy";
  // The prompt appears when there is a byte to take. At the end of input the pause writes no
  // prompt and raises no error, since FatalIoCheck lets the run go on to "B".
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, typed).out, "APress any key to continue . . .\r\nB");
  RunOptions null_input;
  null_input.input_is_null = true;
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, null_input).out, "AB");
  RunOptions closed;  // an empty pipe that is closed at once
  EXPECT_EQ(RunEntry(PauseEntry, {}, drive, closed).out, "AB");
}

TEST(Programs, ClearScreenWritesNothingWhenOutputIsNotATerminal) {
  Drive drive;
  RunResult r = RunEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        ClearScreen();
        Say("x");
        StopProgram(0);
      },
      {}, drive);
  EXPECT_EQ(r.out, "x");
}

// The interrupt takes effect at the next console operation, never inside a
// file operation, and standard output is written out.
int InterruptEntry(int argc, char** argv) {
  StartProgram(argc, argv);
  Say("first");
  // raise returns after the signal has been handled, so the interrupt is already noted when the
  // file work below begins.
  raise(SIGTERM);
  static TextFile out;
  TryCreateText(out, "after-signal.txt");
  TryWriteText(out, "complete");
  TryCloseText(out);
  FatalIoCheck();
  Say("second");
  StopProgram(0);
}

TEST(Programs, InterruptEndsWith255AtTheNextConsoleOperation) {
  Drive drive;
  RunResult r = RunEntry(InterruptEntry, {}, drive);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "first");
  // The whole text is there, so create, write and close all ran to their end after the signal.
  EXPECT_EQ(drive.Read("work/after-signal.txt"), "complete");
}

// The run marks the moment it begins its blocking wait for standard input
// (the console's ppoll without a time bound, the interrupts let through only
// there): a signal sent after the mark is taken in that wait.
std::string input_wait_marker;
int MarkingPpoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout,
                 const sigset_t* mask) {
  // A null timeout means waiting without bound; waits with a time limit leave no mark.
  if (timeout == nullptr) {
    int fd = real_host.open(input_wait_marker.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0) real_host.close(fd);
  }
  return real_host.ppoll(fds, n, timeout, mask);
}

TEST(Programs, InterruptWhileWaitingForInputEnds255) {
  Drive drive;
  // Set before the run starts, because MarkingPpoll reads it there. The mark lies beside the
  // scratch drive, not inside it.
  input_wait_marker = drive.root() + "/../waits";
  lock_wait::LiveRun run = lock_wait::StartEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        SayLine("prompt");
        TryReadNumber();
        SayLine("never");
        StopProgram(0);
      },
      {}, drive, [] { host.ppoll = MarkingPpoll; });
  ASSERT_TRUE(lock_wait::AwaitSignal(input_wait_marker));
  kill(run.pid, SIGINT);
  RunResult r = lock_wait::Finish(run);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "prompt\r\n");
}

TEST(Programs, BrokenPipeOnStandardOutputIs160) {
  Drive drive;
  RunResult r = RunEntry(
      [](int argc, char** argv) -> int {
        StartProgram(argc, argv);
        Say("text");
        StopProgram(0);
      },
      {}, drive, {}, [] {
        host.write = [](int fd, const void* buf, size_t n) -> ssize_t {
          // Only standard output fails; writes to other descriptors go through to the real host.
          if (fd == 1) {
            errno = EPIPE;
            return -1;
          }
          return real_host.write(fd, buf, n);
        };
      });
  EXPECT_EQ(r.status, 160);
}

}  // namespace
