// Building store files byte by byte for tests.
#pragma once

#include <string>
#include <vector>

struct Article {
  std::string author;  // at most 6
  std::string date;    // at most 6
  std::string title;   // at most 80
  std::string stamp;   // at most 6
  std::string body;    // bytes after the separator line's CR LF
};

// One 102-byte index record, zero filler.
std::string RecordBytes(const Article& article);
// "-[@] " + author + " " + date + " " + title.
std::string SeparatorOf(const Article& article);
// The index file and the text file of a store holding the articles.
std::string IndexBytes(const std::vector<Article>& articles);
std::string TextBytes(const std::vector<Article>& articles);

// What the intake stores for an incoming body, as the reference walk of the
// separator mark sees it: one dash more in front of each whole mark, and a
// line end at the end of a body that lacks one.
std::string StoredBodyOf(const std::string& body);

class Drive;
// The newspaper's or the waiting list's two files, holding the articles.
void WriteNewspaper(const Drive& drive, const std::vector<Article>& articles);
void WriteWaitingList(const Drive& drive, const std::vector<Article>& articles);

// A message in the board's file-forward layout, as it lands in NEWS.NEW:
// S-line, title, R: line with the date, empty line, From:, To  :, empty
// line, body (CR LF lines), /EX.
std::string IncomingMessage(const std::string& author, const std::string& title,
                            const std::string& date, const std::string& body,
                            const std::string& bid = "1_N0BBS");
