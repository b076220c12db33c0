// Record files: count, position, end, and the window of records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/runtime/layer_fixture.h"

namespace {

using layer_test::LayerTest;

// ---------------------------------------------------------------------------
// Record files.

TEST_F(LayerTest, RecordCountPositionAndEnd) {
  Put("r.dat", std::string(250, 'r'));
  // 250 bytes hold two whole records of 102 (204 bytes) and 46 over, and the count leaves the
  // partial record out.
  TryOpenRecords(records_, "r.dat", 102);
  ASSERT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryRecordCount(records_), 2);
  char place[102];
  TryReadRecord(records_, place);
  TryReadRecord(records_, place);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(TryRecordPosition(records_), 2);
  // The position already equals the count, yet this is not the end: the end is judged by bytes
  // left, not by whole records. A loop that runs until the end would therefore meet error 100 on
  // the 46 bytes.
  EXPECT_FALSE(TryRecordsAtEnd(records_));  // 46 bytes remain
  TryReadRecord(records_, place);
  EXPECT_EQ(TakeIoError(), 100);
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
}

TEST_F(LayerTest, WritingAtTheCountAddsARecord) {
  Put("w.dat", std::string(204, 'w'));
  TryOpenRecords(records_, "w.dat", 102);
  // 204 / 102 gives a count of 2, and records are numbered from 0, so this seeks to just behind
  // the last one.
  TrySeekRecord(records_, TryRecordCount(records_));
  char record[102];
  std::memset(record, 'n', sizeof record);
  TryWriteRecord(records_, record);
  EXPECT_EQ(TryRecordCount(records_), 3);
  EXPECT_TRUE(TryRecordsAtEnd(records_));
  // Reading back what was just written sees it.
  TrySeekRecord(records_, 2);
  char back[102];
  TryReadRecord(records_, back);
  EXPECT_EQ(std::memcmp(back, record, 102), 0);
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("w.dat"), std::string(204, 'w') + std::string(102, 'n'));
}

TEST_F(LayerTest, ManyRecordsRoundTripThroughTheWindow) {
  TryCreateRecords(records_, "m.dat", 102);
  char record[102];
  for (int i = 0; i < 2000; ++i) {
    // Neighbouring records get different letters, so a record read from the wrong place shows.
    std::memset(record, 'a' + i % 26, sizeof record);
    TryWriteRecord(records_, record);
  }
  TrySeekRecord(records_, 0);
  int bad = 0;
  for (int i = 0; i < 2000; ++i) {
    TryReadRecord(records_, record);
    // Checking the first and the last byte catches a record of which only one part was filled
    // correctly.
    if (record[0] != char('a' + i % 26) || record[101] != char('a' + i % 26)) ++bad;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(TryRecordsAtEnd(records_));
  TryCloseRecords(records_);
  EXPECT_EQ(TakeIoError(), 0);
  EXPECT_EQ(Get("m.dat").size(), 2000u * 102);
}

}  // namespace
