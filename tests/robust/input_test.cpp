// Bad input as a table: damaged and unpaired store files, NUL and 0xFF
// bytes, megabyte lines, overlong titles, LF-only and CR-only message
// files, numbers at and past the limits, very long command lines. Each case
// ends with the system's own message or a fatal line, never hangs, and
// loses nothing that was there.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/support/fault_tools.h"

namespace {

using robust::Held;

// Expected tail of the output when a number picks no article. The cases that end this way still
// exit with status 0, because a bad number is not a fatal error here.
const std::string kNumberError = "\r\nNumber ERROR...\r\n";
// 30 + 15 + 33 bytes make a closing line of 78 characters, then a blank line. Seeing it at the end
// of the output shows that the program got through the whole article.
const std::string kShowEnd = std::string(30, '\xC4') + "(END TEXT NEWS)" +
                             std::string(33, '\xC4') + "\r\n\r\n";
const std::string kListEnd = std::string(10, '\xCD') + "\xBE\r\n\r\n";

// The length test must come first: for a shorter s the unsigned subtraction would wrap round to a
// huge offset and compare would throw. An empty end matches any string.
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Takes the number out of the fatal line, so "Runtime error 002 at ..." gives 2 and can be
// compared with exit status 2. Without such a line it returns -1, which no row expects as its
// status.
int FatalNumber(const std::string& out) {
  static const std::regex kLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  std::smatch m;
  return std::regex_search(out, m, kLine) ? std::stoi(m[1].str()) : -1;
}

const std::vector<Article> kThree = robust::Articles(1, 3);

// One row of the table, filled by position in braces. A new field therefore belongs at the end
// with a default, as check has, or the existing rows would shift or stop compiling.
struct Case {
  std::string name;
  std::function<void(const Drive&)> setup;
  // True runs kVestril, false runs kQuirax.
  bool reader;
  // Empty for a batch run. A first word of K or k also switches off the general test that no
  // article was lost, so such rows must rely on store or check.
  std::vector<std::string> args;
  std::string input;  // standard input
  // Any value but 0 also demands a fatal line that carries the same number.
  int status;         // the exit status it must end with
  std::string ends_with;  // the end of its output, or empty
  // What the store must be afterwards: "same" (not changed), "sound" (the
  // checker finds it sound), "unpaired" (broken before the run, and the
  // checker still says so), or "" (no more than nothing lost).
  std::string store;
  // Runs after the general store tests, so it may start the program again on the same drive
  // without upsetting the comparison with the state before the run.
  std::function<void(const Drive&, const RunResult&)> check = nullptr;
};

// Rows that need settings of their own, such as the NumOfNews ones, write NEWS.CFG themselves and
// do not use this helper.
void Newspaper(const Drive& d, const std::vector<Article>& articles) {
  d.Configure(9, true);
  WriteNewspaper(d, articles);
}

std::string Message(const std::string& author, const std::string& title, const std::string& body) {
  return IncomingMessage(author, title, "261221", body);
}

// The one article filed from NEWS.NEW, read back from the newspaper.
Held Filed(const Drive& d, size_t n = 0) {
  std::vector<Held> held = robust::Inventory(d);
  // With too few articles an empty Held comes back, so the caller's EXPECT_EQ reports a mismatch
  // instead of reading past the end of the vector.
  return n < held.size() ? held[n] : Held{};
}

// The setups and checks are called after this function has returned. Lambdas that need its locals
// must therefore capture them by value; a reference would dangle.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto three = [](const Drive& d) { Newspaper(d, kThree); };

