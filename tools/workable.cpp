// Whether the store can work, beside whether it is consistent: the settings
// as the server reads them (and each slip in them), the deny list, what the
// board's user (the store directory's owner, or --user NAME) may read and
// write, each store's count against its limits, a kept NEWS.BAD and the room
// left on the disk. What stops the board from working counts apart from the
// faults of consistency: the verdict then says so and the exit status is 3.
#include <grp.h>
#include <pwd.h>

#include <string>
#include <vector>

#include "store/settings_read.h"
#include "tools/check_parts.h"
#include "tools/storecheck.h"

namespace {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name;
};

// The account of a user name, or of the store directory's owner.
bool FindAccount(const char* user, const struct stat& directory, Account& account) {
  struct passwd* entry = user != nullptr ? getpwnam(user) : getpwuid(directory.st_uid);
  if (entry == nullptr) {
    if (user != nullptr) return false;
    account.uid = directory.st_uid;  // an owner the system does not name
    account.gid = directory.st_gid;
    account.groups = {directory.st_gid};
    account.name = std::to_string(directory.st_uid);
    return true;
  }
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
  account.name = entry->pw_name;
  int count = 64;
  account.groups.resize(size_t(count));
  if (getgrouplist(entry->pw_name, entry->pw_gid, account.groups.data(), &count) < 0) {
    account.groups.resize(size_t(count));
    getgrouplist(entry->pw_name, entry->pw_gid, account.groups.data(), &count);
  }
  account.groups.resize(size_t(count));
  return true;
}

// Whether the account may do `want` (4 read, 2 write, 1 enter) to the entry,
// as the programs judge it: root by the read-only attribute alone (a file
// with no write bit at all), anyone else by the permission bits too.
bool Allows(const struct stat& st, const Account& account, int want) {
  if ((want & 2) != 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return false;
  if (account.uid == 0) return true;
  int bits = int(st.st_mode) & 7;
  if (st.st_uid == account.uid) {
    bits = (int(st.st_mode) >> 6) & 7;
  } else {
    for (gid_t group : account.groups)
      if (group == st.st_gid) bits = (int(st.st_mode) >> 3) & 7;
  }
  return (bits & want) == want;
}

std::string ModeText(const struct stat& st) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", unsigned(st.st_mode & 0777));
  return text;
}

std::string Limit(int32_t value) { return value > 0 ? std::to_string(value) : "off"; }

struct WorkReport {
  StoreCheckResult& result;
  void Line(const std::string& text) { result.report += text + "\n"; }
  void CannotWork(const std::string& text) {
    ++result.cannot_work;
    Line("  cannot work: " + text);
  }
};

void ReportSettings(WorkReport& out, SettingsRead& settings) {
  std::vector<std::string> slips;
  settings = ReadSettingsForSysop(
      [](void* context, std::string_view slip) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(slip);
      },
      &slips);
  if (!settings.opened) {
    out.Line("Settings (NEWS.CFG): missing");
    out.CannotWork("NEWS.CFG missing: every run of quirax stops at \"NEWS.CFGNot found.\"; "
                   "advice: write it, for example \"NumOfNews=20\", readable by the board's user");
    return;
  }
  out.Line("Settings (NEWS.CFG): NumOfNews " + std::to_string(settings.num_of_news) +
           ", Verbose " + (settings.verbose ? "on" : "off") + ", MaxAge " +
           Limit(settings.max_age) + ", MaxSize " + Limit(settings.max_size) + ", MaxWaiting " +
           Limit(settings.max_waiting));
  for (const std::string& slip : slips)
    out.CannotWork(slip + "; advice: mend the line (see quirax(1))");
}

void ReportLimits(WorkReport& out, const SettingsRead& settings) {
  const StoreCheckResult& r = out.result;
  out.Line("Newspaper holds " + std::to_string(r.newspaper.records) + " of NumOfNews " +
           std::to_string(settings.num_of_news) + "; the waiting list " +
           std::to_string(r.waiting.records) +
           (settings.max_waiting > 0 ? " of MaxWaiting " + std::to_string(settings.max_waiting)
                                     : std::string(" (no MaxWaiting)")));
  if (settings.max_waiting > 0 && r.waiting.records >= settings.max_waiting)
    out.Line("  note: the waiting list is full: incoming articles that would wait are not filed");
}

