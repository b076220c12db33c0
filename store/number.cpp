// The article number of the READ and KILL commands of both programs: how it
// is obtained, tested, and how a kill announces itself.
#include "store/store.h"

int16_t ObtainArticleNumber(const char* prompt) {
  int16_t number = 0;
  if (ArgCount() == 1) {
    SayLine(prompt);
    number = int16_t(ReadNumber());
    SkipLine(StandardInput());
  } else if (ArgCount() == 2) {
    number = int16_t(ToNumber(Arg(2)));
  }
  return number;
}

bool IsArticleNumber(int16_t number) {
  uint16_t n = uint16_t(number);
  if (n >= 1 && n <= CountRecords(kNewspaperIndex)) return true;
  if (!FileExists(kNewspaperIndex)) TellSysopWhyNoNewspaper();
  SayLineEnd();
  SayLine("Number ERROR...");
  return false;
}

void KillArticle(uint16_t n) {
  SayLineEnd();
  Say("OK deleting message ");
  SayNumber(n);
  SayLineEnd();
  DeleteArticle(n);
}
