// The benchmark's data: store files, incoming messages and deny lists, the
// same bytes on every run.
//
//   news_bench_gen store INDEX TEXT --articles N --bytes B [--first K] [--title WORD]
//     An index file of N 102-byte records and a text file of N articles
//     (separator line, CR LF, body of CR LF lines) of about B bytes in all.
//   news_bench_gen incoming FILE --messages N [--size BYTES] [--first K]
//     N messages in the board's file-forward layout, each about BYTES long
//     (2048 by default).
//   news_bench_gen denylist FILE --bytes B
//     A CallSign.NOT of about B bytes whose call signs refuse none of the
//     generated authors.
//
// Articles are numbered from K (0 by default); author, date and title are
// derived from the number, so that two numbers never give the same
// duplicate key and a store and an incoming file built from different
// ranges or title words never collide.
//
// Bodies are board text: words with dashes and code page 437 letters, empty
// lines, R: routing lines and "de W1AW @ W1AW.#NE.MA.USA.NOAM" addresses
// (so an '@' every few lines), lines of dashes, quoted lines, and the
// separator mark broken in every way ("-[@", "-[@]x", "--[@] "). A body
// holds a mark only as the intake stores one: with a dash inserted in front
// of every place where the separator scan would take it for a mark, so that
// the store's records and separators stay paired. Every line ends in CR LF;
// no line begins with "/EX" (which would end an incoming body) and no byte
// is 26.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "news_bench_gen: %s\n", what.c_str());
  std::exit(2);
}

class Output {
 public:
  explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) Fail("cannot create " + path);
    buffer_.reserve(kBlock);
  }
  ~Output() {
    Flush();
    if (std::fclose(file_) != 0) Fail("cannot write " + path_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(const std::string& bytes) {
    buffer_ += bytes;
    written_ += bytes.size();
    if (buffer_.size() >= kBlock) Flush();
  }
  uint64_t written() const { return written_; }

 private:
  static constexpr size_t kBlock = 1 << 20;
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      Fail("cannot write " + path_);
    buffer_.clear();
  }
  std::string path_;
  FILE* file_;
  std::string buffer_;
  uint64_t written_ = 0;
};

