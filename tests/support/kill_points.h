// Kills placed at a chosen system call through the seam, for a forked run
// (RunEntry's `prepare` installs them): the run dies as a SIGKILL there
// would leave it.
#pragma once

#include <csignal>
#include <string>

#include "host/host.h"

namespace kill_points {

// Killed right after the rename whose source ends so.
inline std::string after_rename;
inline int RenameThenDie(const char* from, const char* to) {
  int result = real_host.rename(from, to);
  std::string f(from);
  if (f.size() >= after_rename.size() &&
      f.compare(f.size() - after_rename.size(), after_rename.size(), after_rename) == 0)
    raise(SIGKILL);
  return result;
}

}  // namespace kill_points
