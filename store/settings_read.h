// NEWS.CFG looked at for the sysop: what the server reads from it, and each
// slip that it reads silently as something else than it seems to say (a
// line it does not understand, a value its rules turn into another one, a
// byte-order mark). The server's own reading stays as it is; this only
// tells. Shared by the server (standard error) and newscheck (its report).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The keys a NEWS.CFG line may begin with: the server's, and those other
// programs of the board read from the same file (add a key here when a
// program begins to read one, so that its lines are not called unknown).
inline constexpr const char* kServerSettingKeys[] = {"NumOfNews", "Verbose", "MaxAge", "MaxSize",
                                                     "MaxWaiting"};
inline constexpr const char* kOtherSettingKeys[] = {"ReadMarks"};

struct SettingsRead {
  bool opened = false;  // the file was there and could be read
  // The values as the server reads them (the last line of each key).
  int num_of_news = 0;  // 0-255
  bool verbose = false;
  int32_t max_age = 0;
  int32_t max_size = 0;
  int32_t max_waiting = 0;
  bool read_marks = true;  // the board's PG program keeps read marks (ReadMarks=OFF: not)
  int slips = 0;  // lines told
};

// Each slip goes to `tell`, one text per slip: the line number, the line as
// read and what the server reads it as.
using SlipTeller = void (*)(void* context, std::string_view slip);

// The lines of NEWS.CFG one by one, as the server reads them (at most 80
// characters each), then End: the values read and the slips told.
class SettingsReader {
 public:
  SettingsReader(SlipTeller tell, void* context) : tell_(tell), context_(context) {}
  void Line(std::string_view line);
  SettingsRead End();

 private:
  void Slip(int number, std::string_view line, const std::string& what);
  SlipTeller tell_;
  void* context_;
  SettingsRead read_;
  int lines_ = 0;
  bool num_of_news_seen_ = false;
};

// Reads NEWS.CFG itself; leaves no error pending, and `opened` is false when
// the file could not be read.
SettingsRead ReadSettingsForSysop(SlipTeller tell, void* context);

// A SlipTeller for standard error; the context is the file's host path (a
// std::string).
void TellSlipOnStandardError(void* host_path, std::string_view slip);