  // Index files cut short or grown, and files without their partner.
  auto truncated = [](const Drive& d) {
    Newspaper(d, kThree);
    // A record takes 102 bytes, so 250 bytes hold records 1 and 2 whole (204 bytes) and 46 bytes
    // of record 3.
    d.Write("NEWS.DT1", IndexBytes(kThree).substr(0, 250));
  };
  cases.push_back({"truncated index, list", truncated, true, {"L"}, "", 100, "", "same"});
  // Record 1 itself is whole, yet the deletion must end with error 100 and leave the files as they
  // were, not half rewritten.
  cases.push_back({"truncated index, kill", truncated, true, {"K", "1"}, "", 100, "", "same"});
  // Record 2 fills bytes 102 to 203, inside the 250 that are left, so showing it works although
  // the list fails.
  cases.push_back({"truncated index, show", truncated, true, {"R", "2"}, "", 0, kShowEnd, "same"});
  cases.push_back({"truncated index, batch job", [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Write("NEWS.DT1", IndexBytes(kThree).substr(0, 250));
                     d.Write("NEWS.NEW", Message("N0NEWS", "New", "x\r\n"));
                   }, false, {}, "", 100, "", ""});
  auto grown = [](const Drive& d) {
    Newspaper(d, kThree);
    // The index has four records but the text was written for three, so record 4 has no text of
    // its own. Showing it must still end normally.
    d.Write("NEWS.DT1", IndexBytes(robust::Articles(1, 4)));
  };
  cases.push_back({"index with a record too many, show it", grown, true, {"R", "4"}, "", 0,
                   kShowEnd, "same"});
  cases.push_back({"index with a record too many, list", grown, true, {"L"}, "", 0, kListEnd,
                   "same"});
  // A missing index counts as an empty newspaper with status 0, unlike the index of zero bytes
  // further down, which is fatal error 100.
  cases.push_back({"text without its index, list", [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Remove("NEWS.DT1");
                   }, true, {"L"}, "", 0, "\r\nNewspaper is empty.\r\n", "same"});
  // A store already broken: filing creates the missing index and appends to
  // the text, as always. The store stays unpaired (and the checker says so),
  // but nothing is lost: the old texts are still there, byte for byte, and
  // the new article is listed and shown with its text.
  cases.push_back({"text without its index, batch job files into the newspaper",
                   [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Remove("NEWS.DT1");
                     d.Write("NEWS.NEW", Message("N0NEWS", "New", "x\r\n"));
                   }, false, {}, "", 0, "", "unpaired",
                   [](const Drive& d, const RunResult&) {
                     // The old text must be an exact prefix of the new file, which proves that
                     // filing appended to it and did not start it afresh.
                     std::string old_text = TextBytes(kThree);
                     EXPECT_EQ(d.Read("NEWS.TX1").substr(0, old_text.size()), old_text);
                     EXPECT_FALSE(d.Exists("NEWS.NEW"));
                     RunOptions options;
                     options.input_is_null = true;
                     // The index was created anew, so the new article is number 1 even though its
                     // text lies behind the three old ones.
                     RunResult shown = RunProgram(kVestril, {"R", "1"}, d, options);
                     EXPECT_EQ(shown.status, 0);
                     EXPECT_TRUE(EndsWith(shown.out, "x\r\n\r\n" + kShowEnd)) << Hex(shown.out);
                   }});
  cases.push_back({"index without its text, show", [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Remove("NEWS.TX1");
                   }, true, {"R", "1"}, "", 2, "", "same"});
  cases.push_back({"index without its text, kill", [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Remove("NEWS.TX1");
                   }, true, {"K", "1"}, "", 2, "", "same"});
  // The waiting store gets an index of two articles and no text. The job must stop with error 2
  // before it changes the newspaper, which is itself in order.
  cases.push_back({"waiting index without its text, batch job", [](const Drive& d) {
                     Newspaper(d, robust::Articles(1, 1));
                     d.Write("NEWS.DT2", IndexBytes(robust::Articles(5, 2)));
                   }, false, {}, "", 2, "", "same"});
  cases.push_back({"index of zero bytes, list", [](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Write("NEWS.DT1", "");
                   }, true, {"L"}, "", 100, "", "same"});
  cases.push_back({"record with lengths beyond their room", [](const Drive& d) {
                     Newspaper(d, kThree);
                     std::string index = IndexBytes(kThree);
                     // The two length bytes now claim 255 characters, more than the whole 102-byte
                     // record. Showing the article must not run away on them.
                     index[0] = char(0xFF);
                     index[14] = char(0xFF);
                     d.Write("NEWS.DT1", index);
                   }, true, {"R", "1"}, "", 0, kShowEnd, "same"});

