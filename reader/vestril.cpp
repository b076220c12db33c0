// The reader's entry: banner and help, then the one command of the run.
#include "reader/reader.h"

namespace {

const char kBannerTitle[] = "VESTRIL  -  newspaper reader of the board";
// 0xA7 is the ordinal sign after the N in code page 437.
const char* const kHelpLines[] = {
    "Commands:",
    "VESTRA L    = read list messages.",
    "VESTRA R N\xA7 = read message number.",
    "VESTRA K N\xA7 = kill message number.",
};

void RunRead() {
  int16_t number = ObtainArticleNumber("Write the number to read:");
  // Nobody holds the lock while typing at the prompt.
  LockStore(LockKind::kShared);
  ShowArticle(uint8_t(ArticleNumberOrStop(number)));
  StopProgram(0);
}

void RunKill() {
  int16_t number = ObtainArticleNumber("Specify the number to delete:");
  LockStore(LockKind::kExclusive);
  // The freed place stays open until the server's next run fills it.
  KillArticle(ArticleNumberOrStop(number));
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
