// Where the reader and the store are, and running the reader for one line
// of the user's.
#pragma once

#include <string>
#include <vector>

// Runs the reader with the words as its arguments and sends its output to
// the board (`rows`: it lists the newspaper; `skip_banner`: its banner and
// help are dropped). Returns false, after telling the sysop why on
// standard error, when the reader could not be started.
bool RunReader(const std::vector<std::string>& words, bool rows, bool skip_banner);
