// The filing's duplicate test over both stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/server/filing_fixture.h"
#include "tests/support/expected.h"

namespace {

using namespace filing_test;
// Cases print by their names.
using ::PrintTo;

// ---------------------------------------------------------------------------
// Duplicates: the same author, title and date in either store.

// A store of an older program may hold an author in small letters; the
// intake's own authors are in capitals.
const Article kLower = {"dl1low", "261102", "Another one", "261102", "in small letters\r\n"};

struct DuplicateCase {
  const char* name;
  std::string author, title, date;  // as the message gives them
  bool waiting;                     // the article compared with waits
  bool duplicate;
};

// The store holds kOld1, kOld2 and kLower in the newspaper and kWait in the
// waiting list. A newspaper with room takes in the waiting list before the
// intake, so an article filed into the newspaper meets a waiting one only
// while there is no newspaper yet (NumOfNews 0: the first article goes in).
TEST_F(FilingTest, DuplicatesAreLookedForInBothStoresWhateverTheDestination) {
  const DuplicateCase cases[] = {
      {"InTheNewspaper", "DL1OLD", "Another one", "261102", false, true},
      {"InTheWaitingList", "G4WAI ", "Waiting for room", "261103", true, true},
      {"TitleDiffersInCase", "DL1OLD", "Another One", "261102", false, false},
      {"AuthorDiffersInCase", "DL1LOW", "Another one", "261102", false, false},
      {"AuthorWithoutItsBlank", "N0OLD", "An article already there", "261101", false, false},
      {"OtherDate", "DL1OLD", "Another one", "261103", false, false},
      {"AuthorDiffersInItsSixthCharacter", "DL1OLE", "Another one", "261102", false, false},
  };
  for (Into into : {Into::kNewspaper, Into::kWaitingList}) {
    for (const DuplicateCase& c : cases) {
      const bool into_newspaper = into == Into::kNewspaper;
      const std::string where =
          std::string(c.name) + (into_newspaper ? " into the newspaper" : " into the waiting list");
      for (const char* name : {"NEWS.DT1", "NEWS.TX1", "NEWS.DT2", "NEWS.TX2"}) drive_.Remove(name);
      if (into_newspaper && c.waiting) {
        Waiting({kWait});
        Settings(0);
      } else {
        Newspaper({kOld1, kOld2, kLower});
        if (!into_newspaper) Waiting({kWait});
        Send(into);
      }
      auto before = Snapshot();
      RunResult r = Intake(Message(c.author, c.title, c.date, "body\r\n"));
      EXPECT_EQ(r.status, 0) << where;
      EXPECT_EQ(LastLine(r), c.duplicate ? kDuplicate : into_newspaper ? kAccepted : kQueued)
          << where << "\n" << Hex(r.out);
      if (c.duplicate) {
        EXPECT_EQ(Snapshot(), before) << where;
      }
    }
  }
}

TEST_F(FilingTest, TheStampTakesNoPartInTheKey) {
  Article stamped = kOld1;
  stamped.stamp = "991231";
  Newspaper({stamped});
  RunResult r = File("b\r\n", kOld1.author, kOld1.title, kOld1.date);
  EXPECT_EQ(LastLine(r), kDuplicate) << Hex(r.out);
}

TEST_F(FilingTest, AnArticleFiledTwiceIsADuplicateTheSecondTime) {
  EXPECT_EQ(LastLine(File("b\r\n", "N0NEW ", "Twice", "261224")), kAccepted);
  EXPECT_EQ(LastLine(File("b\r\n", "N0NEW ", "Twice", "261224", Into::kWaitingList)), kDuplicate);
  EXPECT_FALSE(drive_.Exists("NEWS.DT2"));
}

TEST_F(FilingTest, TheDuplicateTestComparesFieldsExactly) {
  Newspaper({kOld1, kOld2});
  Send(Into::kNewspaper);
  RunResult r = Intake(Message("DL1OLD", "Another one", "261102", "b\r\n") +
                       Message("DL1OLD", "Another", "261102", "b\r\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Hex(r.out), Hex(kQuiraxBanner + "\r\nCheck file NEWS.DT2 : Not found.\r\n"
                            "\r\nCheck file NEWS.NEW : Found.\r\n"
                            "News \"Another one\" by DL1OLD : \r\n" + kDuplicate + "\r\n" +
                            "News \"Another\" by DL1OLD : \r\n" + kAccepted + "\r\n"));
}

// The waiting list's keys are read at the first article that is not in the
// newspaper: a partial record there stops the run before it is filed.
TEST_F(FilingTest, AnIndexWithAPartialRecordStopsTheDuplicateTest) {
  Newspaper({kOld1});
  drive_.Write("NEWS.DT2", IndexBytes({kWait}) + std::string(40, 'x'));
  drive_.Write("NEWS.TX2", TextBytes({kWait}));
  Send(Into::kWaitingList);
  drive_.Write("NEWS.NEW", Message("N0NEW ", "T", "261224", "b\r\n"));
  auto before = Snapshot();
  RunResult r = Run();
  EXPECT_EQ(r.status, 100);
  const std::string ahead = kQuiraxBanner + "\r\nCheck file NEWS.NEW : Found.\r\n" +
                            "News \"T\" by N0NEW  : \r\nRuntime error 100 at ";
  EXPECT_EQ(Hex(r.out.substr(0, ahead.size())), Hex(ahead));
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