  // Odd bytes.
  std::string odd_title = std::string("T\0i\xFFtle", 7);
  // The explicit length is needed because the constructor would otherwise stop at the first NUL.
  // It counts a, NUL, b, 0xFF, CR, LF, 0xFF, 0xFF, NUL, CR, LF: 11 bytes. Change it along with the
  // text.
  std::string odd_body = std::string("a\0b\xFF\r\n\xFF\xFF\0\r\n", 11);
  cases.push_back({"NUL and 0xFF in title and body", [=](const Drive& d) {
                     d.Configure(9, true);
                     d.Write("NEWS.NEW", Message("N0ODD", odd_title, odd_body));
                   }, false, {}, "", 0, "", "sound",
                   [=](const Drive& d, const RunResult&) {
                     Held h = Filed(d);
                     // Compared as hex so that a failure prints the NUL and 0xFF bytes readably.
                     EXPECT_EQ(Hex(h.title), Hex(odd_title));
                     EXPECT_EQ(Hex(h.body), Hex(odd_body));
                   }});
  cases.push_back({"NUL and 0xFF in the store, shown", [](const Drive& d) {
                     Article a{std::string("N\0\xFF", 3), "261221", std::string("\xFF\0", 2),
                               "261221", std::string("\0\xFF\r\n", 4)};
                     // Written straight into the store, so the display is tested on these bytes
                     // without the intake having handled them first.
                     Newspaper(d, {a});
                   }, true, {"R", "1"}, "", 0, kShowEnd, "same"});

  // Long lines and long titles.
  std::string megabyte(1 << 20, 'm');
  cases.push_back({"1 MB title line", [=](const Drive& d) {
                     d.Configure(9, true);
                     d.Write("NEWS.NEW", Message("N0LONG", megabyte, "short\r\n"));
                   }, false, {}, "", 0, "", "sound",
                   [](const Drive& d, const RunResult&) {
                     // The title is cut to 80 characters, and the body test below shows that the
                     // rest of the long line did not spill into the body.
                     EXPECT_EQ(Filed(d).title, std::string(80, 'm'));
                     EXPECT_EQ(Filed(d).body, "short\r\n");
                   }});
  cases.push_back({"1 MB body line", [=](const Drive& d) {
                     d.Configure(9, true);
                     // The second message shows that reading goes on at the right place after the
                     // long line.
                     d.Write("NEWS.NEW", Message("N0LONG", "Long", megabyte + "\r\n") +
                                             Message("N0NEXT", "Next", "next\r\n"));
                   }, false, {}, "", 0, "", "sound",
                   [=](const Drive& d, const RunResult&) {
                     EXPECT_EQ(Filed(d, 0).body, megabyte + "\r\n");
                     EXPECT_EQ(Filed(d, 1).body, "next\r\n");
                   }});
  cases.push_back({"1 MB header line and 1 MB settings and deny lines", [=](const Drive& d) {
                     // The real setting stands between two megabyte lines, and the last of them
                     // has no line end.
                     d.Write("NEWS.CFG", megabyte + "\r\nNumOfNews=9\r\n" + megabyte);
                     d.Write("CallSign.NOT", megabyte + "\r\nN0BAD\r\n");
                     // Puts a megabyte after the $ and cuts the ordinary first line off the built
                     // message by its length, 27 bytes here. If IncomingMessage writes that line
                     // differently, this string must follow, or the cut lands in the wrong place.
                     d.Write("NEWS.NEW", "SB NEWS < N0LONG $" + megabyte + "\r\n" +
                                             Message("N0LONG", "Title", "body\r\n").substr(
                                                 std::string("SB NEWS < N0LONG $1_N0BBS\r\n").size()));
                   }, false, {}, "", 0, "", "sound",
                   [](const Drive& d, const RunResult&) {
                     EXPECT_EQ(Filed(d).author, "N0LONG");
                     EXPECT_EQ(Filed(d).body, "body\r\n");
                   }});
  cases.push_back({"title of 1000 characters", [](const Drive& d) {
                     d.Configure(9, true);
                     d.Write("NEWS.NEW", Message("N0LONG", std::string(1000, 't'), "b\r\n"));
                   }, false, {}, "", 0, "", "sound",
                   [](const Drive& d, const RunResult& r) {
                     EXPECT_EQ(Filed(d).title, std::string(80, 't'));
                     // The message on the screen must name the title as stored, cut to 80
                     // characters.
                     EXPECT_NE(r.out.find("News \"" + std::string(80, 't') + "\" by"),
                               std::string::npos);
                   }});
  cases.push_back({"show an article of 1 MB in one line", [=](const Drive& d) {
                     Newspaper(d, {{"N0LONG", "261221", "Long", "261221", megabyte + "\r\n"}});
                   }, true, {"R", "1"}, "", 0, kShowEnd, "same"});

