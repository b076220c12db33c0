// NEWS.CFG read line by line as the server reads it (80 characters a line,
// a lone LF ends a line, "#" and ";" begin comments, a key matches the
// line's first letters case-blind, the value is the upper-cased text after
// the first "=", the last line of a key wins), with each slip told.
#include "store/settings_read.h"

#include <string>

#include "store/store.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A prefix test that ignores what follows the key: "numofnewsletters=5" belongs to NumOfNews. Line
// tells of such extra letters later.
bool BelongsTo(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if (UpperChar(static_cast<unsigned char>(line[i])) !=
        UpperChar(static_cast<unsigned char>(key[i])))
      return false;
  return true;
}

// The server's value of a line that belongs to a key.
std::string ValueOf(std::string_view line) {
  size_t equals = line.find('=');
  // Without "=" the whole line becomes the value; with several, the text after the first one does,
  // so "k=a=b" gives "A=B". Blanks stay in the value.
  std::string value(equals == std::string_view::npos ? line : line.substr(equals + 1));
  for (char& c : value) c = char(UpperChar(static_cast<unsigned char>(c)));
  return value;
}

// A line as the sysop reads it on one line: bytes that are no printable
// ASCII as \xNN.
std::string Shown(std::string_view line) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown = "\"";
  for (char c : line) {
    unsigned char b = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped too, so that neither can be taken for the closing
    // quote or for an escape. Byte 0xEF becomes \xEF: 14 picks E, 15 picks F.
    if (b >= 32 && b < 127 && b != '\\' && b != '"') {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[b >> 4];
      shown += kHex[b & 15];
    }
  }
  return shown + "\"";
}

std::string KeyList() {
  std::string keys;
  for (const char* key : kServerSettingKeys) keys += std::string(keys.empty() ? "" : ", ") + key;
  return keys;
}

}  // namespace

// The teller gets a view into a local string, so it must copy the text to keep it after the call.
void SettingsReader::Slip(int number, std::string_view line, const std::string& what) {
  ++read_.slips;
  std::string text = "line " + std::to_string(number) + " " + Shown(line) + ": " + what;
  tell_(context_, text);
}

namespace {

// A numeric setting: ToNumber's reading, and what to tell when it is not
// the number the line seems to give (empty when nothing).
int32_t Number(std::string_view key, const std::string& value, int32_t high,
             const char* off_note, std::string& what) {
  Conversion conversion = ToNumberAt(value);
  int32_t kept = conversion.value;
  // A setting with limit 255 is kept as a byte: 300 becomes 44 and -1 becomes 255. The range test
  // below still looks at the unreduced value, so both are told.
  if (high == 255) kept = uint8_t(conversion.value);
  const std::string as = "read as " + std::string(key) + " " + std::to_string(kept);
  if (conversion.error_position != 0)
    what = as + off_note + ": " + Shown(value) + " is not a number (no blanks or comments "
                                                 "after it)";
  else if (conversion.value < 0 || conversion.value > high)
    what = as + ": " + std::to_string(conversion.value) + " lies outside 0-" +
           std::to_string(high);
  return kept;
}

}  // namespace

