// The server's entry: banner, settings, and the one job of the run.
#include "server/server.h"
#include "store/frames.h"

namespace {

const char kBannerTitle[] = "QUIRAX  -  newspaper server of the board";

const char kUsage[] =
    "Usage: quirax                  the batch job: waiting articles into the\n"
    "                               newspaper, then the messages of NEWS.NEW\n"
    "       quirax ?                type the help file QUIRAX.HLP\n"
    "       quirax L | LIST         the table of the newspaper\n"
    "       quirax K | KILL [n]     delete article n (asked for when missing)\n"
    "       quirax --help | -h | --version\n"
    "The store is \\FBB\\KORVUN on the drive NEWS_DRIVE names (unset: /), with\n"
    "the settings NEWS.CFG. NEWS_CHARSET=UTF-8 shows the output in UTF-8,\n"
    "CP437 keeps the board's bytes; unset, a UTF-8 terminal gets UTF-8.\n"
    "Manual page: quirax(1).\n";

// The newspaper holds fewer articles than NumOfNews (8 bits, as counted).
bool NewspaperHasRoom() { return CountRecords(kNewspaperIndex) < news_config.num_of_news; }

// Runs under one exclusive lock from the first deletion to the stop, and does not return.
// Retirement goes first so that the places it frees count in the room test: with NumOfNews 20 and
// 20 articles, one retired leaves 19, and 19 < 20 lets the waiting list be checked.
void RunBatchJob() {
  LockStore(LockKind::kExclusive);
  RetireOldArticles();
  if (NewspaperHasRoom()) CheckWaitingList();
  // The result can be ignored: false means the run must end, and the next line ends it anyway.
  CheckIncoming();
  StopProgram(0);
}

void RunKill() {
  // Asked before the lock is taken, so that a user slow to answer does not hold up other runs.
  int16_t number = ObtainArticleNumber("Specify the number to delete:");
  LockStore(LockKind::kExclusive);
  // Tested under the lock, since another run may have changed the newspaper during the prompt.
  if (!IsArticleNumber(number)) StopProgram(0);
  KillArticle(uint16_t(number));
  if (NewspaperHasRoom()) CheckWaitingList();
  StopProgram(0);
}

}  // namespace

void ShowTextFile(const ShortString<80>& path) {
  ForEachLine(path, 255, [](const String& line) { SayLine(line.view()); });
}

int QuiraxMain(int argc, char** argv) {
  StartProgram(argc, argv, "quirax");
  // Answered before the settings load, so the usage text shows even without NEWS.CFG.
  if (AnswerProgramInfo(kUsage)) StopProgram(0);
  ClearScreen();
  SayLineEnd();
  SayLineEnd();
  SayLine(kBannerTitle);
  SayLine(frames::kBannerRule);
  if (!LoadNewsConfig()) StopProgram(0);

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
  // K and KILL need no test here, because RunKill has already ended the program.
  if (first != "?" && word != "LIST" && word != "L")
    TellUnknownCommand(first, "none (the batch job), ?, L or LIST, K or KILL");
  StopProgram(0);
}
