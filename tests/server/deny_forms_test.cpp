// The deny list read in place, against a plain reading of the same rule:
// the list cut into lines (a CR, a lone LF, or a CR LF ends one; a 26 ends
// the list; a last line without its line end counts; an empty file is one
// empty line), each line's form its first six bytes upper-cased without
// trailing blanks. Random lists of call signs, blanks, lower case, high
// bytes, long lines and every kind of line end, some longer than a read
// block, for a batch of one author, of a few and of many.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "server/deny_list.h"
#include "tests/runtime/layer_fixture.h"

namespace {

using layer_test::LayerTest;

// A form by the rule, as text: the first six bytes, ASCII letters
// upper-cased, trailing blanks dropped.
std::string PlainForm(const std::string& text) {
  std::string form = text.substr(0, 6);
  for (char& c : form)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  while (!form.empty() && form.back() == ' ') form.pop_back();
  return form;
}

// The forms of a list, read by the rule line by line.
std::set<std::string> PlainForms(const std::string& list) {
  std::set<std::string> forms;
  std::string line;
  size_t i = 0;
  bool ended_line = false;  // the last thing read was a line end
  for (; i < list.size() && list[i] != 26; ++i) {
    const char c = list[i];
    if (c != '\r' && c != '\n') {
      line += c;
      ended_line = false;
      continue;
    }
    forms.insert(PlainForm(line));
    line.clear();
    ended_line = true;
    if (c == '\r' && i + 1 < list.size() && list[i + 1] == '\n') ++i;
  }
  if (!line.empty() || !ended_line) forms.insert(PlainForm(line));
  return forms;
}

std::string RandomLine(std::mt19937& random) {
  static const char* const kCalls[] = {"N9BAD", "DL0AAA", "g0abc", "VK2XYZ-15", "ABCDEF",
                                       "ABCDEG", "K1A",   "",      "   ",       "ab cd "};
  std::string line;
  switch (random() % 6) {
    case 0:  // random bytes of any value but the line ends and 26
      for (unsigned n = random() % 24; n > 0; --n) {
        char c = char(random() % 256);
        if (c == '\r' || c == '\n' || c == 26) c = 'x';
        line += c;
      }
      break;
    case 1:  // a long line
      line.assign(20 + random() % 300, char('a' + random() % 26));
      break;
    default:
      line = kCalls[random() % (sizeof kCalls / sizeof *kCalls)];
      if (random() % 4 == 0) line += std::string(random() % 3, ' ');
  }
  static const char* const kEnds[] = {"\r\n", "\r\n", "\n", "\r", "\n\r"};
  return line + kEnds[random() % 5];
}

class DenyFormsInPlace : public LayerTest {};

TEST_F(DenyFormsInPlace, RefuseExactlyWhatThePlainReadingRefuses) {
  std::mt19937 random(20270104);
  const std::vector<std::string> authors = {"N9BAD ", "DL0AAA", "G0ABC ", "VK2XYZ", "ABCDEF",
                                            "ABCDEG", "K1A   ", "AB CD ", "ZZ9ZZZ", "      "};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string list;
    const size_t lines = round % 10 == 0 ? 12000 : random() % 40;
    for (size_t i = 0; i < lines; ++i) list += RandomLine(random);
    if (random() % 8 == 0) list += std::string(random() % 3, 'Q');  // no line end
    if (random() % 10 == 0) list.insert(random() % (list.size() + 1), 1, char(26));
    drive_.Write("CallSign.NOT", list);
    const std::set<std::string> forms = PlainForms(list);
    // One author, a few, and more than a few (the table's two ways).
    for (size_t held : {size_t(1), size_t(4), authors.size()}) {
      DenyForms deny;
      deny.Clear();
      const size_t first = size_t(random()) % authors.size();
      std::vector<std::string> run;
      for (size_t k = 0; k < held; ++k) run.push_back(authors[(first + k) % authors.size()]);
      for (const std::string& author : run) deny.Add(author);
      bool any = false;
      for (const std::string& author : run) any |= forms.count(PlainForm(author)) != 0;
      OpenRead(file_, "\\FBB\\KORVUN\\CallSign.NOT", LineEnds::kCROrLF);
      EXPECT_EQ(deny.ReadDenyList(file_), any);
      for (const std::string& author : run)
        EXPECT_EQ(deny.Refused(author), forms.count(PlainForm(author)) != 0)
            << author << " in " << list.size() << " bytes";
    }
  }
}

}  // namespace
