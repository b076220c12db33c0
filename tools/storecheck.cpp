// The store checker. It walks each text file with the same separator scan
// the programs use (the mark is recognised anywhere, a broken mark takes its
// breaking byte with it) and pairs the i-th separator with the i-th record,
// so that what it calls sound is what the deletion, the promotion and the
// display can rely on. Every file is opened for reading only. The report is
// built section by section: the two stores, the keys across them, what
// stands beside them, the verdict.
#include "tools/storecheck.h"

#include <string>

#include "tools/check_parts.h"

using check::PairScan;
using check::StoreNames;
#include "tools/stamp_range.h"

namespace {

void Describe(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
              StorePartFigures& figures, StoreCheckResult& result) {
  figures.index_exists = scan.index_exists;
  figures.text_exists = scan.text_exists;
  figures.records = scan.records;
  figures.separators = scan.separators;
  figures.open_end = scan.open_end;
  std::string& r = result.report;
  r += names.label;
  r += ": ";
  if (!scan.index_exists && !scan.text_exists) {
    r += "no files (empty)\n";
    return;
  }
  if (scan.empty_text_alone) {
    r += std::string(names.index_short) + " missing, " + names.text_short + " of 0 bytes (empty)\n";
    r += std::string("  note: an empty ") + names.text_short +
         " without its index holds no article; the next filing writes into it\n";
    return;
  }
  r += std::string(names.index_short) + " ";
  r += scan.index_exists ? std::to_string(scan.records) + " records" : "missing";
  r += std::string(", ") + names.text_short + " ";
  r += scan.text_exists ? std::to_string(scan.separators) + " separators" : "missing";
  r += "\n";
  bool unpaired = scan.index_exists != scan.text_exists || scan.counts_differ;
  if (unpaired) {
    result.unpaired = true;
    r += std::string("  UNPAIRED: ") + names.index_short + " and " + names.text_short +
         " do not belong together\n";
  }
  for (const std::string& fault : scan.faults) r += "  problem: " + fault + "\n";
  // The end of text that no record names, or of a mark cut short, is not
  // the last article's.
  if (scan.open_end && scan.separators <= scan.records && scan.cut_mark_at < 0)
    r += std::string("  note: the last article of ") + names.text_short +
         " does not end in a line end; an article added after it would not begin a line\n";
  result.problems += int(scan.faults.size());
  if (scan.unreadable) result.unreadable = true;
  if (!scan.faults.empty()) check::HintRepair(names, scan, waiting, r);
}

// Both stores, with the keys that stand twice across them.
void ReportStores(StoreCheckResult& result) {
  const StoreNames& news = check::kNewspaper;
  const StoreNames& wait = check::kWaitingList;
  PairScan newspaper = check::ScanPair(news.index, news.text, news.index_short, news.text_short);
  PairScan waiting = check::ScanPair(wait.index, wait.text, wait.index_short, wait.text_short);
  const check::DuplicateKeys duplicates =
      check::FindDuplicateKeys(newspaper.records_read, waiting.records_read);
  result.duplicates = duplicates.count;
  // The newspaper's hints look at the waiting list: a promotion appends its
  // first articles.
  Describe(news, newspaper, &waiting, result.newspaper, result);
  Describe(wait, waiting, nullptr, result.waiting, result);

  if (result.duplicates > 0) {
    result.report += "Duplicate keys (author, title, date) across the stores: " +
                     std::to_string(result.duplicates) + "\n";
    for (const std::string& line : duplicates.lines) result.report += "  problem: " + line + "\n";
    if (result.duplicates > check::kMaxListed)
      result.report +=
          "  ... and " + std::to_string(result.duplicates - check::kMaxListed) + " more\n";
    result.problems += result.duplicates;
    check::HintPromotionRepair(newspaper, waiting, result.duplicates, result.report);
  }
}

// Temporaries are harmless (the next run makes them afresh), but tell the
// sysop; an entry that is no regular file is named as such, never opened.
void ReportTemporaries(StoreCheckResult& result) {
  const char* temporaries[] = {kBodyTemporary, kDeleteIndexTemporary, kDeleteTextTemporary,
                               kWaitingIndexTemporary, kWaitingTextTemporary};
  for (const char* name : temporaries) {
    if (!EntryExists(name)) continue;
    ++result.temporaries;
    std::string what = RegularFileEntry(name) ? std::to_string(FileSize(name)) + " bytes"
                                              : std::string("not a regular file");
    result.report +=
        std::string("Stray temporary in the current directory: ") + name + " (" + what + ")\n";
  }
  TakeIoError();
}

void ReportIncoming(StoreCheckResult& result) {
  int64_t incoming = FileSize(kIncomingFile);
  if (incoming >= 0)
    result.report += "NEWS.NEW waits for the next batch job (" + std::to_string(incoming) +
                     " bytes)\n";
  if (FileSize(kIncomingLock) >= 0)
    result.report += "NEWS.LCK is present: the board is writing NEWS.NEW, or a run stopped\n";
  TakeIoError();
}

void ReportVerdict(StoreCheckResult& result) {
  if (result.unreadable)
    result.report += "No verdict: a file of the store could not be read.\n";
  else if (result.problems == 0 && result.cannot_work > 0)
    result.report += "The store is consistent but cannot work: " +
                     std::to_string(result.cannot_work) + " problem(s).\n";
  else if (result.problems == 0)
    result.report += "The store is sound.\n";
  else
    result.report += "The store is NOT sound: " + std::to_string(result.problems) +
                     " problem(s).\n";
}

}  // namespace

StoreCheckResult CheckStore(bool take_lock, const char* user) {
  StoreCheckResult result;
  TakeIoError();
  if (!EntryExists(kStoreDirectory)) {
    result.no_directory = true;
    result.report = "No store directory \\FBB\\KORVUN on the drive " + DriveRootPath() + "\n";
    return result;
  }
  if (take_lock) {
    TryLockDirectory(kStoreDirectory, LockKind::kShared);
    uint16_t error = TakeIoError();
    if (error != 0) {
      result.unreadable = true;
      result.report = error == kSharingViolation
                          ? "The store is locked by a run that does not end (error " +
                                std::to_string(error) + ")\n"
                          : "The store lock cannot be taken (error " + std::to_string(error) +
                                ")\n";
      return result;
    }
  }
  ReportStores(result);
  result.report += StampRangeLines();
  ReportTemporaries(result);
  ReportIncoming(result);
  result.report += PendingJournalReport();
  result.report += ReadMarksReport();
  ReportWorkable(result, user);
  ReportVerdict(result);
  return result;
}

int CheckExitStatus(const StoreCheckResult& result) {
  if (result.unreadable || result.no_directory) return 2;
  if (result.problems != 0) return 1;
  return result.cannot_work == 0 ? 0 : 3;
}
