// The store checker, newscheck, on stores damaged in the ways a stopped run
// or a careless hand can leave them: each is named plainly, the exit status
// tells sound (0), not sound (1) and no verdict (2), and where the report
// gives a repair line, carrying it out gives a sound store that holds every
// article.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/fault_tools.h"

namespace {

// Runs newscheck as a program against a table of stores, one fresh drive per entry, and holds its
// exit status and report to what the entry expects. An entry's setup mostly writes a sound pair of
// stores first and then overwrites, adds or removes single files to make the damage. The test then
// compares the store before and after the check, and the program's report with the in-process
// checker's. Where a repair is expected, it is carried out and the four store files are compared
// byte for byte. A last test covers the quiet option and an unknown argument.
std::string Checker() { return robust::CheckerPath(); }

const std::vector<Article> kNews = robust::Articles(1, 3);
// The keys here must differ from those in kNews, or the sound case would already report duplicates
// across the stores.
const std::vector<Article> kWait = robust::Articles(10, 2);

// An empty list writes no files for that store. It must not write empty ones, since an index of 0
// bytes is itself a fault, as the empty index case shows.
void Stores(const Drive& d, const std::vector<Article>& news, const std::vector<Article>& wait) {
  d.Configure(9, true);
  if (!news.empty()) {
    WriteNewspaper(d, news);
  }
  if (!wait.empty()) {
    WriteWaitingList(d, wait);
  }
}

// The index i counts from 0 and must be below the list's size. The list is taken by value, so the
// shared constants stay as they are: Without(kNews, 1) gives the first and third articles.
std::vector<Article> Without(std::vector<Article> list, size_t i) {
  list.erase(list.begin() + long(i));
  return list;
}

// The flag repairs is checked both ways: when it is false, a repair line in the report fails the
// case. The two lists after it are compared only when it is true, and a list left empty means that
// store must hold no bytes.
struct Case {
  std::string name;
  std::function<void(const Drive&)> setup;
  int status;                      // of newscheck
  std::vector<std::string> lines;  // each must stand in the report
  // When the report must carry a repair line: the articles the store holds
  // once it is carried out.
  bool repairs = false;
  std::vector<Article> news_after = {};
  std::vector<Article> wait_after = {};
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"sound", [](const Drive& d) { Stores(d, kNews, kWait); }, 0,
                   {"Newspaper: NEWS.DT1 3 records, NEWS.TX1 3 separators\n",
                    "Waiting list: NEWS.DT2 2 records, NEWS.TX2 2 separators\n",
                    "The store is sound.\n"}});
  cases.push_back({"empty drive", [](const Drive& d) { d.Configure(9, true); }, 0,
                   {"Newspaper: no files (empty)\n", "The store is sound.\n"}});
  // The two files hold 1 byte and 0 bytes, which are the sizes the report must print. The status
  // stays 0 because they touch neither store.
  cases.push_back({"stray temporaries are named, not faults",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     d.Write("work/Dat.$$$", "x");
                     d.Write("work/quirax.$$$", "");
                   },
                   0,
                   {"Stray temporary in the current directory: quirax.$$$ (0 bytes)\n",
                    "Stray temporary in the current directory: Dat.$$$ (1 bytes)\n",
                    "The store is sound.\n"}});
  // An empty text alone loses nothing, so it counts as sound. The same state with articles in the
  // text is a fault, tested further down.
  cases.push_back({"an empty text without its index holds no article",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     d.Write("NEWS.TX2", "");
                   },
                   0, {"NEWS.DT2 missing, NEWS.TX2 of 0 bytes (empty)\n", "The store is sound.\n"}});
  cases.push_back({"partial record",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     // The three whole records stay readable in front of the 46 stray bytes. No
                     // repair line may appear here.
                     d.Write("NEWS.DT1", IndexBytes(kNews) + std::string(46, 'z'));
                   },
                   1, {"NEWS.DT1 ends in a partial record of 46 bytes\n"}});
  cases.push_back({"empty index",
                   [](const Drive& d) {
                     Stores(d, {}, kWait);
                     d.Write("NEWS.DT1", "");
                     d.Write("NEWS.TX1", "");
                   },
                   1, {"NEWS.DT1 is empty (an index file exists only while it holds a record)",
                       "remove \\FBB\\KORVUN\\NEWS.DT1 and \\FBB\\KORVUN\\NEWS.TX1\n"},
                   true, {}, kWait});
  // Here the text got ahead of an index that exists but names nothing. The repair removes both
  // files, so the newspaper ends empty while the waiting list must come through unchanged.
  cases.push_back({"new index created, its records not yet written",
                   [](const Drive& d) {
                     Stores(d, {}, kWait);
                     d.Write("NEWS.DT1", "");
                     d.Write("NEWS.TX1", TextBytes(kNews));
                   },
                   1, {"NEWS.DT1 holds 0 records but NEWS.TX1 3 separators\n",
                       "NEWS.DT1 holds no record (a run stopped between creating it and writing its "
                       "first records); remove \\FBB\\KORVUN\\NEWS.DT1 and \\FBB\\KORVUN\\NEWS.TX1\n"},
                   true, {}, kWait});
  cases.push_back({"separator line differs from its record",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     std::vector<Article> changed = kNews;
                     // Only the text gets the new title; the index keeps the old one. The report
                     // counts records from 1, so changed[1] is record 2, and the line it expects
                     // is built from the record's fields, not from the text.
                     changed[1].title = "Another title";
                     d.Write("NEWS.TX1", TextBytes(changed));
                   },
                   1,
                   {"NEWS.DT1 record 2: separator line differs: the record gives \"-[@] " +
                    kNews[1].author + " " + kNews[1].date + " " + kNews[1].title + "\""}});
  cases.push_back({"separator line not at a line start",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     std::vector<Article> changed = kNews;
                     // Without a CR LF at its end, the first body runs straight into the next
                     // separator, so the fault shows at record 2 although article 1 was changed.
                     changed[0].body = "no line end";
                     d.Write("NEWS.TX1", TextBytes(changed));
                   },
                   1, {"NEWS.DT1 record 2: separator line does not begin a line"}});
  cases.push_back({"byte 26 inside a text",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     std::vector<Article> changed = kNews;
                     // The literal is split because a hex escape takes every hex digit that
                     // follows, and b is one; unsplit it would read as \x1ab instead of byte 26
                     // and a letter.
                     changed[0].body = "a\x1a" "b\r\n";
                     d.Write("NEWS.TX1", TextBytes(changed));
                   },
                   1, {"NEWS.TX1 holds the end-of-file byte 26 at offset "}});
  cases.push_back({"index without its text",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     d.Remove("NEWS.TX1");
                   },
                   1,
                   {"NEWS.TX1 missing\n", "  UNPAIRED: NEWS.DT1 and NEWS.TX1 do not belong together\n",
                    "NEWS.DT1 exists without NEWS.TX1\n", "The store is NOT sound"}});
  // Each store is written whole, so the only fault is the overlap. The repeated article comes
  // second in both lists, which gives record 2 on both sides of the report line.
  cases.push_back({"duplicate keys across the stores",
                   [](const Drive& d) { Stores(d, kNews, {kWait[0], kNews[1]}); }, 1,
                   {"Duplicate keys (author, title, date) across the stores: 1\n",
                    "NEWS.DT2 record 2 repeats NEWS.DT1 record 2"}});
  cases.push_back({"no store directory", [](const Drive& d) { d.Remove("/FBB"); }, 2,
                   {"No store directory \\FBB\\KORVUN"}});

  // The states a stopped run leaves, each with its repair.
  cases.push_back({"text without its index: the last erase did not happen",
                   [](const Drive& d) {
                     Stores(d, {}, kWait);
                     d.Write("NEWS.TX1", TextBytes(kNews));
                   },
                   1, {"NEWS.TX1 exists without NEWS.DT1\n", "remove \\FBB\\KORVUN\\NEWS.TX1\n"},
                   true, {}, kWait});
  cases.push_back({"deletion stopped between its renames",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     // The new index is in place and names the first and third articles, while
                     // NEWS.TX1 still holds all three. The text that fits the index waits in
                     // temp.$$$, so moving it completes the deletion.
                     d.Write("NEWS.DT1", IndexBytes(Without(kNews, 1)));
                     d.Write("work/temp.$$$", TextBytes(Without(kNews, 1)));
                   },
                   1, {"  UNPAIRED: NEWS.DT1 and NEWS.TX1", "move temp.$$$ to \\FBB\\KORVUN\\NEWS.TX1\n"},
                   true, Without(kNews, 1), {}});
  cases.push_back({"waiting list rebuilt, stopped between its renames",
                   [](const Drive& d) {
                     Stores(d, kNews, robust::Articles(10, 3));
                     d.Write("NEWS.DT2", IndexBytes(robust::Articles(11, 2)));
                     // The waiting list's temporary has another name than the newspaper's
                     // temp.$$$, and the repair must name this file and send it to NEWS.TX2.
                     d.Write("work/temp$$$.txt", TextBytes(robust::Articles(11, 2)));
                   },
                   1, {"move temp$$$.txt to \\FBB\\KORVUN\\NEWS.TX2\n"}, true, kNews,
                   robust::Articles(11, 2)});
  // A killed intake leaves NEWS.NEW, which still holds the article.
  cases.push_back({"append stopped between the text and the index",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     // Cuts the index back to two records while the text keeps three articles. The
                     // repair shortens the text to match, and the third article then stands only
                     // in NEWS.NEW, for the next intake.
                     d.Write("NEWS.DT1", IndexBytes({kNews[0], kNews[1]}));
                     d.Write("NEWS.NEW", robust::IncomingFile({kNews[2]}));
                   },
                   1,
                   {"NEWS.DT1 holds 2 records but NEWS.TX1 3 separators\n",
                    "cut \\FBB\\KORVUN\\NEWS.TX1 to " +
                        std::to_string(TextBytes({kNews[0], kNews[1]}).size()) + " bytes\n"},
                   true, {kNews[0], kNews[1]}, {}});
  // Newspaper and waiting list are each whole, but kWait[0] stands in both. Cutting the newspaper
  // from 4 records back to 3 undoes the promotion, and the waiting list still holds both articles.
  cases.push_back({"promotion stopped before the waiting list was replaced",
                   [](const Drive& d) {
                     std::vector<Article> news = kNews;
                     news.push_back(kWait[0]);
                     Stores(d, news, kWait);
                   },
                   1,
                   {"the first 1 waiting article(s) stand at the end of the newspaper too",
                    "cut \\FBB\\KORVUN\\NEWS.DT1 to 3 records and \\FBB\\KORVUN\\NEWS.TX1 to " +
                        std::to_string(TextBytes(kNews).size()) + " bytes\n"},
                   true, kNews, kWait});
  // Killed in the middle of the promotion's append: the text of both
  // waiting articles, one whole record and part of the next.
  cases.push_back({"promotion killed in the middle of its append",
                   [](const Drive& d) {
                     std::vector<Article> news = kNews;
                     news.insert(news.end(), kWait.begin(), kWait.end());
                     Stores(d, news, kWait);
                     std::vector<Article> listed = kNews;
                     listed.push_back(kWait[0]);
                     // The text holds five articles, the index four whole records and 40 bytes of
                     // the fifth. Only whole records count, so the report speaks of 1 waiting
                     // article, yet the cut goes back to 3 because the waiting list still holds
                     // both.
                     d.Write("NEWS.DT1", IndexBytes(listed) + RecordBytes(kWait[1]).substr(0, 40));
                   },
                   1,
                   {"NEWS.DT1 ends in a partial record of 40 bytes",
                    "the first 1 waiting article(s) stand at the end of the newspaper too",
                    "cut \\FBB\\KORVUN\\NEWS.DT1 to 3 records and \\FBB\\KORVUN\\NEWS.TX1 to " +
                        std::to_string(TextBytes(kNews).size()) + " bytes\n"},
                   true, kNews, kWait});
  cases.push_back({"append killed in the middle of a record",
                   [](const Drive& d) {
                     Stores(d, kNews, {});
                     // The text has all three articles, the index two records and 7 bytes of the
                     // third. Both files must be cut, or the partial record would remain.
                     d.Write("NEWS.DT1", IndexBytes({kNews[0], kNews[1]}) +
                                             RecordBytes(kNews[2]).substr(0, 7));
                     d.Write("NEWS.NEW", robust::IncomingFile({kNews[2]}));
                   },
                   1,
                   {"NEWS.DT1 ends in a partial record of 7 bytes",
                    "cut \\FBB\\KORVUN\\NEWS.TX1 to " +
                        std::to_string(TextBytes({kNews[0], kNews[1]}).size()) +
                        " bytes and \\FBB\\KORVUN\\NEWS.DT1 to 2 records\n"},
                   true, {kNews[0], kNews[1]}, {}});
  return cases;
}

