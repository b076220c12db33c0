// The reader's entry: banner and help, then the one command of the run.
#include "reader/reader.h"

namespace {

const char kBannerTitle[] = "VESTRIL  -  newspaper reader of the board";
const char kBannerRule[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";
// 0xA7 is the ordinal sign after the N in code page 437.
const char* const kHelpLines[] = {
    "Commands:",
    "VESTRA L    = read list messages.",
    "VESTRA R N\xA7 = read message number.",
    "VESTRA K N\xA7 = kill message number.",
};

// The article number of READ and KILL: typed at the prompt when the command
// word stands alone, the second word when there is one, else 0.
int16_t ObtainArticleNumber(const char* prompt) {
  int16_t number = 0;
  if (ArgCount() == 1) {
    SayLine(prompt);
    number = int16_t(ReadNumber());
    SkipLine(StandardInput());
    FatalIoCheck();
  } else if (ArgCount() == 2) {
    number = int16_t(ToNumber(Arg(2)));
  }
  return number;
}

// 0 and negative numbers fail as large unsigned values do.
bool IsArticleNumber(int16_t number) {
  uint16_t n = uint16_t(number);
  return n >= 1 && n <= CountRecords(kNewspaperIndex);
}

[[noreturn]] void NumberError() {
  SayLineEnd();
  SayLine("Number ERROR...");
  StopProgram(0);
}

void RunRead() {
  int16_t number = ObtainArticleNumber("Write the number to read:");
  // Nobody holds the lock while typing at the prompt.
  LockStore(LockKind::kShared);
  if (!IsArticleNumber(number)) NumberError();
  ShowArticle(uint8_t(number));
  StopProgram(0);
}

void RunKill() {
  int16_t number = ObtainArticleNumber("Specify the number to delete:");
  LockStore(LockKind::kExclusive);
  if (!IsArticleNumber(number)) NumberError();
  SayLineEnd();
  Say("OK deleting message ");
  SayNumber(number);
  SayLineEnd();
  // The freed place stays open until the server's next run fills it.
  DeleteArticle(uint16_t(number));
  StopProgram(0);
}

}  // namespace

int VestrilMain(int argc, char** argv) {
  StartProgram(argc, argv);
  SayLineEnd();
  SayLine(kBannerTitle);
  SayLine(kBannerRule);
  for (const char* line : kHelpLines) SayLine(line);

  String word = UpperCase(Arg(1));
  if (word == "LIST" || word == "L") {
    LockStore(LockKind::kShared);
    ListNewspaper(kReaderPageLimit);
    StopProgram(0);
  }
  if (word == "READ" || word == "R") RunRead();
  if (word == "KILL" || word == "K") RunKill();
  StopProgram(0);
}