// A small fixed generator: the data must not depend on the library.
struct Random {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

const char* const kWords[] = {
    "the",     "band",    "was",      "open",     "to",       "all",     "on",        "and",
    "for",     "with",    "antenna",  "QSO",      "DX",       "contest", "meeting",   "club",
    "repeater", "packet", "node",     "digipeater", "frequency", "kHz",  "MHz",       "report",
    "weather", "73",      "de",       "tnx",      "new",      "field",   "day",       "QRV",
    "beacon",  "solar",   "flux",     "index",    "sunday",   "evening", "net",       "check-in",
    "e-mail",  "Gr\x81\xE1" "e",      "M\x81nchen", "K\x94ln", "S\x84nger", "-",     "QSL",
    "card",    "via",     "bureau",   "station",  "mast",     "coax",    "SWR",       "dipole",
    "yagi",    "rig",     "power",    "watts",    "mode",     "RTTY",    "PSK31",     "CW",
    "SSB",     "FM",      "AX.25",    "BBS",      "forward",  "mail",    "bulletin",  "users",
    "sysop",   "link",    "port",     "speed",    "1200",     "9600",    "baud",      "TNC",
    "KISS",    "test",    "tonight",  "propagation", "sporadic-E", "aurora", "again",  "thanks",
};
constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// Call signs: one-letter prefixes give five characters (the author then
// carries the blank that the intake keeps), two-letter prefixes six.
std::string CallOf(uint64_t k) {
  static const char* const kPrefixes[] = {"DL", "DK", "F", "G", "ON", "PA", "N",
                                          "OE", "HB", "K", "SM", "EA", "I", "OH"};
  const char* prefix = kPrefixes[k % 14];
  std::string call = prefix;
  call += char('0' + (k / 14) % 10);
  uint64_t s = k / 140;
  for (int i = 0; i < 3; ++i) {
    call += char('A' + s % 26);
    s /= 26;
  }
  return call;
}

std::string AuthorOf(uint64_t k) {
  std::string call = CallOf(k);
  return call.size() < 6 ? call + " " : call;
}


// Board routes and places, as they stand in R: lines and addresses.
const char* const kRoutes[] = {
    "F6FBB.FRA.EU",        "W1AW.#NE.MA.USA.NOAM",   "DB0ABC.#BAY.DEU.EU", "GB7CIP.#32.GBR.EU",
    "ON0AR.#LG.BEL.EU",    "PI8HGL.#ZH.NLD.EU",      "OE1XAB.#W.AUT.EU",   "HB9W.#ZH.CHE.EU",
    "VK2AAB.#SYD.NSW.AUS.OC", "K4UJ.#CFL.FL.USA.NOAM", "N0BBS.#TST.USA.NOAM", "DK0MAV.#BAY.DEU.EU",
    "I0ABC.#LAZ.ITA.EU",   "EA4RCH.#M.ESP.EU",       "SM0ABC.#STH.SWE.EU", "OH2BBS.#ESP.FIN.EU",
};
const char* const kPlaces[] = {"Paris",  "Newington", "Muenchen", "Brussels", "Leiden",
                               "Wien",   "Zuerich",   "Sydney",   "Orlando",  "Testville",
                               "Roma",   "Madrid",    "Stockholm", "Espoo"};
// The separator mark broken after each of its characters, doubled, nested,
// and whole (the last ones get their dash inserted, as the intake does).
const char* const kMarkPieces[] = {"-[@",   "-[@]x",  "--[@] ", "-[",  "-[@]", "[@] ",
                                   "-[@]-[@] ", "-[-[@] ", "-[@ ]", "-[@]]", "-@] ", "-[@] ",
                                   "---[@] ", "-[@]\t"};

template <size_t N>
const char* Pick(Random& random, const char* const (&choices)[N]) {
  return choices[random.Below(uint32_t(N))];
}

std::string Words(Random& random, uint32_t width) {
  std::string line;
  while (line.size() < width) {
    if (!line.empty()) line += ' ';
    line += Pick(random, kWords);
  }
  return line;
}

std::string RoutingLine(Random& random) {
  char line[128];
  unsigned day = 1 + random.Below(28), month = 1 + random.Below(12);
  unsigned hour = random.Below(24), minute = random.Below(60), number = random.Below(99999);
  std::string route = Pick(random, kRoutes);
  std::string bbs = route.substr(0, route.find('.'));
  if (random.Below(3) == 0)
    std::snprintf(line, sizeof line, "R:25%02u%02u/%02u%02uZ @:%s", month, day, hour, minute,
                  route.c_str());
  else
    std::snprintf(line, sizeof line, "R:25%02u%02u/%02u%02uZ @:%s #:%u [%s] $:%u_%s", month,
                  day, hour, minute, route.c_str(), number, Pick(random, kPlaces), number,
                  bbs.c_str());
  return line;
}

std::string AddressLine(Random& random) {
  std::string call = CallOf(random.Below(1 << 20));
  std::string route = Pick(random, kRoutes);
  switch (random.Below(6)) {
    case 0: return "de " + call + " @ " + route;
    case 1: return "73 de " + call + " @ " + route + " " + Words(random, 10);
    case 2: return Words(random, 20) + " " + call + "@" + route;
    case 3: return "SP " + call + " @ " + route.substr(0, route.find('.'));
    case 4: return "mail to " + call + " @ " + route + " or via the " + Pick(random, kWords);
    default: {
      std::string lower = call;
      for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
      return "e-mail: " + lower + "@darc.de, packet: " + call + " @ " + route;
    }
  }
}

std::string DashLine(Random& random) {
  switch (random.Below(5)) {
    case 0: return std::string(10 + random.Below(69), '-');
    case 1: return "---- " + Words(random, 10 + random.Below(30)) + " ----";
    case 2: return std::string(78, '=');
    case 3: {
      std::string line;
      while (line.size() < 60) line += "-=";
      return line;
    }
    default: return "-- ";  // a signature follows
  }
}

std::string BrokenMarkLine(Random& random) {
  std::string piece = Pick(random, kMarkPieces);
  switch (random.Below(3)) {
    case 0: return piece + Words(random, 10 + random.Below(40));
    case 1: return Words(random, 10 + random.Below(30)) + " " + piece + Words(random, 10);
    default: return Words(random, 10 + random.Below(50)) + " " + piece;
  }
}

std::string HeaderLine(Random& random) {
  std::string call = CallOf(random.Below(1 << 20));
  switch (random.Below(4)) {
    case 0: return "From: " + call + "@" + Pick(random, kRoutes);
    case 1: return "To  : NEWS@ALL";
    case 2: return "Subject: " + Words(random, 10 + random.Below(30));
    default: return "Msg #" + std::to_string(random.Below(99999)) + " from " + call;
  }
}

std::string TableLine(Random& random) {
  char line[96];
  std::snprintf(line, sizeof line, "%-9s\t%3u.%03u\t%4u Bd\t%s", CallOf(random.Below(1 << 20)).c_str(),
                144 + random.Below(300), random.Below(1000), 1200u << random.Below(4),
                Pick(random, kPlaces));
  return line;
}

// The body line as the intake stores it: a dash in front of every place
// where the separator scan would see the mark "-[@] ". The scan reads a
// dash, then the mark's characters while they match; the byte that breaks
// a partial mark goes with it and starts nothing.
std::string Stored(const std::string& line) {
  static const char kMark[] = "-[@] ";
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '-') {
      out += line[i++];
      continue;
    }
    size_t matched = 1;
    while (matched < 5 && i + matched < line.size() && line[i + matched] == kMark[matched])
      ++matched;
    if (matched == 5) out += '-';
    size_t take = matched == 5 || i + matched >= line.size() ? matched : matched + 1;
    out.append(line, i, take);
    i += take;
  }
  return out;
}

