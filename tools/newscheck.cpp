// newscheck: the sysop's store checker. Reads the store of the drive named
// by NEWS_DRIVE (as the programs do) and the temporaries in the current
// directory, changes nothing, and ends with status 0 only for a sound store
// that can work (1 for an unsound one, 2 when it cannot tell, 3 for one that
// is consistent but cannot work).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store/store.h"
#include "tools/storecheck.h"

namespace {

const char kUsage[] =
    "Usage: newscheck [-q] [--no-lock] [--user NAME]\n"
    "       newscheck --help | -h | --version\n"
    "Checks the store \\FBB\\KORVUN of the drive NEWS_DRIVE (default /) and the\n"
    "temporaries in the current directory, and whether the board's user (the\n"
    "store's owner, or NAME) can work with it. -q writes only the verdict.\n"
    "Exit status: 0 sound, 1 not sound, 2 no verdict, 3 consistent but cannot\n"
    "work. Manual page: newscheck(1).\n";

// What the sysop reads on standard error when there is no verdict.
void TellWhyNoVerdict(const StoreCheckResult& result) {
  if (result.no_directory) {
    TellSysopUnlessDirectory(kStoreDirectory);
  } else if (LastRaisedIoError() != 0) {
    TellSysopLastError();
  } else {
    TellSysop(HostPathFor(kStoreDirectory), "a file of the store could not be read", 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quiet = false;
  bool lock = true;
  const char* user = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-q") == 0 || std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[i], "--no-lock") == 0) {
      lock = false;
    } else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
      user = argv[++i];
    } else if (std::strncmp(argv[i], "--user=", 7) == 0) {
      user = argv[i] + 7;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 2;
    } else if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("newscheck %s\n", ProgramVersion());
      return std::fflush(stdout) == 0 ? 0 : 2;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  StoreCheckResult result = CheckStore(lock, user);
  if (CheckExitStatus(result) == 2) TellWhyNoVerdict(result);
  const std::string& text = result.report;
  std::string shown = text;
  if (quiet) {
    size_t last = text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0);
    shown = last == std::string::npos ? text : text.substr(last + 1);
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  // A report that did not reach its reader is no report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    TellSysop("standard output", std::strerror(errno), 0);
    return 2;
  }
  return CheckExitStatus(result);
}
