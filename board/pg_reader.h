// Where the reader is, and running the reader for one line of the user's.
#pragma once

#include <string>
#include <vector>

enum class ReaderEnd {
  kDone,        // it ended in order (status 0)
  kFailed,      // it ended by a signal or with another status; the sysop is told
  kNotStarted,  // it could not be started; the sysop is told why
};

// Runs the reader with the words as its arguments and sends its output to
// the board (`rows`: it lists the newspaper; `skip_banner`: its banner and
// help are dropped; `only_rows`, when not empty: the table rows shown).
ReaderEnd RunReader(const std::vector<std::string>& words, bool rows, bool skip_banner,
                    std::vector<bool> only_rows = {});

// Runs the reader's list, its output dropped: under the lock it takes, it
// mends a change that a stopped run left part way.
ReaderEnd RunReaderToMend();