void ReportDenyList(WorkReport& out) {
  if (EntryExists(kDenyListFile)) return;
  out.CannotWork("CallSign.NOT missing: no article is filed and NEWS.NEW waits until it "
                 "exists; advice: create it (an empty file refuses nobody), readable by the "
                 "board's user");
}

// Each file the board's runs read or write, and the directory itself.
void ReportAccess(WorkReport& out, const char* user) {
  struct stat directory;
  if (!EntryStatus(kStoreDirectory, directory)) return;
  Account account;
  if (!FindAccount(user, directory, account)) {
    out.CannotWork(std::string("no user ") + user + " on this system");
    return;
  }
  out.Line("Access for " + account.name +
           (user != nullptr ? std::string(" (--user)") : std::string(" (the store's owner)")) +
           ":");
  struct Needed {
    const char* name;
    int want;
    const char* why;
  };
  const Needed needed[] = {
      {kStoreDirectory, 7, "the runs make, rename and remove files in it"},
      {kConfigFile, 4, "every quirax run reads it"},
      {kDenyListFile, 4, "every intake reads it"},
      {kNewspaperIndex, 6, "the runs read and change it"},
      {kNewspaperText, 6, "the runs read and change it"},
      {kWaitingIndex, 6, "the runs read and change it"},
      {kWaitingText, 6, "the runs read and change it"},
      {kIncomingFile, 6, "the board writes it and the batch job takes it in"},
  };
  int refused = 0;
  for (const Needed& entry : needed) {
    struct stat st;
    if (!EntryStatus(entry.name, st) || Allows(st, account, entry.want)) continue;
    ++refused;
    const std::string path = HostPathFor(entry.name);
    const char* verb = entry.want == 4 ? "read" : entry.want == 6 ? "read and write" : "use";
    const bool read_only = S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
    out.CannotWork(path + ": " + account.name + " may not " + verb + " it (owner " +
                   UserNameOf(st.st_uid) + ":" + GroupNameOf(st.st_gid) + ", mode " + ModeText(st) +
                   (read_only ? ", read-only for every user" : "") + "), but " + entry.why +
                   "; advice: chown " + account.name + ": '" + path + "' && chmod u+" +
                   (entry.want == 7 ? "rwx" : entry.want == 6 ? "rw" : "r") + " '" + path + "'");
  }
  if (refused == 0) out.Line("  every file of the store can be used");
}

void ReportSetAside(WorkReport& out) {
  const int64_t bad = FileSize(kIncomingBad);
  if (bad < 0) return;
  out.Line("NEWS.BAD (" + std::to_string(bad) +
           " bytes): a NEWS.NEW that a batch job could not take in whole (quirax said why on "
           "standard error, in quirax.log)");
  out.Line("  advice: look at it; mend it (CR LF line ends, a \"From:\" line in each message) "
           "and move it back to NEWS.NEW for the next batch job, or remove it");
}

void ReportRoom(WorkReport& out) {
  const int64_t room = FreeRoomBeside(kConfigFile);
  if (room < 0 || room >= kLowRoomBytes) return;
  const std::string text = "only " + std::to_string(room / 1024) +
                           " KiB free on the store's file system: the board cuts news.new when "
                           "its disk is full";
  out.Line("  warning: " + text);
  TellSysop(HostPathFor(kStoreDirectory), text, 0);
}

}  // namespace

void ReportWorkable(StoreCheckResult& result, const char* user) {
  WorkReport out{result};
  SettingsRead settings;
  ReportSettings(out, settings);
  ReportLimits(out, settings);
  ReportDenyList(out);
  ReportAccess(out, user);
  ReportSetAside(out);
  ReportRoom(out);
  TakeIoError();
}
