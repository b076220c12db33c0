// A pause whose input is at its end already goes on at once: it neither
// waits for the input nor hands the output over early, so a listing read
// from /dev/null writes its pages in one go at the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "host/host.h"
#include "runtime/io.h"
#include "tests/support/harness.h"

namespace {

int console_writes = 0;
int waits = 0;

ssize_t CountingWrite(int fd, const void* bytes, size_t count) {
  if (fd == 1) ++console_writes;
  return real_host.write(fd, bytes, count);
}
// A wait for input blocks the interrupts around it.
int CountingSigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (how == SIG_BLOCK) ++waits;
  return real_host.sigprocmask(how, set, old);
}

int PagesEntry(int argc, char** argv) {
  host.write = CountingWrite;
  host.sigprocmask = CountingSigprocmask;
  StartProgram(argc, argv);
  for (const char* page : {"one ", "two ", "three "}) {
    Say(page);
    TryPauseScreen();
    FatalIoCheck();
  }
  Say(ToText(console_writes).view());
  Say(" ");
  Say(ToText(waits).view());
  StopProgram(0);
}

TEST(PauseAtTheEndOfInput, NeitherWaitsNorWritesBeforeTheEnd) {
  Drive drive;
  RunOptions null_input;
  null_input.input_is_null = true;
  EXPECT_EQ(RunEntry(PagesEntry, {}, drive, null_input).out, "one two three 0 0");
}

}  // namespace