  // Line ends of other systems.
  auto lf_only = [](const std::string& crlf) {
    std::string out;
    for (char c : crlf)
      if (c != '\r') out += c;
    return out;
  };
  std::string two = Message("N0ONE", "One", "one\r\n") + Message("N0TWO", "Two", "two\r\n");
  // Refused whole, and erased, as the system does with any NEWS.NEW whose
  // first message is not well formed; the store stays as it was.
  cases.push_back({"NEWS.NEW with LF-only lines", [=](const Drive& d) {
                     Newspaper(d, kThree);
                     d.Write("NEWS.NEW", lf_only(two));
                   }, false, {}, "", 0, "ERROR... the message is wrong.\r\n", "",
                   [](const Drive& d, const RunResult&) {
                     EXPECT_EQ(d.Read("NEWS.DT1"), IndexBytes(kThree));
                     EXPECT_EQ(d.Read("NEWS.TX1"), TextBytes(kThree));
                   }});
  cases.push_back({"NEWS.NEW with CR-only lines", [=](const Drive& d) {
                     Newspaper(d, kThree);
                     std::string cr;
                     for (char c : two)
                       if (c != '\n') cr += c;
                     d.Write("NEWS.NEW", cr);
                   }, false, {}, "", 0, "", "sound"});
  cases.push_back({"store text with LF-only lines, shown", [=](const Drive& d) {
                     Newspaper(d, kThree);
                     // Dropping the CRs makes the text shorter than the one its index was written
                     // for. Article 2 must still be shown to the closing line.
                     d.Write("NEWS.TX1", lf_only(TextBytes(kThree)));
                   }, true, {"R", "2"}, "", 0, kShowEnd, "same"});
  cases.push_back({"NEWS.NEW that ends inside a message", [=](const Drive& d) {
                     Newspaper(d, kThree);
                     // The last 20 bytes belong to the second message, so the first one is still
                     // complete.
                     d.Write("NEWS.NEW", two.substr(0, two.size() - 20));
                   }, false, {}, "", 0, "", "sound"});