// A pool of body lines (each ending in CR LF), picked from at random.
std::vector<std::string> LinePool() {
  Random random{0x4b4f5256554eull};  // fixed seed
  std::vector<std::string> pool;
  for (int i = 0; i < 4096; ++i) {
    std::string line;
    uint32_t kind = random.Below(100);
    if (kind < 5) line = "";
    else if (kind < 53) line = Words(random, 20 + random.Below(57));
    else if (kind < 63) line = RoutingLine(random);
    else if (kind < 72) line = AddressLine(random);
    else if (kind < 79) line = DashLine(random);
    else if (kind < 86) line = BrokenMarkLine(random);
    else if (kind < 93) line = "> " + Words(random, 20 + random.Below(50));
    else if (kind < 97) line = HeaderLine(random);
    else line = TableLine(random);
    if (line.size() > 79) line.resize(79);
    pool.push_back(Stored(line) + "\r\n");
  }
  return pool;
}

// Body lines up to about `size` bytes: at least one line, whole lines only.
std::string Body(Random& random, const std::vector<std::string>& pool, uint64_t size) {
  std::string body;
  do {
    body += pool[random.Below(uint32_t(pool.size()))];
  } while (body.size() < size);
  return body;
}

std::string DateOf(uint64_t k) {
  char date[8];
  std::snprintf(date, sizeof date, "25%02u%02u", unsigned(1 + k % 12), unsigned(1 + (k / 12) % 28));
  return date;
}

std::string TitleOf(const std::string& word, uint64_t k) {
  static const char* const kTopics[] = {"band conditions",  "club meeting",  "repeater news",
                                        "contest results", "field day",     "node outage",
                                        "new members",     "DX report",     "antenna party"};
  char title[96];
  std::snprintf(title, sizeof title, "%s %06llu: %s", word.c_str(), (unsigned long long)k,
                kTopics[k % 9]);
  return std::string(title).substr(0, 60);
}

void Field(std::string& out, const std::string& value, size_t room) {
  std::string cut = value.substr(0, room);
  out += char(cut.size());
  out += cut;
  out.append(room - cut.size(), '\0');
}

struct Options {
  std::vector<std::string> positional;
  uint64_t count = 0;
  uint64_t bytes = 0;
  uint64_t size = 2048;
  uint64_t first = 0;
  std::string title = "Report";
};

uint64_t Number(const char* text) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Fail(std::string("not a number: ") + text);
  return n;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail("missing value of " + a);
      return argv[++i];
    };
    if (a == "--articles" || a == "--messages") o.count = Number(value());
    else if (a == "--bytes") o.bytes = Number(value());
    else if (a == "--size") o.size = Number(value());
    else if (a == "--first") o.first = Number(value());
    else if (a == "--title") o.title = value();
    else if (!a.empty() && a[0] == '-') Fail("unknown option " + a);
    else o.positional.push_back(a);
  }
  return o;
}

