// Between the recorder's two files: the child's recording starts here.
#pragma once

#include <string>

#include "tests/support/durable_host.h"

namespace power::detail {
// In the child, before the program runs: every host call is recorded into
// the file at record_path; skip_fsync > 0 makes that fsync do nothing.
void StartRecording(const Drive& drive, const std::string& record_path, int skip_fsync);
}  // namespace power::detail
