// The batch job of one message, the board's common case, asks the host
// little: NEWS.NEW is opened once for the check, the first pass and the
// filing (after the existence test that comes before the board's lock);
// the store directory is listed once for every look-up of the store's own
// files; the deny list is opened once; the run's user is asked once; the
// newspaper's index is opened once for the intake's count, keys and append,
// and its text once for the question whether it exists and the append.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "tests/server/intake_fixture.h"

namespace {

using namespace intake_test;

struct Counts {
  int incoming_opens = 0;
  int store_listings = 0;
  int deny_list_opens = 0;
  int euid_asked = 0;
  int index_opens = 0;
  int text_opens = 0;
};
Counts counts;
std::string counts_file;

bool EndsWith(const char* path, const char* name) {
  const size_t p = std::strlen(path);
  const size_t n = std::strlen(name);
  return p >= n && std::strcmp(path + p - n, name) == 0;
}
int CountingOpen(const char* path, int flags, mode_t mode) {
  if (EndsWith(path, "/NEWS.NEW")) ++counts.incoming_opens;
  if (EndsWith(path, "/CallSign.NOT")) ++counts.deny_list_opens;
  if (EndsWith(path, "/NEWS.DT1")) ++counts.index_opens;
  if (EndsWith(path, "/NEWS.TX1")) ++counts.text_opens;
  return real_host.open(path, flags, mode);
}
DIR* CountingOpendir(const char* path) {
  if (EndsWith(path, "/FBB/KORVUN/")) ++counts.store_listings;
  return real_host.opendir(path);
}
uid_t CountingGeteuid() {
  ++counts.euid_asked;
  return real_host.geteuid();
}
// The child tells its counts through a file as it ends.
void ExitWithCounts(int status) {
  if (FILE* out = std::fopen(counts_file.c_str(), "w")) {
    std::fprintf(out, "%d %d %d %d %d %d", counts.incoming_opens, counts.store_listings,
                 counts.deny_list_opens, counts.euid_asked, counts.index_opens, counts.text_opens);
    std::fclose(out);
  }
  _exit(status);
}

class IntakeCalls : public IntakeTest {
 protected:
  Counts RunCounting() {
    counts_file = drive_.work() + "/../counts";
    RunResult r = Run([] {
      host.open = CountingOpen;
      host.opendir = CountingOpendir;
      host.geteuid = CountingGeteuid;
      host.exit_process = ExitWithCounts;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    Counts got;
    FILE* in = std::fopen(counts_file.c_str(), "r");
    EXPECT_NE(in, nullptr);
    if (in != nullptr) {
      EXPECT_EQ(std::fscanf(in, "%d %d %d %d %d %d", &got.incoming_opens, &got.store_listings,
                            &got.deny_list_opens, &got.euid_asked, &got.index_opens,
                            &got.text_opens),
                6);
      std::fclose(in);
    }
    return got;
  }
};

TEST_F(IntakeCalls, OneMessageOpensNewsNewOnceAndListsTheStoreOnce) {
  drive_.Configure(10, true);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", kGood1);
  const Counts got = RunCounting();
  EXPECT_EQ(got.incoming_opens, 2);  // the existence test before the board's lock, then one
  // One listing answers every look-up of the store's own files; the board's
  // lock (which the board may spell in any case, and writes whenever it
  // likes) is looked up afresh.
  EXPECT_LE(got.store_listings, 2);
  EXPECT_EQ(got.deny_list_opens, 1);
  EXPECT_LE(got.euid_asked, 1);
  // The newspaper's index: its count before the waiting list is looked at,
  // the intake's note of the store, and one open for the intake's count of
  // it, the reading of its keys and the append.
  EXPECT_LE(got.index_opens, 3);
  // The newspaper's text: the intake's note of the store reads its end
  // twice, and one open asks whether it exists and takes the append.
  EXPECT_LE(got.text_opens, 3);
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
  std::vector<Article> expected = {kOld1};
  for (const Article& filed : Today1()) expected.push_back(filed);
  ExpectNewspaper(expected);
}

// A full newspaper: the waiting list is made by the run, and found again
// by the look-ups after its create without a listing of its own.
TEST_F(IntakeCalls, TheWaitingListMadeByTheRunIsFoundWithoutListingAgain) {
  drive_.Configure(1, true);
  Newspaper({kOld1});
  drive_.Write("NEWS.NEW", kGood1 + kGood2);
  const Counts got = RunCounting();
  EXPECT_EQ(got.incoming_opens, 2);
  EXPECT_LE(got.store_listings, 2);
  EXPECT_TRUE(drive_.Exists("NEWS.DT2"));
  EXPECT_TRUE(drive_.Exists("NEWS.TX2"));
  EXPECT_FALSE(drive_.Exists("NEWS.NEW"));
}

}  // namespace
