// The intake against long stores: the deny list and each index are read
// once for the run's own articles, and every duplicate is still found, among
// thousands of stored records, in records whose filler bytes hold garbage
// and in records whose lengths claim more than their room; records that
// differ from an incoming article only late in its title are no duplicates.
// Every run is compared with the result each article must give, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/server.h"
#include "store/store.h"
#include "tests/support/articles.h"
#include "tests/support/expected.h"
#include "tests/support/harness.h"

namespace {

const std::string kAccepted = "Accept.";
const std::string kQueued = "Accepted article bat waiting (Full newpaper).";
const std::string kRefused = "Not valid callsign.";
const std::string kDuplicate = "The article is exist.";

std::string Message(const std::string& author, const std::string& title, const std::string& date) {
  return "SB NEWS < " + author + "$1_N0BBS\r\n" + title + "\r\nR:" + date +
         "/2332Z @:N0BBS.#TST.USA.NOAM #:116 [Testville] $:1_N0BBS\r\n\r\n"
         "From: N0BBS@N0BBS.#TST.USA.NOAM\r\nTo  : NEWS@ALL\r\n\r\nbody of " + title + "\r\n/EX\r\n";
}

std::string NewsLine(const std::string& title, const std::string& author) {
  return "News \"" + title + "\" by " + author + " : \r\n";
}

// Authors of two to six characters, dates of a few days.
Article Stored(int i, const std::string& title) {
  const std::string author =
      i % 3 == 0 ? "K" + std::to_string(i % 100) : "DL" + std::to_string(1000 + i % 9000);
  return Article{author, "2611" + std::to_string(10 + i % 20), title, "261201",
                 "stored " + std::to_string(i) + "\r\n"};
}

// The header's author field stands right in front of its '$', so that the
// intake takes it as it stands.
struct Incoming {
  std::string author;  // at most six characters
  std::string title;
  std::string date;
  std::string result;
};

class IntakeScaleTest : public ::testing::Test {
 protected:
  // Runs the batch job on the messages with Verbose on and checks each
  // article's news line and result, in order.
  void RunAndCheck(const std::vector<Incoming>& messages) {
    std::string incoming;
    std::string want = kQuiraxBanner + "\r\nCheck file NEWS.NEW : Found.\r\n";
    for (const Incoming& m : messages) {
      incoming += Message(m.author, m.title, m.date);
      want += NewsLine(m.title, m.author.substr(0, 6)) + m.result + "\r\n";
    }
    drive_.Write("NEWS.NEW", incoming);
    RunResult r = RunProgram(kQuirax, {}, drive_);
    ASSERT_EQ(r.status, 0) << Hex(r.out);
    // The lines of the waiting-list check come before the intake's.
    const size_t intake = r.out.find("\r\nCheck file NEWS.NEW");
    ASSERT_NE(intake, std::string::npos) << Hex(r.out);
    EXPECT_EQ(kQuiraxBanner + r.out.substr(intake), want);
    EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  }

