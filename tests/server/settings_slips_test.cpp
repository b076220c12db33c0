// Slips in NEWS.CFG are told: every line the server does not understand,
// every value its reading turns into something else, and a byte-order mark
// each give one line on standard error with the file's host path, the line
// and what it was read as. What the run writes and files stays exactly what
// the same reading gives without any telling: the same bytes as a run on a
// settings file that says plainly what the slip was read as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/articles.h"
#include "tests/support/harness.h"

namespace {

struct SlipCase {
  std::string name;
  std::string settings;  // NEWS.CFG, LF line ends (turned into CR LF)
  std::string plain;     // a file the server reads the same way, with no slip
  std::vector<std::string> told;  // after "quirax: PATH: "
};

void PrintTo(const SlipCase& c, std::ostream* os) { *os << c.name; }

const std::string kNoRoom = "read as NumOfNews 0 (the newspaper has no room, every article waits): ";
const std::string kNoLine =
    "no NumOfNews line: read as NumOfNews 0, the newspaper has no room and every article waits";

std::vector<SlipCase> Cases() {
  return {
      {"TrailingBlank", "NumOfNews=5 \nVerbose=ON\n", "NumOfNews=0\nVerbose=ON\n",
       {"line 1 \"NumOfNews=5 \": " + kNoRoom +
        "\"5 \" is not a number (no blanks or comments after it)"}},
      {"Comment", "NumOfNews=5 # five\n", "NumOfNews=0\n",
       {"line 1 \"NumOfNews=5 # five\": " + kNoRoom +
        "\"5 # FIVE\" is not a number (no blanks or comments after it)"}},
      {"LeadingBlank", " NumOfNews=5\nNumOfNews=2\n", "NumOfNews=2\n",
       {"line 1 \" NumOfNews=5\": not understood, read as nothing: a setting must begin its line "
        "(no blank before the key)"}},
      {"ByteOrderMark", "\xEF\xBB\xBFNumOfNews=5\nVerbose=ON\n", "NumOfNews=0\nVerbose=ON\n",
       {"line 1 \"\\xEF\\xBB\\xBFNumOfNews=5\": begins with a byte-order mark, read as part of "
        "the line, so the line sets nothing; save the file without one",
        kNoLine}},
      {"NotANumber", "NumOfNews=abc\n", "NumOfNews=0\n",
       {"line 1 \"NumOfNews=abc\": " + kNoRoom +
        "\"ABC\" is not a number (no blanks or comments after it)"}},
      {"UnknownKey", "Num=5\nNumOfNews=1\n", "NumOfNews=1\n",
       {"line 1 \"Num=5\": not understood, read as nothing: no known key (NumOfNews, Verbose, "
        "MaxAge, MaxSize, MaxWaiting) begins the line"}},
      {"EmptyFile", "", "NumOfNews=0\n", {kNoLine}},
      {"Wrapped", "NumOfNews=300\n", "NumOfNews=44\n",
       {"line 1 \"NumOfNews=300\": read as NumOfNews 44: 300 lies outside 0-255"}},
      {"Negative", "NumOfNews=-1\n", "NumOfNews=255\n",
       {"line 1 \"NumOfNews=-1\": read as NumOfNews 255: -1 lies outside 0-255"}},
      {"VerboseNeither", "NumOfNews=3\nVerbose = ON\nVerbose=YES\n", "NumOfNews=3\n",
       {"line 2 \"Verbose = ON\": read as no change (Verbose stays off): the value \" ON\" is "
        "neither ON nor OFF",
        "line 3 \"Verbose=YES\": read as no change (Verbose stays off): the value \"YES\" is "
        "neither ON nor OFF"}},
      {"KeyWithMore", "NumOfNewsPaper=2\n", "NumOfNews=2\n",
       {"line 1 \"NumOfNewsPaper=2\": the key is read as NumOfNews (only the line's first 9 "
        "letters name it)"}},
      {"NoEquals", "NumOfNews 3\n", "NumOfNews=0\n",
       {"line 1 \"NumOfNews 3\": has no \"=\", so its whole text is the value of NumOfNews: " +
        kNoRoom + "\"NUMOFNEWS 3\" is not a number (no blanks or comments after it)"}},
      {"OffLimit", "NumOfNews=3\nMaxAge=30 days\n", "NumOfNews=3\n",
       {"line 2 \"MaxAge=30 days\": read as MaxAge 0 (off): \"30 DAYS\" is not a number (no "
        "blanks or comments after it)"}},
      // Nothing to tell: comments, blank lines, the keys other programs of
      // the board read, plain values, a hexadecimal one, a blank after "=".
      {"Clean",
       "# the newspaper\n;size\n\n   \nNumOfNews= $03\nVerbose=on\nMaxAge=30\nMaxSize=64\n"
       "MaxWaiting=100\nReadMarks=OFF\n",
       "NumOfNews=3\nVerbose=ON\nMaxAge=30\nMaxSize=64\nMaxWaiting=100\n",
       {}},
  };
}

class SettingsSlips : public ::testing::TestWithParam<SlipCase> {
 protected:
  // The batch job on a store with one article in the newspaper, two waiting
  // and two incoming messages: the settings decide what moves where.
  RunResult Batch(const std::string& settings, Drive& drive) {
    drive.Write("NEWS.CFG", Crlf(settings));
    drive.Write("CallSign.NOT", "");
    WriteNewspaper(drive, {{"N0OLD", "261201", "Old", "261201", "old\r\n"}});
    WriteWaitingList(drive, {{"N0WA1", "261202", "Wait 1", "261202", "w1\r\n"},
                             {"N0WA2", "261202", "Wait 2", "261202", "w2\r\n"}});
    drive.Write("NEWS.NEW", IncomingMessage("N0NEW", "New 1", "261203", "n1\r\n", "1_N0BBS") +
                                IncomingMessage("N0NEX", "New 2", "261203", "n2\r\n", "2_N0BBS"));
    RunOptions options;
    options.input_is_null = true;
    return RunProgram(kQuirax, {}, drive, options);
  }
};

TEST_P(SettingsSlips, EachIsToldAndTheRunGoesOnAsBefore) {
  const SlipCase& c = GetParam();
  Drive slipped;
  RunResult r = Batch(c.settings, slipped);
  Drive plain;
  RunResult reference = Batch(c.plain, plain);
  ASSERT_EQ(reference.err, "") << "the plain file has a slip of its own";
  EXPECT_EQ(r.status, reference.status);
  EXPECT_EQ(r.out, reference.out) << Hex(r.out);
  std::vector<std::string> files = slipped.Snapshot();
  std::vector<std::string> reference_files = plain.Snapshot();
  // The settings files differ, by design of the test.
  std::erase_if(files, [](const std::string& f) { return f.rfind("NEWS.CFG=", 0) == 0; });
  std::erase_if(reference_files, [](const std::string& f) { return f.rfind("NEWS.CFG=", 0) == 0; });
  EXPECT_EQ(files, reference_files);
  std::string told;
  for (const std::string& line : c.told)
    told += "quirax: " + slipped.store() + "/NEWS.CFG: " + line + "\n";
  EXPECT_EQ(r.err, told);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsSlips, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Every command reads the settings, so every command tells; the reader,
// which has none, never does.
TEST(SettingsSlipsCommands, EveryServerCommandTellsAndTheReaderNever) {
  Drive drive;
  drive.Write("NEWS.CFG", "NumOfNews=5 \r\n");
  drive.Write("CallSign.NOT", "");
  WriteNewspaper(drive, {{"N0OLD", "261201", "Old", "261201", "old\r\n"}});
  RunOptions options;
  options.input_is_null = true;
  const std::string line = "quirax: " + drive.store() + "/NEWS.CFG: line 1 \"NumOfNews=5 \": " +
                           kNoRoom + "\"5 \" is not a number (no blanks or comments after it)\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"L"}, {"?"}}) {
    RunResult r = RunProgram(kQuirax, args, drive, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(0, line.size()), line) << args[0];
  }
  RunResult reader = RunProgram(kVestril, {"L"}, drive, options);
  EXPECT_EQ(reader.err, "");
}

}  // namespace
