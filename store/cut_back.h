// The undo of appends that a change made to a store file and that must not
// stay: the file goes back to the size the change found, and one that the
// change created goes again.
#pragma once

#include <cstdint>

#include "runtime/io.h"

struct FileStart {
  bool created = false;  // the change created the file (it held nothing before)
  int64_t bytes = 0;     // its size when the change began, to the byte
};

// An open file is cut through its handle, with what its buffer holds
// dropped, then closed: the cut then needs no open that a failing host may
// refuse. A closed one is cut by name. For a stop: every error is dropped.
void PutTextBack(TextFile& file, const String& name, const FileStart& start);
void PutRecordsBack(RecordFile& file, const String& name, const FileStart& start);
