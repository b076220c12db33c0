// The fixed-name temporaries in the current directory. Each is created
// fresh: an entry of that name, whatever it is (a file, a link, a FIFO), is
// removed first and never followed or opened, and the new file is created
// exclusively without following links, so that nothing planted in a shared
// working directory can redirect a write or hang a run. The layer remembers
// what it created: a run that stops by any path removes its temporaries,
// except those that are still needed to finish a change of which a first
// temporary has already been renamed into the store.
#pragma once

#include <cstdint>

#include "runtime/errors.h"
#include "runtime/record_file.h"
#include "runtime/short_string.h"
#include "runtime/text_file.h"

// Opened for reading and writing, as CreateText and CreateRecords open.
void TryCreateTemporary(TextFile& file, const String& name);
void TryCreateTemporary(RecordFile& file, const String& name, uint32_t record_size);

// Creates a file that must not take the place of anything (a store's note
// while another may be pending): exclusively, never through a link; an
// entry of the name, whatever it is, raises 5 and stays as it is.
void TryCreateExclusive(TextFile& file, const String& name);
inline void CreateExclusive(TextFile& file, const String& name, Where where = Where::current()) {
  TryCreateExclusive(file, name);
  FatalIoCheck(where);
}

inline void CreateTemporary(TextFile& file, const String& name, Where where = Where::current()) {
  TryCreateTemporary(file, name);
  FatalIoCheck(where);
}
inline void CreateTemporary(RecordFile& file, const String& name, uint32_t record_size,
                            Where where = Where::current()) {
  TryCreateTemporary(file, name, record_size);
  FatalIoCheck(where);
}