void MakeStore(const Options& o) {
  if (o.positional.size() != 2) Fail("store takes an index file and a text file");
  const std::vector<std::string> pool = LinePool();
  Random random{0x5354524500ull + o.first};
  Output index(o.positional[0]);
  Output text(o.positional[1]);
  uint64_t per_article = o.count == 0 ? 0 : o.bytes / o.count;
  for (uint64_t i = 0; i < o.count; ++i) {
    uint64_t k = o.first + i;
    std::string author = AuthorOf(k), date = DateOf(k), title = TitleOf(o.title, k);
    std::string record;
    Field(record, author, 6);
    Field(record, date, 6);
    Field(record, title, 80);
    Field(record, "251221", 6);
    index.Put(record);
    std::string separator = "-[@] " + author + " " + date + " " + title + "\r\n";
    text.Put(separator);
    // The last article takes up what the others left, so the total is close.
    uint64_t target = i + 1 == o.count && o.bytes > text.written() + per_article
                          ? o.bytes - text.written()
                          : per_article;
    uint64_t body = target > separator.size() ? target - separator.size() : 1;
    // Long bodies in pieces, so that no article is held whole in memory.
    while (body > 0) {
      uint64_t piece = body > (1u << 20) ? (1u << 20) : body;
      std::string bytes = Body(random, pool, piece);
      text.Put(bytes);
      body = bytes.size() >= body ? 0 : body - bytes.size();
    }
  }
}

void MakeIncoming(const Options& o) {
  if (o.positional.size() != 1) Fail("incoming takes one file");
  const std::vector<std::string> pool = LinePool();
  Random random{0x494e434f4dull + o.first};
  Output out(o.positional[0]);
  for (uint64_t i = 0; i < o.count; ++i) {
    uint64_t k = o.first + i;
    std::string call = CallOf(k);
    std::string bid = std::to_string(100000 + k) + "_N0BBS";
    std::string head;
    head += "SB NEWS @ ALL < " + call + " $" + bid + "\r\n";
    head += TitleOf("Incoming", k) + "\r\n";
    head += "R:" + DateOf(k) + "/2332Z @:N0BBS.#TST.USA.NOAM #:" + std::to_string(k) +
            " [Testville] $:" + bid + "\r\n";
    head += "\r\n";
    head += "From: " + call + "@N0BBS.#TST.USA.NOAM\r\n";
    head += "To  : NEWS@ALL\r\n";
    head += "\r\n";
    uint64_t room = o.size > head.size() + 5 + 80 ? o.size - head.size() - 5 - 80 : 1;
    out.Put(head + Body(random, pool, room) + "/EX\r\n");
  }
}

// Call signs of prefixes that CallOf never gives, one a line, some with an
// SSID, in lower case or with trailing blanks, ended by CR LF or by a lone
// LF (as sysops edit the file on Linux); the first lines are the usual
// three of the benchmark's stores.
void MakeDenyList(const Options& o) {
  if (o.positional.size() != 1) Fail("denylist takes one file");
  static const char* const kPrefixes[] = {"VK", "JA", "ZL", "PY", "LU", "VE",
                                          "UA", "YO", "SP", "OK", "ZS", "4X"};
  Random random{0x4e4f54ull};
  Output out(o.positional[0]);
  out.Put("N0BAD\r\nXX9XX\r\nDL0SPM\r\n");
  std::string block;
  while (out.written() < o.bytes) {
    std::string line = Pick(random, kPrefixes);
    line += char('0' + random.Below(10));
    for (int i = 0; i < 3; ++i) line += char('A' + random.Below(26));
    uint32_t shape = random.Below(10);
    if (shape == 0) line += "-" + std::to_string(random.Below(16));
    else if (shape == 1)
      for (char& c : line) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    else if (shape == 2) line += "  ";
    line += random.Below(4) == 0 ? "\n" : "\r\n";
    block += line;
    if (block.size() >= 4096) {
      out.Put(block);
      block.clear();
    }
  }
  out.Put(block);
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "store") MakeStore(Parse(argc, argv));
  else if (what == "incoming") MakeIncoming(Parse(argc, argv));
  else if (what == "denylist") MakeDenyList(Parse(argc, argv));
  else Fail("usage: news_bench_gen store INDEX TEXT --articles N --bytes B"
            " | incoming FILE --messages N | denylist FILE --bytes B");
  return 0;
}
