// Why a name's host path fails, for the sysop's line: the first part of it
// that is missing, is no directory, or may not be entered or read by this
// run, from the drive's own parts (NEWS_DRIVE) down to the name's
// directories.
#pragma once

#include <string>

#include "runtime/short_string.h"

namespace io_detail {
// The first failing part's host path and the host's reason (errno); false
// when every directory of the name can be entered.
bool FirstFailingPart(const String& name, std::string& path, int& error);
// The missing part of a name whose directory is missing, raised as 3.
void RaisePathNotFound(const String& name);
}  // namespace io_detail
