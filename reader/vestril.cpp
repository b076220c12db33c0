// The reader's entry: banner and help, then the one command of the run.
#include "reader/reader.h"
#include "store/frames.h"

namespace {

const char kBannerTitle[] = "VESTRIL  -  newspaper reader of the board";

const char kUsage[] =
    "Usage: vestril L | LIST        the table of the newspaper\n"
    "       vestril R | READ [n]    article n (asked for when missing)\n"
    "       vestril K | KILL [n]    delete article n (asked for when missing)\n"
    "       vestril --help | -h | --version\n"
    "The store is \\FBB\\KORVUN on the drive NEWS_DRIVE names (unset: /).\n"
    "NEWS_CHARSET=UTF-8 shows the output in UTF-8, CP437 keeps the board's\n"
    "bytes; unset, a UTF-8 terminal gets UTF-8.\n"
    "Manual page: vestril(1).\n";

void RunRead() {
  int16_t number = ObtainArticleNumber("Write the number to read:");
  // Nobody holds the lock while typing at the prompt.
  LockStore(LockKind::kShared);
  if (IsArticleNumber(number)) ShowArticle(uint8_t(number));
  StopProgram(0);
}

void RunKill() {
  int16_t number = ObtainArticleNumber("Specify the number to delete:");
  LockStore(LockKind::kExclusive);
  // The freed place stays open until the server's next run fills it.
  if (IsArticleNumber(number)) KillArticle(uint16_t(number));
  StopProgram(0);
}

}  // namespace

int VestrilMain(int argc, char** argv) {
  StartProgram(argc, argv, "vestril");
  if (AnswerProgramInfo(kUsage)) StopProgram(0);
  SayLineEnd();
  SayLine(kBannerTitle);
  SayLine(frames::kBannerRule);
  for (const char* line : frames::kReaderHelp) SayLine(line);

  String word = UpperCase(Arg(1));
  if (word == "LIST" || word == "L") {
    LockStore(LockKind::kShared);
    ListNewspaper(kReaderPageLimit);
    StopProgram(0);
  }
  if (word == "READ" || word == "R") RunRead();
  if (word == "KILL" || word == "K") RunKill();
  if (ArgCount() > 0) TellUnknownCommand(Arg(1), "L or LIST, R or READ, K or KILL");
  StopProgram(0);
}
