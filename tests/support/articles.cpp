/*
 * Turns Article values into the bytes of a store's index and text files, and into incoming
 * messages. Index records are built from Field's fixed widths, so record n, counted from 0, starts
 * at 102 * n. The newspaper and the waiting list share the same two forms and differ in their file
 * names. StoredBodyOf instead predicts a stored body by running MarkWalk over the incoming one.
 */
#include "tests/support/articles.h"

#include "store/mark_rule.h"
#include "tests/support/harness.h"

namespace {
// Appends a length byte, the value cut to room, and zeros up to room, which is room + 1 bytes in
// all: "abc" in room 6 gives 3, a, b, c, 0, 0, 0.
void Field(std::string& out, const std::string& value, size_t room) {
  std::string cut = value.substr(0, room);
  out += char(cut.size());
  out += cut;
  out.append(room - cut.size(), '\0');
}
}  // namespace

std::string RecordBytes(const Article& a) {
  std::string out;
  Field(out, a.author, 6);
  Field(out, a.date, 6);
  Field(out, a.title, 80);
  Field(out, a.stamp, 6);
  return out;
}

std::string SeparatorOf(const Article& a) {
  return "-[@] " + a.author.substr(0, 6) + " " + a.date.substr(0, 6) + " " + a.title.substr(0, 80);
}

std::string IndexBytes(const std::vector<Article>& articles) {
  std::string out;
  for (const Article& a : articles) out += RecordBytes(a);
  return out;
}

std::string TextBytes(const std::vector<Article>& articles) {
  std::string out;
  for (const Article& a : articles) out += SeparatorOf(a) + "\r\n" + a.body;
  return out;
}

std::string IncomingMessage(const std::string& author, const std::string& title,
                            const std::string& date, const std::string& body,
                            const std::string& bid) {
  std::string m;
  m += "SB NEWS < " + author + " $" + bid + "\r\n";
  m += title + "\r\n";
  m += "R:" + date + "/2332Z @:N0BBS.#TST.USA.NOAM #:116 [Testville] $:" + bid + "\r\n";
  m += "\r\n";
  m += "From: " + author + "@N0BBS.#TST.USA.NOAM\r\n";
  m += "To  : NEWS@ALL\r\n";
  m += "\r\n";
  m += body;
  m += "/EX\r\n";
  return m;
}

void WriteNewspaper(const Drive& drive, const std::vector<Article>& articles) {
  drive.Write("NEWS.DT1", IndexBytes(articles));
  drive.Write("NEWS.TX1", TextBytes(articles));
}

void WriteWaitingList(const Drive& drive, const std::vector<Article>& articles) {
  drive.Write("NEWS.DT2", IndexBytes(articles));
  drive.Write("NEWS.TX2", TextBytes(articles));
}

std::string StoredBodyOf(const std::string& body) {
  std::string out;
  std::string held;  // the bytes of a mark not yet decided
  MarkWalk walk;
  for (char c : body) {
    held += c;
    switch (walk.Take(static_cast<unsigned char>(c))) {
      case MarkByte::kHeld: continue;
      case MarkByte::kWhole: out += "-" + held; break;
      default: out += held; break;  // text, or a broken mark with its breaking byte
    }
    held.clear();
  }
  // A mark still unfinished when the body ends goes out as plain text.
  out += held;
  const size_t n = body.size();
  // An empty body stays empty and a final lone CR counts as a line end, but "abc\n" still gets CR
  // LF.
  if (n > 0 && body[n - 1] != '\r' && !(n >= 2 && body[n - 1] == '\n' && body[n - 2] == '\r'))
    out += "\r\n";
  return out;
}
