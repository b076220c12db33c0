// Today's stamp of the store and the zero filler of its records.
#include <gtest/gtest.h>

#include <ctime>

#include "host/host.h"
#include "runtime/io.h"
#include "store/store.h"

namespace {

TEST(Store, TodayStampIsSixDigitsAndRecordsCarryZeroFiller) {
  ShortString<6> stamp = TodayStamp();
  ASSERT_EQ(stamp.size(), 6);
  for (char c : stamp.view()) EXPECT_TRUE(c >= '0' && c <= '9');
  ArticleRecord record;
  record.author = "N0CALL";
  record.title = "abc";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  EXPECT_EQ(bytes[14], 3);
  EXPECT_EQ(bytes[14 + 4], 0);
  EXPECT_EQ(SeparatorLine(record).view(), "-[@] N0CALL  abc");
}

// TodayStamp through a faked clock: year 1996 and 2024 both give YYMMDD.
TEST(Store, TodayStampFromTheSystemDate) {
  struct Day {
    int year, month, day;
    const char* stamp;
  };
  static time_t fake_now = 1000;
  for (const Day& d : {Day{1996, 1, 5, "960105"}, Day{2024, 3, 5, "240305"},
                       Day{2000, 12, 31, "001231"}}) {
    static struct tm fake;
    fake = {};
    // Another second each time: the calendar is worked out once a second.
    ++fake_now;
    host.time = [](time_t* out) {
      if (out != nullptr) *out = fake_now;
      return fake_now;
    };
    fake.tm_year = d.year - 1900;
    fake.tm_mon = d.month - 1;
    fake.tm_mday = d.day;
    host.localtime_r = [](const time_t*, struct tm* out) {
      *out = fake;
      return out;
    };
    EXPECT_EQ(TodayStamp().view(), d.stamp);
    host = real_host;
  }
}

}  // namespace
