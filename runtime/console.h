// The console beyond its text files: the command line, numbers typed at a
// prompt, the screen pause and clear, the date, and the sysop's lines on
// standard error.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/errors.h"
#include "runtime/short_string.h"

uint16_t ArgCount();
String Arg(int k);
// The sysop's words, each standing alone on the command line: --help and
// -h write the usage, --version the program's name and version. Gives true
// when it answered one; the run then does nothing else.
bool AnswerProgramInfo(std::string_view usage);
// The version of the programs, as the build gives it.
const char* ProgramVersion();
int32_t TryReadNumber();
void TryPauseScreen();
// Whether a screen pause now would go on at once without a word: standard
// input has ended and holds nothing more.
bool PauseIsSilent();
void TryClearScreen();

struct Date {
  int year;
  int month;
  int day;
};
Date SystemDate();

// One line for the sysop on standard error, written at once. Standard
// output belongs to the board's users; a line that cannot be written
// changes nothing of the run.
void SayToSysop(std::string_view line);

inline int32_t ReadNumber(Where where = Where::current()) {
  int32_t value = TryReadNumber();
  FatalIoCheck(where);
  return value;
}
inline void PauseScreen(Where where = Where::current()) {
  TryPauseScreen();
  FatalIoCheck(where);
}
inline void ClearScreen(Where where = Where::current()) {
  TryClearScreen();
  FatalIoCheck(where);
}
