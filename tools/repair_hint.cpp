// The repair hints: for each state that a stopped run (a kill, a power cut,
// a failure between two renames) can leave, its cause and the change of
// files that makes the store sound again. A cut of a text file is advised
// only where the text it drops is known to stand elsewhere still (in
// NEWS.NEW, which an intake leaves until its articles are on disk, or at
// the front of the waiting list, which a promotion leaves until the
// newspaper holds them): separator lines beyond the records may as well be
// marks inside the last article's text, which a cut would discard. Where
// no safe change is known, the report says so.
#include "tools/check_parts.h"

namespace check {

namespace {

const char* const kRepair = "  repair: ";
const char* const kNoRepair = "  no safe repair known: ";

// The separator lines the intake gives the messages of NEWS.NEW, in their
// order: the author from the header line, the title, the date from the
// routing line, as the intake reads them.
std::vector<std::string> IncomingLines() {
  std::vector<std::string> lines;
  if (!RegularFileEntry(kIncomingFile, true)) return lines;
  static constinit TextFile file;
  TryOpenRead(file, kIncomingFile);
  if (TakeIoError() != 0) return lines;
  auto next_line = [](int max) {
    String line = TryReadLine(file, max);
    TrySkipLine(file);
    return line;
  };
  while (!TryAtEnd(file) && PendingIoError() == 0) {
    String header = next_line(255);
    ShortString<80> title = next_line(80);
    String date_line = next_line(255);
    // The date of a forwarded bulletin is its origin's: the last of the R:
    // lines that follow each other from the third line on.
    bool ended = false;  // the line after them was the end marker line
    if (date_line.view().starts_with("R:"))
      for (;;) {
        String line = next_line(255);
        if (!line.view().starts_with("R:")) {
          ended = line == "/EX";
          break;
        }
        date_line = line;
      }
    uint16_t p = FindText(" < ", header.view());
    uint16_t q = FindText("$", header.view());
    ArticleRecord record;
    record.author = UpperCase(CopyText(header, int16_t(p + 3), int16_t(q - p - 3)));
    record.date = CopyText(date_line, 3, 6);
    record.title = title;
    lines.emplace_back(SeparatorLine(record).view());
    // The rest of the message, up to its end marker line.
    while (!ended && !TryAtEnd(file) && PendingIoError() == 0 &&
           !(next_line(255) == "/EX")) {
    }
  }
  TryCloseText(file);
  TakeIoError();
  return lines;
}

// Whether `line` is what a store holds of `whole`: all of it, or, where the
// text ends inside it, its beginning.
bool Holds(const std::string& whole, const std::string& line, bool cut) {
  return cut ? whole.compare(0, line.size(), line) == 0 && !line.empty() : whole == line;
}

enum class Source { kNone, kIncoming, kWaiting };

// Where the articles of the separator lines still stand, if anywhere: the
// first waiting articles (for the newspaper), or messages of NEWS.NEW in
// the same order. Without lines (a mark cut short before its line), any
// message or waiting article will do.
Source HeldElsewhere(const std::vector<std::string>& lines, bool last_cut, const PairScan* waiting) {
  if (waiting != nullptr && waiting->records > 0 && lines.size() <= waiting->record_lines.size()) {
    bool front = true;
    for (size_t i = 0; front && i < lines.size(); ++i)
      front = Holds(waiting->record_lines[i], lines[i], last_cut && i + 1 == lines.size());
    if (front) return Source::kWaiting;
  }
  const std::vector<std::string> incoming = IncomingLines();
  if (lines.empty()) return incoming.empty() ? Source::kNone : Source::kIncoming;
  size_t found = 0;
  for (const std::string& message : incoming)
    if (found < lines.size() &&
        Holds(message, lines[found], last_cut && found + 1 == lines.size()))
      ++found;
  return found == lines.size() ? Source::kIncoming : Source::kNone;
}

// "NEWS.NEW still holds them (an intake stopped ...)" and the promotion's.
std::string Stopped(Source source, const char* what, const char* between) {
  if (source == Source::kIncoming)
    return std::string("NEWS.NEW still holds ") + what + " (an intake stopped " + between + ")";
  return std::string("the waiting list still holds ") + what + " (a promotion stopped " + between +
         ")";
}

// The temporaries of a run that stopped between its two renames: which
// combination with the store's files pairs soundly.
bool HintMoves(const StoreNames& names, const PairScan& scan, std::string& report) {
  // Only regular files are looked into: a FIFO in their place must not hang.
  bool index_temp = RegularFileEntry(names.index_temporary);
  bool text_temp = RegularFileEntry(names.text_temporary);
  if (!index_temp && !text_temp) return false;
  struct Trial {
    const char* index;
    const char* text;
    bool needs_index_temp;
    bool needs_text_temp;
  } trials[] = {
      {names.index, names.text_temporary, false, true},
      {names.index_temporary, names.text, true, false},
      {names.index_temporary, names.text_temporary, true, true},
  };
  for (const Trial& t : trials) {
    if ((t.needs_index_temp && !index_temp) || (t.needs_text_temp && !text_temp)) continue;
    if (!t.needs_index_temp && !scan.index_exists) continue;
    if (!t.needs_text_temp && !scan.text_exists) continue;
    PairScan trial = ScanPair(t.index, t.text, "index", "text");
    if (!PairsSoundly(trial)) continue;
    std::string moves;
    if (t.needs_index_temp) moves += std::string(names.index_temporary) + " to " + names.index;
    if (t.needs_text_temp) {
      if (!moves.empty()) moves += " and ";
      moves += std::string(names.text_temporary) + " to " + names.text;
    }
    report += std::string(kRepair) +
              "the current directory holds the matching file(s) of a run that "
              "stopped between its renames; move " + moves + "\n";
    return true;
  }
  return false;
}

// Records beyond the text: their text never reached the disk (a power cut
// that kept the index's new size and not the text's). Every record before
// them pairs with its separator.
bool OnlyRecordsBeyondTheText(const PairScan& scan) {
  if (!scan.index_exists || !scan.text_exists || scan.unreadable) return false;
  if (scan.mismatches != 0 || scan.records <= scan.separators) return false;
  size_t expected = 1 + (EndsInPartialRecord(scan) ? 1 : 0) + (scan.cut_mark_at >= 0 ? 1 : 0);
  return scan.faults.size() == expected;
}

// An index that holds no record. True when it told the repair.
bool HintEmptyIndex(const StoreNames& names, const PairScan& scan, std::string& report) {
  const std::string index = names.index;
  const std::string text = names.text;
  if (scan.index_exists && scan.index_bytes == 0) {
    // A new index is created right before its first records are written:
    // a run killed in between leaves it empty, and the text beside it holds
    // only articles that no record names (still in NEWS.NEW, or still
    // waiting).
    report += std::string(kRepair) + names.index_short + " holds no record (a run stopped " +
              "between creating it and writing its first records); remove " + index +
              (scan.text_exists ? " and " + text : std::string()) + "\n";
    return true;
  }
  return false;
}

// A text with no index beside it (nor one a stopped run was writing). True
// when it told the repair.
bool HintTextAlone(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
                   std::string& report) {
  const std::string text = names.text;
  if (!scan.index_exists && scan.text_exists && !RegularFileEntry(names.index_temporary)) {
    // No record names the text's articles, so removing it drops no listed
    // article. What is left alone is a text whose index a stopped run had
    // not yet created, or the second of two erases (the index goes first)
    // when a store runs empty.
    Source source = HeldElsewhere(scan.orphan_lines, scan.last_orphan_cut, waiting);
    std::string cause =
        source == Source::kNone
            ? std::string(" (a run stopped between erasing the two files)")
            : ", and " + Stopped(source, "them",
                                 "after writing their text and before creating the index");
    report += std::string(kRepair) + "no index names the articles of " + names.text_short +
              cause + "; remove " + text + "\n";
    return true;
  }
  return false;
}

// An append stopped part way, whose articles still stand elsewhere: the
// text cut back to where they begin. True when it told the repair.
bool HintAppendCutShort(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
                        bool text_ahead, bool mark_cut, std::string& report) {
  const std::string index = names.index;
  const std::string text = names.text;
  Source source = Source::kNone;
  if (text_ahead || mark_cut) {
    source = HeldElsewhere(scan.orphan_lines, scan.last_orphan_cut, waiting);
    if (source != Source::kNone) {
      const int64_t cut_at = text_ahead ? scan.orphan_from : scan.cut_mark_at;
      const std::string what =
          text_ahead ? names.text_short + std::string(" goes on after the text of its last record "
                                                      "with articles that no record names; ") +
                           Stopped(source, "them", "between appending the text and the index")
                     : names.text_short + std::string(" ends in the separator mark of an article "
                                                      "cut short; ") +
                           Stopped(source, "that article", "while appending its text");
      const std::string partial = EndsInPartialRecord(scan)
                                      ? " and " + index + " to " + std::to_string(scan.records) +
                                            " records"
                                      : std::string();
      const std::string cut = cut_at == 0 ? "remove " + text + " and " + index
                                          : "cut " + text + " to " + std::to_string(cut_at) +
                                                " bytes" + partial;
      report += std::string(kRepair) + what + "; " + cut + "\n";
      return true;
    }
  }
  return false;
}

// Records beyond the text: the index cut back to the records the text
// holds. True when it told the repair.
bool HintRecordsBeyond(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
                       std::string& report) {
  const std::string index = names.index;
  const std::string text = names.text;
  if (OnlyRecordsBeyondTheText(scan)) {
    const int64_t beyond = scan.records - scan.separators;
    Source held = int64_t(scan.records_beyond_lines.size()) == beyond
                      ? HeldElsewhere(scan.records_beyond_lines, false, waiting)
                      : Source::kNone;
    std::string where = held == Source::kIncoming  ? "; NEWS.NEW still holds them"
                        : held == Source::kWaiting ? "; the waiting list still holds them"
                                                   : "; they are lost";
    std::string cut_text = scan.cut_mark_at >= 0 ? " and " + text + " to " +
                                                       std::to_string(scan.cut_mark_at) + " bytes"
                                                 : std::string();
    report += std::string(kRepair) + names.index_short + " names " + std::to_string(beyond) +
              " article(s) beyond the text of " + names.text_short +
              " (their text never reached the disk: a power cut after the index did)" + where +
              "; cut " + index + " to " + std::to_string(scan.separators) + " records" +
              cut_text + "\n";
    return true;
  }
  return false;
}

// A broken store for which no change of files is known that loses no
// article's text.
void HintNoRepair(const StoreNames& names, const PairScan& scan, bool text_ahead,
                  std::string& report) {
  if (text_ahead) {
    report += std::string(kNoRepair) + "the " + std::to_string(scan.separators - scan.records) +
              " separator line(s) of " + names.text_short + " from offset " +
              std::to_string(scan.orphan_from) +
              " name no record, and neither NEWS.NEW nor the waiting list holds such articles: "
              "they may be marks inside the text of record " + std::to_string(scan.records) +
              ", which a cut would discard; keep a copy of the store and mend it by hand\n";
  } else if (scan.counts_differ || scan.index_exists != scan.text_exists || scan.cut_mark_at >= 0) {
    report += std::string(kNoRepair) +
              "the checker knows no change of its files that makes this store sound without "
              "losing an article's text; keep a copy of the store and mend it by hand\n";
  }
}

}  // namespace

void HintRepair(const StoreNames& names, const PairScan& scan, const PairScan* waiting,
                std::string& report) {
  if (HintEmptyIndex(names, scan, report)) return;
  if (HintTextAlone(names, scan, waiting, report)) return;

  // An append stopped part way (intake and promotion write the text first):
  // text that no record names after the last record's, or a separator mark
  // cut short where the text ends, perhaps a partial record.
  const bool text_ahead = scan.separators > scan.records && OnlyAnAppendCutShort(scan);
  const bool mark_cut = scan.cut_mark_at >= 0 && scan.separators == scan.records &&
                        OnlyAnAppendCutShort(scan);
  if (HintAppendCutShort(names, scan, waiting, text_ahead, mark_cut, report)) return;
  if (HintRecordsBeyond(names, scan, waiting, report)) return;
  if (HintMoves(names, scan, report)) return;
  HintNoRepair(names, scan, text_ahead, report);
}

void HintPromotionRepair(const PairScan& newspaper, const PairScan& waiting, int duplicates,
                         std::string& report) {
  // The front of the waiting list standing at the end of the newspaper
  // too is a promotion stopped after it appended to the newspaper and
  // before it replaced the waiting list: the newspaper is cut back, and
  // the next batch job promotes them again. The kill may have come in the
  // middle of the append: the newspaper's text ahead of its records, its
  // index ending in a partial record.
  // Only the keys a few promotions move are kept.
  size_t k = size_t(duplicates);
  size_t r = size_t(newspaper.records_read);
  const size_t kept = newspaper.trailing_keys.size();
  bool promotion_stopped = OnlyAnAppendCutShort(newspaper) && k <= r &&
                           k <= size_t(waiting.records_read) &&
                           newspaper.separators >= int64_t(r) && k <= kept &&
                           k <= waiting.leading_keys.size() &&
                           newspaper.trailing_offsets.size() == kept;
  for (size_t i = 0; promotion_stopped && i < k; ++i)
    promotion_stopped = waiting.leading_keys[i] == newspaper.trailing_keys[kept - k + i];
  if (!promotion_stopped) return;
  std::string cut = r == k ? "remove \\FBB\\KORVUN\\NEWS.DT1 and \\FBB\\KORVUN\\NEWS.TX1"
                           : "cut \\FBB\\KORVUN\\NEWS.DT1 to " + std::to_string(r - k) +
                                 " records and \\FBB\\KORVUN\\NEWS.TX1 to " +
                                 std::to_string(newspaper.trailing_offsets[kept - k]) + " bytes";
  report += std::string(kRepair) + "the first " + std::to_string(k) +
            " waiting article(s) stand at the end of the newspaper too (a promotion "
            "stopped before it replaced the waiting list); " + cut + "\n";
}

}  // namespace check
