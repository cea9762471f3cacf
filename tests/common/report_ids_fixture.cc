/*
 * Builds report-id records from (id, count) pairs and compares two records slot by slot.
 */
#include "tests/common/report_ids_fixture.h"

ReportIdsRecord MakeRecord(std::initializer_list<std::pair<uint32_t, uint16_t>> entries) {
  ReportIdsRecord record = {};
  for (const auto& entry : entries) {
    record.ids[record.count] = entry.first;
    record.counts[record.count] = entry.second;
    ++record.count;
  }
  return record;
}

void ExpectSameRecord(const ReportIdsRecord& expected, const ReportIdsRecord& actual) {
  EXPECT_EQ(expected.count, actual.count);
  // Every slot up to kMaxReportIds is compared, not only the first count.
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    EXPECT_EQ(expected.ids[i], actual.ids[i]) << i;
    EXPECT_EQ(expected.counts[i], actual.counts[i]) << i;
  }
}