  // Numbers.
  struct Number {
    const char* text;
    // 65537 is 65536 + 1, $10001 is the same in hexadecimal, and -65535 is -65536 + 1, so all
    // three leave 1. $FFFFFFFF leaves -1 and 2147483648 leaves 0, which name no article.
    bool shows;  // names article 1 (its low 16 bits) rather than none
  } numbers[] = {{"65537", true},        {"-32768", false},       {"$FFFFFFFF", false},
                 {"99999999999", false}, {"$10001", true},        {"-65535", true},
                 {"2147483648", false},  {"-2147483648", false},  {"0", false},
                 {"$", false},           {"+1", true},            {"1 ", true}};
  for (const Number& n : numbers) {
    cases.push_back({std::string("read number ") + n.text, three, true, {"R", n.text}, "", 0,
                     n.shows ? kShowEnd : kNumberError, "same"});
  }
  // 65538 - 65536 = 2, so article 2 goes and the former third article moves up to second place.
  cases.push_back({"kill number 65538 deletes article 2", three, true, {"K", "65538"}, "", 0,
                   "", "sound", [](const Drive& d, const RunResult&) {
                     std::vector<Held> held = robust::Inventory(d);
                     ASSERT_EQ(held.size(), 2u);
                     EXPECT_EQ(held[1].title, kThree[2].title);
                   }});
  // Typed at the prompt, this number is fatal error 106; given as an argument above, the same
  // digits bring just the number message and status 0.
  cases.push_back({"prompt 99999999999", three, true, {"R"}, "99999999999\n", 106, "", "same"});
  cases.push_back({"prompt 65537", three, true, {"R"}, "65537\n", 0, kShowEnd, "same"});
  cases.push_back({"prompt -32768", three, false, {"K"}, "-32768\n", 0, kNumberError, "same"});
  cases.push_back({"prompt $FFFFFFFF", three, true, {"K"}, "$FFFFFFFF\n", 0, kNumberError,
                   "same"});
  cases.push_back({"prompt of a 1 MB token", three, true, {"R"}, megabyte + "\n", 106, "",
                   "same"});
  cases.push_back({"prompt of NUL bytes", three, true, {"R"}, std::string("\0\0\0\n", 4), 0,
                   kNumberError, "same"});
  // The low 16 bits of 65537 are 1, so the first message fills the newspaper and the second has to
  // wait in DT2.
  cases.push_back({"NumOfNews=65537 keeps 1", [](const Drive& d) {
                     d.Write("NEWS.CFG", "NumOfNews=65537\r\nVerbose=ON\r\n");
                     d.Write("CallSign.NOT", "");
                     d.Write("NEWS.NEW", Message("N0ONE", "One", "1\r\n") +
                                             Message("N0TWO", "Two", "2\r\n"));
                   }, false, {}, "", 0, "", "sound", [](const Drive& d, const RunResult&) {
                     std::vector<Held> held = robust::Inventory(d);
                     ASSERT_EQ(held.size(), 2u);
                     EXPECT_EQ(held[0].where, "DT1");
                     EXPECT_EQ(held[1].where, "DT2");
                   }});
  cases.push_back({"NumOfNews=99999999999 is 0", [](const Drive& d) {
                     d.Write("NEWS.CFG", "NumOfNews=99999999999\r\n");
                     d.Write("CallSign.NOT", "");
                     Article a = robust::MakeArticle(1);
                     // Called directly because Newspaper would also configure the drive, and this
                     // case needs its own NumOfNews.
                     WriteNewspaper(d, {a});
                     d.Write("NEWS.NEW", Message("N0ONE", "One", "1\r\n"));
                   }, false, {}, "", 0, "", "sound", [](const Drive& d, const RunResult&) {
                     std::vector<Held> held = robust::Inventory(d);
                     ASSERT_EQ(held.size(), 2u);
                     // With a limit of 0 the new article waits, while the one already in the
                     // newspaper stays there.
                     EXPECT_EQ(held[1].where, "DT2");
                   }});

  // Very long command lines.
  cases.push_back({"read with a 100000-digit number", three, true, {"R", std::string(100000, '9')},
                   "", 0, kNumberError, "same"});
  // The word is not taken for L although it begins with that letter; the output ends with the help
  // text.
  cases.push_back({"a 100000-byte command word", three, true, {std::string(100000, 'L')}, "", 0,
                   "VESTRA K N\xA7 = kill message number.\r\n", "same"});
  std::vector<std::string> many = {"L"};
  for (int i = 0; i < 5000; ++i) many.push_back("word" + std::to_string(i));
  cases.push_back({"list with 5000 more words", three, true, many, "", 0, kListEnd, "same"});
  std::vector<std::string> kill_many = {"K", "1"};
  for (int i = 0; i < 5000; ++i) kill_many.push_back("x");
  // Unlike L, which ignores further words, K with these extra words deletes nothing. The general
  // loss test skips K, so "same" is what guards the store here.
  cases.push_back({"kill with 5000 more words", three, false, kill_many, "", 0, kNumberError,
                   "same"});
  return cases;
}

