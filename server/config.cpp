// NEWS.CFG: KEY=VALUE lines, matched by a case-blind prefix of the key.
// Sysops edit it on Linux: a lone LF ends a line as a CR does.
#include "server/server.h"
#include "store/settings_read.h"

constinit NewsConfig news_config;

namespace {

// One line for one key: a line that begins with the key (case-blind) sets
// the value, the upper-cased text after its first '='; the last such line
// wins. Comment lines set nothing.
void MatchConfigLine(const String& text, const ShortString<80>& key, ShortString<80>& value) {
  ShortString<80> line = text;
  if (line.length > 0 && (line[0] == '#' || line[0] == ';')) return;
  if (UpperCase(CopyText(line, 1, key.length)) == UpperCase(key)) {
    uint16_t equals = FindText("=", line.view());
    value = UpperCase(CopyText(line, int16_t(equals + 1), 255));
  }
}

}  // namespace

bool LoadNewsConfig() {
  static constinit TextFile file;
  // One open answers both questions when the file opens as it is; when it
  // does not, the existence test and the open give their own answers.
  const bool opened = TryOpenRegularText(file, kConfigFile, LineEnds::kCROrLF);
  if (!opened && !FileExists(kConfigFile)) {
    SayLine(std::string_view("\\FBB\\KORVUN\\NEWS.CFGNot found."));
    TellSysopLastError();
    return false;
  }
  if (!opened) OpenRead(file, kConfigFile, LineEnds::kCROrLF);
  // Every setting in one reading of the file.
  ShortString<80> value;
  ShortString<80> verbose;
  ShortString<80> max_age;
  ShortString<80> max_size;
  ShortString<80> max_waiting;
  // What the reading turns into something else than the lines seem to say
  // is told to the sysop in the same pass; what the run does stays as read.
  std::string host_path(TextHostPath(file));
  SettingsReader slips(TellSlipOnStandardError, &host_path);
  ForEachLineOf(file, 80, [&](const String& text) {
    slips.Line(text.view());
    MatchConfigLine(text, "NumOfNews", value);
    MatchConfigLine(text, "Verbose", verbose);
    MatchConfigLine(text, "MaxAge", max_age);
    MatchConfigLine(text, "MaxSize", max_size);
    MatchConfigLine(text, "MaxWaiting", max_waiting);
  });
  news_config.num_of_news = uint8_t(ToNumber(value));
  if (verbose == std::string_view("ON")) news_config.verbose = true;
  if (verbose == std::string_view("OFF")) news_config.verbose = false;
  news_config.max_age_days = ToNumber(max_age);
  news_config.max_size_kib = ToNumber(max_size);
  news_config.max_waiting = ToNumber(max_waiting);
  slips.End();
  return true;
}