  Drive drive_;
};

TEST_F(IntakeScaleTest, DuplicatesAmongThousandsOfStoredArticles) {
  // A full newspaper of 255 and a waiting list of 6,000.
  std::vector<Article> newspaper, waiting;
  for (int i = 0; i < 255; ++i) newspaper.push_back(Stored(i, "Paper " + std::to_string(i)));
  for (int i = 0; i < 6000; ++i) waiting.push_back(Stored(i, "Waiting " + std::to_string(i)));
  WriteNewspaper(drive_, newspaper);
  WriteWaitingList(drive_, waiting);
  drive_.Configure(255, true);
  drive_.Write("CallSign.NOT", "N9BAD\r\nxx9xx\r\n");
  std::vector<Incoming> messages;
  for (int i = 0; i < 300; ++i) {
    const Article& paper = newspaper[size_t(i * 7 % 255)];
    const Article& wait = waiting[size_t(i * 19 % 6000)];
    messages.push_back({paper.author, paper.title, paper.date, kDuplicate});
    messages.push_back({wait.author, wait.title, wait.date, kDuplicate});
    // The same author and date, a title that differs at its end only.
    messages.push_back({wait.author, wait.title + "x", wait.date, kQueued});
    // Filed earlier in this run.
    messages.push_back({wait.author, wait.title + "x", wait.date, kDuplicate});
    messages.push_back({"N9BAD", "Refused " + std::to_string(i), "261224", kRefused});
    messages.push_back({"G" + std::to_string(i), "New " + std::to_string(i), "261224", kQueued});
  }
  RunAndCheck(messages);
  EXPECT_EQ(drive_.Read("NEWS.DT2").size(), (6000 + 600) * kRecordSize);
}

// Records as other writers may leave them: bytes beyond a field's length
// that are not zero, and a title whose length byte claims more than its
// room of 80, which counts as its 80 characters.
TEST_F(IntakeScaleTest, RecordsWithFillerAndOverlongLengthsAreMatchedByTheirFields) {
  std::vector<Article> waiting;
  for (int i = 0; i < 2000; ++i) waiting.push_back(Stored(i, "Waiting " + std::to_string(i)));
  const std::string long_title(80, 'L');
  waiting.push_back(Article{"G4LNG ", "261130", long_title, "261201", "long\r\n"});
  WriteWaitingList(drive_, waiting);
  std::string index = IndexBytes(waiting);
  for (size_t r = 0; r + kRecordSize <= index.size(); r += kRecordSize) {
    // Garbage after each field's characters.
    const size_t author_length = size_t(uint8_t(index[r]));
    for (size_t k = 1 + author_length; k < 7; ++k) index[r + k] = '\x7F';
    const size_t date_length = size_t(uint8_t(index[r + 7]));
    for (size_t k = 8 + date_length; k < 14; ++k) index[r + k] = '#';
    const size_t title_length = size_t(uint8_t(index[r + 14]));
    for (size_t k = 15 + title_length; k < 95; ++k) index[r + k] = 'z';
  }
  index[index.size() - kRecordSize + 14] = char(200);  // the long title's length byte
  drive_.Write("NEWS.DT2", index);
  // A newspaper that is full, so that every new article waits.
  WriteNewspaper(drive_, {Stored(0, "Paper")});
  drive_.Configure(1, true);
  std::vector<Incoming> messages = {
      {waiting[5].author, waiting[5].title, waiting[5].date, kDuplicate},
      {waiting[6].author, waiting[6].title, waiting[6].date, kDuplicate},
      {waiting[1999].author, waiting[1999].title, waiting[1999].date, kDuplicate},
      {"G4LNG ", long_title, "261130", kDuplicate},
      {"G4LNG ", long_title.substr(0, 79), "261130", kQueued},
      {waiting[7].author, waiting[7].title + "z", waiting[7].date, kQueued},
      {waiting[9].author + "X", waiting[9].title, waiting[9].date, kQueued},
  };
  RunAndCheck(messages);
}

// The deny list is read at the first article even when it is long, and a
// line that matches no author of the run refuses nobody.
TEST_F(IntakeScaleTest, ALongDenyListRefusesOnlyItsCallSigns) {
  std::string deny;
  for (int i = 0; i < 50000; ++i) deny += "XX" + std::to_string(i) + "\r\n";
  deny += "G4BAD\r\n";
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", deny);
  RunAndCheck({{"G4BAD ", "Refused", "261224", kRefused},
               {"G4OK  ", "Accepted", "261224", kAccepted},
               {"XX49999", "Cut to six", "261224", kRefused},
               {"XX4999", "Six of them", "261224", kRefused},
               {"QQ500 ", "Not listed", "261224", kAccepted}});
}

// An article that the first pass did not name (the two passes read the
// same messages, so this is a safety net) is still judged against the deny
// list, both stores and the run's earlier filings.
uint32_t OneChunk(void* context, const unsigned char** bytes) {
  bool& given = *static_cast<bool*>(context);
  static const unsigned char kBody[] = "a body\r\n";
  if (given) return 0;
  given = true;
  *bytes = kBody;
  return sizeof kBody - 1;
}

void RewindOneChunk(void* context) { *static_cast<bool*>(context) = false; }

int FileUnnamedArticles(int argc, char** argv) {
  StartProgram(argc, argv);
  BeginIntakeFiling();
  NoteIncomingArticle("G4NEW ", "Named", "261224");
  const struct {
    const char* author;
    const char* title;
    const char* date;
  } articles[] = {
      {"G4NEW ", "Named", "261224"},          // named by the first pass
      {"G4WAI ", "Waiting", "261103"},        // waits already
      {"N0OLD ", "In the paper", "261101"},   // in the newspaper
      {"N9BAD ", "Refused", "261224"},        // on the deny list
      {"G4LAT ", "Late", "261224"},           // new
      {"G4LAT ", "Late", "261224"},           // filed by this run
  };
  for (const auto& a : articles) {
    bool given = false;
    FilingResult result = FileIncomingArticle(false, BodyReader{OneChunk, &given, RewindOneChunk}, 8, a.author,
                                              a.title, a.date);
    SayNumber(int32_t(result));
    SayLineEnd();
  }
  EndIntakeFiling();
  StopProgram(0);
}

TEST_F(IntakeScaleTest, AnArticleTheFirstPassDidNotNameIsJudgedAllTheSame) {
  drive_.Configure(10, true);
  drive_.Write("CallSign.NOT", "N9BAD\r\n");
  WriteNewspaper(drive_, {Article{"N0OLD ", "261101", "In the paper", "261101", "old\r\n"}});
  WriteWaitingList(drive_, {Article{"G4WAI ", "261103", "Waiting", "261103", "waits\r\n"}});
  RunResult r = RunEntry(FileUnnamedArticles, {}, drive_);
  ASSERT_EQ(r.status, 0) << Hex(r.out);
  auto line = [](FilingResult result) { return std::to_string(int(result)) + "\r\n"; };
  EXPECT_EQ(r.out, line(FilingResult::kAccepted) + line(FilingResult::kDuplicate) +
                       line(FilingResult::kDuplicate) + line(FilingResult::kCallsignRefused) +
                       line(FilingResult::kAccepted) + line(FilingResult::kDuplicate));
  EXPECT_EQ(drive_.Read("NEWS.DT1").size(), 3 * kRecordSize);
}

}  // namespace