using robust::FailuresSoFar;

// All rows run in one test. An ASSERT inside a row's check leaves just that lambda, so the
// remaining rows still run.
TEST(RobustBadInput, EachEndsClearlyAndLosesNothing) {
  int tried = 0;
  for (const Case& c : Cases()) {
    const int failures_before = FailuresSoFar();
    Drive drive;
    c.setup(drive);
    // Taken after the setup, so damage done on purpose counts as the starting state.
    auto before = robust::StoreSnapshot(drive);
    std::vector<Held> held_before = robust::Inventory(drive);
    RunOptions options;
    options.input = c.input;
    options.input_is_null = c.input.empty();
    // This limit is what turns a hang into a failure.
    options.timeout_seconds = 30;
    RunResult r = RunProgram(c.reader ? kVestril : kQuirax, c.args, drive, options);
    ++tried;
    SCOPED_TRACE(c.name);
    // Prints at most the last 600 bytes, since some outputs run to a megabyte. The size test keeps
    // the unsigned subtraction from wrapping on short output.
    EXPECT_EQ(r.status, c.status) << Hex(r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0));
    if (c.status != 0) {
      EXPECT_EQ(FatalNumber(r.out), c.status) << "no fatal line";
    }
    if (!c.ends_with.empty()) {
      EXPECT_TRUE(EndsWith(r.out, c.ends_with))
          << Hex(r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0));
    }
    if (c.store == "same") {
      EXPECT_TRUE(robust::StoreSnapshot(drive) == before)
          << robust::Difference(robust::StoreSnapshot(drive), before);
    } else if (c.store == "sound") {
      StoreCheckResult check = robust::CheckDrive(drive);
      EXPECT_TRUE(check.sound()) << check.report;
    } else if (c.store == "unpaired") {
      // Broken before the run, and reported plainly after it.
      StoreCheckResult check = robust::CheckDrive(drive);
      EXPECT_FALSE(check.sound()) << check.report;
      // Being unsound is not enough: the checker must give the missing partner as a reason.
      EXPECT_TRUE(check.unpaired) << check.report;
    }
    // Whatever was stored before is stored still, with its body, unless
    // the case's command deleted it.
    if (c.args.empty() || (c.args[0] != "K" && c.args[0] != "k")) {
      std::vector<Held> held_after = robust::Inventory(drive);
      for (const Held& old : held_before) {
        bool kept = false;
        // Key and body must match in the same article, at whatever position it now stands.
        for (const Held& now : held_after) kept |= now.key() == old.key() && now.body == old.body;
        // Loss is judged here just when both newspaper files exist. Rows that end with one of them
        // missing are held to "same" instead.
        if (drive.Exists("NEWS.DT1") && drive.Exists("NEWS.TX1")) {
          EXPECT_TRUE(kept) << old.key() << " lost";
        }
      }
    }
    if (c.check) c.check(drive, r);
    // The outcome text comes from what the row expects; the status printed beside it is the real
    // one.
    std::string outcome = c.status != 0 ? "fatal " + std::to_string(c.status)
                          : c.ends_with.empty() ? "ends normally"
                                                : "ends with its message";
    // A rise in the failure count since the row began marks this row, and not an earlier one, as
    // FAILED.
    robust::Figure("input|" + c.name + "|" + std::to_string(r.status) + "|" + outcome + "|" +
                   (c.store.empty() ? "nothing lost" : c.store) + "|" +
                   (FailuresSoFar() > failures_before ? "FAILED" : "passed"));
  }
  robust::Figure("inputs|" + std::to_string(tried));
}

}  // namespace