void SettingsReader::Line(std::string_view line) {
  // Blank and comment lines count as well, so the number told is the line's place in the file.
  const int number = ++lines_;
  if (number == 1 && line.substr(0, 3) == kByteOrderMark) {
    Slip(number, line,
         "begins with a byte-order mark, read as part of the line, so the line sets nothing; "
         "save the file without one");
    // Nothing is set, even by a NumOfNews line; if no later line names that key, End tells of it
    // as missing.
    return;
  }
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  const char* key = nullptr;
  // No break: should two keys ever fit one line, the later in the list wins. None of the present
  // keys begins another.
  for (const char* candidate : kServerSettingKeys)
    if (BelongsTo(line, candidate)) key = candidate;
  if (key == nullptr) {
    for (const char* other : kOtherSettingKeys) {
      if (!BelongsTo(line, other)) continue;
      const std::string value = ValueOf(line);
      // Other values, "ON" with a trailing blank among them, leave read_marks unchanged and are
      // not told.
      if (std::string_view(other) == "ReadMarks" && (value == "ON" || value == "OFF"))
        read_.read_marks = value == "ON";
      return;
    }
    std::string why = line[0] == ' ' || line[0] == '\t'
                          ? "a setting must begin its line (no blank before the key)"
                          : "no known key (" + KeyList() + ") begins the line";
    Slip(number, line, "not understood, read as nothing: " + why);
    return;
  }
  const std::string_view k(key);
  const std::string value = ValueOf(line);
  std::string what;
  if (k == "NumOfNews") {
    // Set even when the value is no number, as that slip is told on its own and End must not add
    // another.
    num_of_news_seen_ = true;
    read_.num_of_news =
        Number(k, value, 255, " (the newspaper has no room, every article waits)", what);
  } else if (k == "Verbose") {
    if (value == "ON") read_.verbose = true;
    else if (value == "OFF") read_.verbose = false;
    else
      what = "read as no change (Verbose stays " + std::string(read_.verbose ? "on" : "off") +
             "): the value " + Shown(value) + " is neither ON nor OFF";
  } else {
    // MaxWaiting takes whatever the tests above leave over, so a new server key needs its own
    // branch, or its value lands in max_waiting.
    int32_t* target = k == "MaxAge" ? &read_.max_age
                      : k == "MaxSize" ? &read_.max_size
                                       : &read_.max_waiting;
    *target = Number(k, value, 2147483647, " (off)", what);
  }
  // The keys hold no "=", so the first one lies at or behind the key's end and the subtraction
  // below cannot wrap. "MaxAgeDays=30" leaves "Days" between them and is told; blanks alone are
  // not.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    Slip(number, line, "has no \"=\", so its whole text is the value of " + std::string(k) +
                           (what.empty() ? std::string() : ": " + what));
    return;
  }
  // Letters between the key and "=" are not looked at.
  if (line.substr(k.size(), equals - k.size()).find_first_not_of(' ') != std::string_view::npos)
    what = "the key is read as " + std::string(k) + " (only the line's first " +
           std::to_string(k.size()) + " letters name it)" + (what.empty() ? "" : "; " + what);
  if (!what.empty()) Slip(number, line, what);
}

// To be called once, after the last line: a second call would count and tell the missing NumOfNews
// again.
SettingsRead SettingsReader::End() {
  if (!num_of_news_seen_) {
    ++read_.slips;
    tell_(context_, "no NumOfNews line: read as NumOfNews 0, the newspaper has no room and "
                    "every article waits");
  }
  return read_;
}

SettingsRead ReadSettingsForSysop(SlipTeller tell, void* context) {
  SettingsReader reader(tell, context);
  // Static, so calls share this one file and must not overlap.
  static constinit TextFile file;
  TryOpenRead(file, kConfigFile, LineEnds::kCROrLF);
  // Returns before End, so a file that cannot be opened tells no slips.
  if (TakeIoError() != 0) return SettingsRead{};
  do {
    String line = TryReadLine(file, 80);
    // Drops what is left of a line beyond 80 characters, so that it is not read as a line of its
    // own.
    TrySkipLine(file);
    // Tested before the line is used, so that text from a failed read sets nothing.
    if (PendingIoError() != 0) break;
    reader.Line(line.view());
  } while (!TryAtEnd(file));
  // Taken before and after the close, so that neither a read error nor one from closing stays
  // pending for the caller.
  TakeIoError();
  TryCloseText(file);
  TakeIoError();
  SettingsRead read = reader.End();
  read.opened = true;
  return read;
}

void TellSlipOnStandardError(void* host_path, std::string_view slip) {
  TellSysop(*static_cast<const std::string*>(host_path), slip, 0);
}
