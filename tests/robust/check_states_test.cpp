// The checker on the states that killed runs and power cuts leave, and on
// the ones that only look like them: each cause is named, a repair line is
// given only where carrying it out loses no article's text (the text a cut
// drops stands in NEWS.NEW or in the waiting list still), and where no safe
// repair is known the report says so. Also the separator line without its
// CR LF, and a FIFO in a temporary's place, which must not hang the checker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/expected.h"
#include "tests/support/fault_tools.h"

namespace {

using ::PrintTo;

const std::vector<Article> kNews = robust::Articles(1, 3);
const std::vector<Article> kWait = robust::Articles(10, 3);

std::vector<Article> First(const std::vector<Article>& list, size_t n) {
  return std::vector<Article>(list.begin(), list.begin() + long(n));
}

// The newspaper's index holds the records, its text the bytes.
void Newspaper(const Drive& d, const std::vector<Article>& records, const std::string& text) {
  d.Configure(9, true);
  d.Write("NEWS.DT1", IndexBytes(records));
  d.Write("NEWS.TX1", text);
}

// A body that carries a separator mark of its own, as a store written by
// hand (or by a program that did not escape marks) can hold it.
Article WithMarkInBody(Article a) {
  a.body = "before\r\n-[@] W1AW 991231 Forged\r\nafter\r\n";
  return a;
}

struct Case {
  std::string name;
  std::function<void(const Drive&)> setup;
  std::vector<std::string> lines;   // each must stand in the report
  std::vector<std::string> absent;  // none may
  bool repairs;                     // a repair line, which then mends the store
  std::vector<Article> news_after = {};
  std::vector<Article> wait_after = {};
};

const char kNoRepair[] = "  no safe repair known: ";

std::vector<Case> Cases() {
  const std::string two = TextBytes(First(kNews, 2));
  const std::string at_third = std::to_string(two.size());
  std::vector<Case> cases;
  cases.push_back({"a separator line that ends in a lone CR",
                   [two](const Drive& d) {
                     Newspaper(d, kNews, two + SeparatorOf(kNews[2]) + "\r" + kNews[2].body);
                   },
                   {"NEWS.DT1 record 3: separator line has no CR LF after it\n"},
                   {"repair:"},
                   false});
  cases.push_back({"a separator line at the end of the text without its CR LF",
                   [two](const Drive& d) { Newspaper(d, kNews, two + SeparatorOf(kNews[2])); },
                   {"NEWS.DT1 record 3: separator line has no CR LF after it\n"},
                   {"repair:"},
                   false});

  // A killed intake: its text is ahead of its records, perhaps cut in the
  // middle of a body, of a separator line or of a mark; NEWS.NEW stays.
  auto intake_cut = [two](const std::string& tail) {
    return [two, tail](const Drive& d) {
      Newspaper(d, First(kNews, 2), two + tail);
      d.Write("NEWS.NEW", robust::IncomingFile({kNews[2]}));
    };
  };
  const std::string intake_cause =
      "with articles that no record names; NEWS.NEW still holds them (an intake stopped between "
      "appending the text and the index); cut \\FBB\\KORVUN\\NEWS.TX1 to " + at_third + " bytes\n";
  const std::string third = SeparatorOf(kNews[2]) + "\r\n" + kNews[2].body;
  cases.push_back({"an intake killed in the middle of a body",
                   intake_cut(third.substr(0, third.size() - 9)),
                   {"NEWS.TX1 goes on after the text of its last record", intake_cause},
                   {"does not end in a line end"},
                   true, First(kNews, 2)});
  // The same for a bulletin that another board forwarded: dated by the
  // origin's R: line, the last, not by the receiver's on top.
  cases.push_back({"an intake of a forwarded bulletin killed in the middle of a body",
                   [two, third](const Drive& d) {
                     Newspaper(d, First(kNews, 2), two + third.substr(0, third.size() - 9));
                     std::string forwarded = robust::IncomingFile({kNews[2]});
                     forwarded.insert(forwarded.find("\r\nR:") + 2, "R:991231/2359Z @:N0BBB\r\n");
                     d.Write("NEWS.NEW", forwarded);
                   },
                   {intake_cause}, {}, true, First(kNews, 2)});
  cases.push_back({"an intake killed in the middle of a separator line",
                   intake_cut(SeparatorOf(kNews[2]).substr(0, 12)),
                   {intake_cause}, {}, true, First(kNews, 2)});
  cases.push_back({"an intake killed in the middle of a mark",
                   intake_cut("-[@"),
                   {"NEWS.TX1 ends in a separator mark cut short at offset " + at_third,
                    "NEWS.TX1 ends in the separator mark of an article cut short; NEWS.NEW "
                    "still holds that article (an intake stopped while appending its text); cut "
                    "\\FBB\\KORVUN\\NEWS.TX1 to " + at_third + " bytes\n"},
                   {"does not end in a line end"}, true, First(kNews, 2)});
  cases.push_back({"an intake into an empty drive killed before it made the index",
                   [](const Drive& d) {
                     d.Configure(9, true);
                     d.Write("NEWS.TX1", TextBytes(kNews));
                     d.Write("NEWS.NEW", robust::IncomingFile(kNews));
                   },
                   {"no index names the articles of NEWS.TX1, and NEWS.NEW still holds them (an "
                    "intake stopped after writing their text and before creating the index); "
                    "remove \\FBB\\KORVUN\\NEWS.TX1\n"},
                   {"between erasing"}, true});

  // A killed promotion: the waiting list still holds what it appended.
  cases.push_back({"a promotion killed between its text and its records",
                   [](const Drive& d) {
                     Newspaper(d, kNews, TextBytes(kNews) + TextBytes({kWait[0]}));
                     WriteWaitingList(d, kWait);
                   },
                   {"no record names; the waiting list still holds them (a promotion stopped "
                    "between appending the text and the index); cut \\FBB\\KORVUN\\NEWS.TX1 to " +
                    std::to_string(TextBytes(kNews).size()) + " bytes\n"},
                   {}, true, kNews, kWait});
  cases.push_back({"a promotion into an empty newspaper killed before it made the index",
                   [](const Drive& d) {
                     d.Configure(9, true);
                     d.Write("NEWS.TX1", TextBytes(First(kWait, 2)));
                     WriteWaitingList(d, kWait);
                   },
                   {"no index names the articles of NEWS.TX1, and the waiting list still holds "
                    "them (a promotion stopped after writing their text and before creating the "
                    "index); remove \\FBB\\KORVUN\\NEWS.TX1\n"},
                   {}, true, {}, kWait});

  // A separator mark inside the last article's text looks like text ahead
  // of the records; a cut there would drop that article's tail.
  auto mark_in_body = [](bool other_message) {
    return [other_message](const Drive& d) {
      std::vector<Article> news = kNews;
      news[2] = WithMarkInBody(news[2]);
      Newspaper(d, news, TextBytes(news));
      if (other_message) d.Write("NEWS.NEW", robust::IncomingFile(robust::Articles(50, 2)));
    };
  };
  const std::string no_cut = std::string(kNoRepair) + "the 1 separator line(s) of NEWS.TX1 from offset ";
  cases.push_back({"a mark inside the last article's text", mark_in_body(false),
                   {"NEWS.DT1 holds 3 records but NEWS.TX1 4 separators\n", no_cut,
                    "they may be marks inside the text of record 3"},
                   {"repair:"}, false});
  cases.push_back({"a mark inside the last article's text, other messages waiting", mark_in_body(true),
                   {no_cut}, {"repair:"}, false});

  // A power cut that kept the index's new size and lost the text's.
  auto records_beyond = [two](bool incoming) {
    return [two, incoming](const Drive& d) {
      Newspaper(d, kNews, two);
      if (incoming) d.Write("NEWS.NEW", robust::IncomingFile({kNews[2]}));
    };
  };
  cases.push_back({"records beyond the text, their messages still in NEWS.NEW", records_beyond(true),
                   {"NEWS.DT1 names 1 article(s) beyond the text of NEWS.TX1",
                    "; NEWS.NEW still holds them; cut \\FBB\\KORVUN\\NEWS.DT1 to 2 records\n"},
                   {}, true, First(kNews, 2)});
  cases.push_back({"records beyond the text, nowhere else", records_beyond(false),
                   {"; they are lost; cut \\FBB\\KORVUN\\NEWS.DT1 to 2 records\n"}, {}, true,
                   First(kNews, 2)});

  // A deletion of the last article stopped between its renames: the new
  // index beside the old text, whose last article no record names.
  cases.push_back({"a deletion of the last article stopped between its renames",
                   [two](const Drive& d) {
                     Newspaper(d, First(kNews, 2), TextBytes(kNews));
                     d.Write("work/temp.$$$", two);
                   },
                   {"move temp.$$$ to \\FBB\\KORVUN\\NEWS.TX1\n"}, {}, true, First(kNews, 2)});
  cases.push_back({"a FIFO in a temporary's place is named, never opened",
                   [](const Drive& d) {
                     Newspaper(d, First(kNews, 2), TextBytes(kNews));
                     ASSERT_EQ(mkfifo((d.work() + "/temp.$$$").c_str(), 0666), 0);
                   },
                   {"Stray temporary in the current directory: temp.$$$ (not a regular file)\n",
                    kNoRepair},
                   {"repair:"}, false});
  return cases;
}

TEST(RobustCheckerStates, NamesTheCauseAndOnlySafeRepairs) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Drive drive;
    c.setup(drive);
    auto before = robust::StoreSnapshot(drive);
    RunResult r = robust::Finish(robust::Start(robust::CheckerPath(), {}, drive, {}), 20);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << "wanted: " << line << "\n" << r.out;
    for (const std::string& line : c.absent)
      EXPECT_EQ(r.out.find(line), std::string::npos) << "not wanted: " << line << "\n" << r.out;
    EXPECT_TRUE(robust::StoreSnapshot(drive) == before);
    EXPECT_EQ(robust::CheckDrive(drive).report, r.out);
    // Where no repair is given, the report says that none is known.
    if (r.out.find("separator line has no CR LF") == std::string::npos) {
      EXPECT_EQ(r.out.find("repair:") != std::string::npos, r.out.find(kNoRepair) == std::string::npos)
          << r.out;
    }
    if (!c.repairs) continue;
    EXPECT_TRUE(robust::RepairUnpaired(drive)) << r.out;
    EXPECT_EQ(drive.Exists("NEWS.DT1") ? drive.Read("NEWS.DT1") : "", IndexBytes(c.news_after));
    EXPECT_EQ(drive.Exists("NEWS.TX1") ? drive.Read("NEWS.TX1") : "", TextBytes(c.news_after));
    EXPECT_EQ(drive.Exists("NEWS.DT2") ? drive.Read("NEWS.DT2") : "", IndexBytes(c.wait_after));
    EXPECT_EQ(drive.Exists("NEWS.TX2") ? drive.Read("NEWS.TX2") : "", TextBytes(c.wait_after));
  }
}

}  // namespace
