// Running a real program with a terminal as its standard input, output and
// error (a pseudo-terminal in raw mode, so its bytes arrive unchanged).
#pragma once

#include <string>
#include <vector>

#include "tests/support/harness.h"

// `env` entries are NAME=VALUE, or NAME alone to remove the variable.
RunResult RunOnTerminal(const std::string& exe, const std::vector<std::string>& args,
                        const Drive& drive, const std::vector<std::string>& env,
                        int timeout_seconds = 30);
