// A store file keeps its owner, group and mode whoever runs the change that
// writes it: a file that replaces another takes the old one's, a file made
// new takes its directory's owner and group and a mode made from the
// directory's. So a sysop's run as root never leaves a file that the
// board's user cannot use.
#pragma once

#include <string>

struct ResolvedName;

// Says on standard error, once per run, when this run could not give the
// files it makes in the directory of `names` the owner and group they keep
// (a run that is neither root nor their owner, or not of their group): said
// before the change begins, so that the sysop learns it before anything is
// changed. Looks at the directory and at each of the names that exists.
void TellUnlessOwnershipKept(const char* const* names, int count);

namespace io_detail {
// A file just made new in `directory` (a host path ending in "/").
void OwnLikeDirectory(int fd, const std::string& directory);
// The complete file at `from_path`, about to be renamed into `to`: it takes
// the owner, group and mode of the file it replaces, or, when there is none,
// those a new file in that directory takes. Whatever the run may not give
// stays as it is: the change goes on (the sysop was told before it began).
void KeepOwnershipOfPlace(const std::string& from_path, const ResolvedName& to);
}  // namespace io_detail
