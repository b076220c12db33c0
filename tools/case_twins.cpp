// The checker's word on case twins: two entries of the store directory whose
// names differ only in case (news.dt1 beside NEWS.DT1). The programs use one
// of them (the spelling they ask for, else the first in byte order), the
// board another perhaps (it lower-cases its paths); either way one of the
// two is never seen, so each twin is a problem, named with the one in use.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/io.h"
#include "store/journal.h"
#include "store/store.h"
#include "tools/storecheck.h"

std::string CaseTwinReport(int& problems) {
  static const char* const kNames[] = {
      kNewspaperIndex, kNewspaperText, kWaitingIndex,   kWaitingText,     kIncomingFile,
      kIncomingLock,   kIncomingBad,   kConfigFile,     kDenyListFile,    kServerHelpFile,
      kJournalFile,    kFiledJournal, kSetAsideJournal, kLockTemporary, kRebuildTemporary};
  // Every name is in the store directory: one listing, in byte order, for all.
  std::vector<std::string> listing;
  DirectoryEntries(kStoreDirectory, listing);
  std::sort(listing.begin(), listing.end());
  std::string report;
  for (const char* name : kNames) {
    const std::string_view asked = std::string_view(name).substr(std::string_view(name).rfind('\\') + 1);
    const String wanted = UpperCase(String(asked));
    std::vector<std::string> entries;
    for (const std::string& entry : listing)
      if (UpperCase(String(entry)) == wanted) entries.push_back(entry);
    if (entries.size() < 2) continue;
    ++problems;
    std::string list;
    for (const std::string& entry : entries) list += (list.empty() ? "" : ", ") + entry;
    report += "  problem: case twins of " + std::string(asked) + ": " + list +
              "; the programs use " + std::string(EntrySpelling(name).view()) +
              "\n  advice: keep one of them, under the name the board writes (lower case)\n";
  }
  TakeIoError();
  return report.empty() ? report : "Names in the store directory that differ only in case:\n" + report;
}
