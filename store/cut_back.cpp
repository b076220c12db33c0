#include "store/cut_back.h"

namespace {

// After the open file (if any) was dealt with: the rest by name.
void FinishByName(const String& name, const FileStart& start, bool cut) {
  if (start.created && start.bytes == 0) {
    if (FileSize(name) >= 0) TryEraseFile(name);
  } else if (!cut) {
    TryTruncateFile(name, start.bytes);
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