TEST(RobustChecker, NamesEachFaultAndItsRepair) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Drive drive;
    c.setup(drive);
    // Taken after the setup, so that any difference later comes from the checker's run.
    auto before = robust::StoreSnapshot(drive);
    RunResult r = robust::Spawn(Checker(), {}, drive);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line), std::string::npos) << "wanted: " << line << "\n" << r.out;
    // The checker reads only.
    EXPECT_TRUE(robust::StoreSnapshot(drive) == before);
    // The in-process checker says the same as the program.
    if (c.status != 2) {
      EXPECT_EQ(robust::CheckDrive(drive).report, r.out);
    }
    bool has_repair = r.out.find("repair:") != std::string::npos;
    EXPECT_EQ(has_repair, c.repairs) << r.out;
    if (!c.repairs) continue;
    // A failed ASSERT leaves the whole test, so the cases after this one do not run.
    ASSERT_TRUE(robust::RepairUnpaired(drive)) << r.out;
    // A missing file reads as no bytes, so an expected empty store is met whether its files are
    // gone or empty. Both stores are compared, which also catches a repair that disturbs the other
    // one.
    EXPECT_EQ(drive.Exists("NEWS.DT1") ? drive.Read("NEWS.DT1") : "", IndexBytes(c.news_after));
    EXPECT_EQ(drive.Exists("NEWS.TX1") ? drive.Read("NEWS.TX1") : "", TextBytes(c.news_after));
    EXPECT_EQ(drive.Exists("NEWS.DT2") ? drive.Read("NEWS.DT2") : "", IndexBytes(c.wait_after));
    EXPECT_EQ(drive.Exists("NEWS.TX2") ? drive.Read("NEWS.TX2") : "", TextBytes(c.wait_after));
  }
}

// The verdict line alone; a word it does not know gives the usage and 2.
TEST(RobustChecker, QuietVerdictAndUsage) {
  Drive drive;
  Stores(drive, kNews, {});
  RunResult quiet = robust::Spawn(Checker(), {"-q"}, drive);
  EXPECT_EQ(quiet.status, 0);
  // Compares the whole output, so any line besides the verdict fails.
  EXPECT_EQ(quiet.out, "The store is sound.\n");
  RunResult usage = robust::Spawn(Checker(), {"--what"}, drive);
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
