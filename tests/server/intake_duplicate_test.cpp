// The intake's duplicates: the same author, title and date in either store,
// or earlier in the same NEWS.NEW.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;

// ---------------------------------------------------------------------------
// Duplicates: the same author, title and date in either store, or earlier in
// the same NEWS.NEW.

TEST_F(IntakeTest, DuplicatesAreRefusedFromBothStoresAndWithinTheRun) {
  drive_.Configure(1, true);  // full: no promotion, new articles wait
  Newspaper({kOld1});
  const Article waiting = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};
  Waiting({waiting});
  drive_.Write(
      "NEWS.NEW",
      IncomingMessage("n0old", "An article already there", "261101", "again\r\n") +
          IncomingMessage("G4WAI", "Waiting for room", "261103", "again\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261221", "fresh\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261221", "fresh twice\r\n") +
          IncomingMessage("N0NEW", "fresh", "261221", "other case\r\n") +
          IncomingMessage("N0NEW", "Fresh", "261222", "other date\r\n"));
  RunResult r = Run();
  const std::string exist = "The article is exist.\r\n";
  const std::string queued = "Accepted article bat waiting (Full newpaper).\r\n";
  EXPECT_EQ(Hex(r.out),
            Hex(kBanner + kFound + News("An article already there", "N0OLD ") + exist +
                News("Waiting for room", "G4WAI ") + exist + News("Fresh", "N0NEW ") + queued +
                News("Fresh", "N0NEW ") + exist + News("fresh", "N0NEW ") + queued +
                News("Fresh", "N0NEW ") + queued));
  ExpectNewspaper({kOld1});
  ExpectWaiting({waiting, Filed("N0NEW ", "261221", "Fresh", "fresh\r\n"),
                 Filed("N0NEW ", "261221", "fresh", "other case\r\n"),
                 Filed("N0NEW ", "261222", "Fresh", "other date\r\n")});
  ExpectConsumed();
}

// The key holds the author's six characters whole: authors that differ only
// in the sixth are two articles, in the stores and within the run.
TEST_F(IntakeTest, AuthorsThatDifferOnlyInTheSixthCharacterAreNoDuplicates) {
  drive_.Configure(1, true);
  const Article stored = {"N0ABCD", "261221", "Sixth", "261221", "stored\r\n"};
  Newspaper({stored});
  drive_.Write("NEWS.NEW", IncomingMessage("N0ABCE", "Sixth", "261221", "first\r\n") +
                               IncomingMessage("N0ABCF", "Sixth", "261221", "second\r\n"));
  RunResult r = Run();
  const std::string queued = "Accepted article bat waiting (Full newpaper).\r\n";
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kFound + News("Sixth", "N0ABCE") + queued +
                            News("Sixth", "N0ABCF") + queued));
  ExpectWaiting({Filed("N0ABCE", "261221", "Sixth", "first\r\n"),
                 Filed("N0ABCF", "261221", "Sixth", "second\r\n")});
}

// Stores of thousands of articles and an intake of thousands more: every
// stored key and every key filed earlier in the run is still found, however
// often the table of keys has grown.
TEST_F(IntakeTest, DuplicatesAreFoundInLargeStoresAndLongRuns) {
  drive_.Configure(255, false);
  auto article = [](const std::string& author, int n) {
    return Article{author, "261201", "Bulletin " + std::to_string(n), "261201",
                   "body " + std::to_string(n) + "\r\n"};
  };
  std::vector<Article> newspaper;
  for (int n = 0; n < 255; ++n) newspaper.push_back(article("N0PAPR", n));
  std::vector<Article> waiting;
  for (int n = 0; n < 3000; ++n) waiting.push_back(article("G4WAIT", n));
  Newspaper(newspaper);
  Waiting(waiting);
  std::string incoming;
  std::string expected_out = kBanner;  // Verbose off: the news lines alone
  std::vector<Article> queued = waiting;
  auto message = [&](const std::string& author, int n, bool duplicate) {
    incoming += IncomingMessage(author, "Bulletin " + std::to_string(n), "261201",
                                "body " + std::to_string(n) + "\r\n");
    expected_out += News("Bulletin " + std::to_string(n), author);
    if (!duplicate) {
      Article a = article(author, n);
      queued.push_back(Filed(a.author, a.date, a.title, a.body));
    }
  };
  for (int n = 0; n < 3000; ++n) {
    message("N0NEWS", n, false);
    if (n % 97 == 0) message("N0PAPR", n % 255, true);
    if (n % 89 == 0) message("G4WAIT", 2999 - n, true);
    if (n % 83 == 0 && n > 0) message("N0NEWS", n / 2, true);
  }
  drive_.Write("NEWS.NEW", incoming);
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_out);
  ExpectNewspaper(newspaper);
  ExpectWaiting(queued);
  ExpectConsumed();
}

// With NumOfNews 0 and no newspaper yet there is no promotion, and the
// newspaper takes the articles: one that waits is a duplicate all the same.
TEST_F(IntakeTest, AWaitingArticleIsADuplicateForTheNewspaper) {
  drive_.Configure(0, true);
  const Article waiting = {"G4WAI ", "261103", "Waiting for room", "261103", "waits\r\n"};
  Waiting({waiting});
  drive_.Write("NEWS.NEW", IncomingMessage("G4WAI", "Waiting for room", "261103", "again\r\n") +
                               kGood1);
  RunResult r = Run();
  EXPECT_EQ(Hex(r.out), Hex(kBanner + kFound + News("Waiting for room", "G4WAI ") +
                            "The article is exist.\r\n" + News("First", "N0USR ") +
                            "Accept.\r\n"));
  ExpectNewspaper(Today1());
  ExpectWaiting({waiting});
  ExpectConsumed();
}

TEST_F(IntakeTest, AnArticleQueuedInThisRunIsADuplicateForTheNewspaperLater) {
  drive_.Configure(1, false);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", kGood1 + kGood1);
  Run();
  ExpectNewspaper({kOld1});
  ExpectWaiting(Today1());
}

}  // namespace
