// The server's entry: banner, settings, and the one job of the run.
#include "server/server.h"

namespace {

const char kBannerTitle[] = "QUIRAX  -  newspaper server of the board";
const char kBannerRule[] =
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
    "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4";

// The article number of KILL: typed at the prompt, or the second word.
int16_t ObtainArticleNumber() {
  int16_t number = 0;
  if (ArgCount() == 1) {
    SayLine("Specify the number to delete:");
    number = int16_t(ReadNumber());
    SkipLine(StandardInput());
    FatalIoCheck();
  } else if (ArgCount() == 2) {
    number = int16_t(ToNumber(Arg(2)));
  }
  return number;
}

void RunBatchJob() {
  LockStore(LockKind::kExclusive);
  if (CountRecords(kNewspaperIndex) < news_config.num_of_news) CheckWaitingList();
  CheckIncoming();
  StopProgram(0);
}

void RunKill() {
  int16_t number = ObtainArticleNumber();
  LockStore(LockKind::kExclusive);
  uint16_t n = uint16_t(number);
  if (n < 1 || n > CountRecords(kNewspaperIndex)) {
    SayLineEnd();
    SayLine("Number ERROR...");
    StopProgram(0);
  }
  SayLineEnd();
  Say("OK deleting message ");
  SayNumber(number);
  SayLineEnd();
  DeleteArticle(n);
  if (CountRecords(kNewspaperIndex) < news_config.num_of_news) CheckWaitingList();
  StopProgram(0);
}

}  // namespace

void ShowTextFile(const ShortString<80>& path) {
  static TextFile file;
  OpenRead(file, path);
  FatalIoCheck();
  do {
    String line = ReadLine(file, 255);
    FatalIoCheck();
    SkipLine(file);
    FatalIoCheck();
    SayLine(line.view());
  } while (!AtEnd(file));
  FatalIoCheck();
  CloseText(file);
  FatalIoCheck();
}

int QuiraxMain(int argc, char** argv) {
  StartProgram(argc, argv);
  ClearScreen();
  FatalIoCheck();
  SayLineEnd();
  SayLineEnd();
  SayLine(kBannerTitle);
  SayLine(kBannerRule);
  LoadNewsConfig();

  if (ArgCount() == 0) RunBatchJob();

  String first = Arg(1);
  if (first == "?") {
    if (FileExists(kServerHelpFile))
      ShowTextFile(kServerHelpFile);
    else
      SayLine("Help not found.");
  }
  String word = UpperCase(first);
  if (word == "LIST" || word == "L") {
    LockStore(LockKind::kShared);
    ListNewspaper(kServerPageLimit);
  }
  if (word == "KILL" || word == "K") RunKill();
  StopProgram(0);
}
