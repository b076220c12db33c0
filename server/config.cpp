// NEWS.CFG: KEY=VALUE lines, matched by a case-blind prefix of the key.
// Sysops edit it on Linux: a lone LF ends a line as a CR does.
#include "server/server.h"

NewsConfig news_config;

void ConfigLookup(const ShortString<80>& path, const ShortString<80>& key, ShortString<80>& value) {
  const String wanted = UpperCase(key);
  ForEachLine(path, 80, [&](const String& text) {
    ShortString<80> line = text;
    if (line.length > 0 && (line[0] == '#' || line[0] == ';')) return;
    if (UpperCase(CopyText(line, 1, key.length)) == wanted) {
      uint16_t equals = FindText("=", line.view());
      value = UpperCase(CopyText(line, int16_t(equals + 1), 255));
    }
  }, LineEnds::kCROrLF);
}

bool LoadNewsConfig() {
  if (!FileExists(kConfigFile)) {
    SayLine(std::string_view("\\FBB\\KORVUN\\NEWS.CFGNot found."));
    TellSysopLastError();
    return false;
  }
  ShortString<80> value;
  ConfigLookup(kConfigFile, "NumOfNews", value);
  news_config.num_of_news = uint8_t(ToNumber(value));
  ShortString<80> verbose;
  ConfigLookup(kConfigFile, "Verbose", verbose);
  if (verbose == std::string_view("ON")) news_config.verbose = true;
  if (verbose == std::string_view("OFF")) news_config.verbose = false;
  ShortString<80> max_age;
  ConfigLookup(kConfigFile, "MaxAge", max_age);
  news_config.max_age_days = ToNumber(max_age);
  ShortString<80> max_size;
  ConfigLookup(kConfigFile, "MaxSize", max_size);
  news_config.max_size_kib = ToNumber(max_size);
  return true;
}
