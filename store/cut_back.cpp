#include "store/cut_back.h"

#include <string>

namespace {

// A cut-back runs at a stop and must not stop the run itself; when it
// fails, the sysop hears which file and why (the store may then hold an
// article that no record names, or the reverse, for the next run to heal).
void TellIfFailed(const String& name, const std::string& what) {
  uint16_t error = TakeIoError();
  if (error != 0) TellSysopAbout(name, what, error);
}

// After the open file (if any) was dealt with: the rest by name.
void FinishByName(const String& name, const FileStart& start, bool cut) {
  if (start.created && start.bytes == 0) {
    if (FileSize(name) >= 0) {
      TryEraseFile(name);
      TellIfFailed(name, "cannot remove the file a failed change created");
    }
  } else if (!cut) {
    TryTruncateFile(name, start.bytes);
    TellIfFailed(name, "cannot cut a failed change back to " + std::to_string(start.bytes) +
                           " bytes");
  }
  TakeIoError();
}

}  // namespace

void PutTextBack(TextFile& file, const String& name, const FileStart& start) {
  TakeIoError();
  bool cut = false;
  if (TextOpen(file)) {
    TryCutText(file, start.bytes);
    cut = TakeIoError() == 0;
    TryCloseText(file);
    TakeIoError();
  }
  FinishByName(name, start, cut);
}

void PutRecordsBack(RecordFile& file, const String& name, const FileStart& start) {
  TakeIoError();
  bool cut = false;
  if (RecordsOpen(file)) {
    TryCutRecords(file, start.bytes);
    cut = TakeIoError() == 0;
    TryCloseRecords(file);
    TakeIoError();
  }
  FinishByName(name, start, cut);
}
