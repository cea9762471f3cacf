// The report-id record alone: its layout, counting, parsing and merging,
// without the registry.
#include "common/report_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/reg_key.h"
#include "common/scoped_handle.h"
#include "tests/common/mutex_holder_fixture.h"
#include "tests/common/registry_fixture.h"
#include "tests/common/report_ids_fixture.h"

namespace {

TEST(ReportIdsRecordTest, LayoutIsTheStoredForm) {
  ReportIdsRecord record = MakeRecord({{0x0E41DB6B, 0x0102}});
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
  const uint8_t expected_head[] = {1, 0, 0, 0, 0x6B, 0xDB, 0x41, 0x0E};
  EXPECT_EQ(0, memcmp(expected_head, bytes, sizeof(expected_head)));
  EXPECT_EQ(0x02, bytes[84]);
  EXPECT_EQ(0x01, bytes[85]);
  EXPECT_EQ(124u, sizeof(record));
}

TEST(ReportIdsRecordTest, CountingAppendsThenCounts) {
  ReportIdsRecord record = {};
  CountReportId(&record, 7);
  CountReportId(&record, 9);
  CountReportId(&record, 7);
  ExpectSameRecord(MakeRecord({{7, 2}, {9, 1}}), record);
}

TEST(ReportIdsRecordTest, CountingDropsNewIdsWhenFullAndWraps) {
  ReportIdsRecord record = {};
  for (uint32_t id = 100; id < 100 + kMaxReportIds; ++id) CountReportId(&record, id);
  const ReportIdsRecord full = record;
  CountReportId(&record, 5);  // dropped
  ExpectSameRecord(full, record);
  CountReportId(&record, 119);  // present: counted
  EXPECT_EQ(2, record.counts[19]);

  ReportIdsRecord wrapping = MakeRecord({{1, 65535}});
  CountReportId(&wrapping, 1);
  EXPECT_EQ(0, wrapping.counts[0]);
  EXPECT_EQ(1u, wrapping.count);
}

TEST(ReportIdsRecordTest, ParseTakesOnlyWholeSaneRecords) {
  ReportIdsRecord stored = MakeRecord({{1, 2}, {3, 4}});
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&stored),
                             reinterpret_cast<uint8_t*>(&stored) + sizeof(stored));
  ReportIdsRecord parsed = {};
  ASSERT_TRUE(ParseReportIdsRecord(bytes.data(), bytes.size(), &parsed));
  ExpectSameRecord(stored, parsed);

  const ReportIdsRecord untouched = MakeRecord({{42, 42}});
  for (size_t size : {size_t{0}, size_t{4}, size_t{100}, size_t{123}, size_t{125}}) {
    std::vector<uint8_t> other(size, 0);
    parsed = untouched;
    EXPECT_FALSE(ParseReportIdsRecord(other.data(), other.size(), &parsed)) << size;
    ExpectSameRecord(untouched, parsed);
  }
  EXPECT_FALSE(ParseReportIdsRecord(nullptr, 124, &parsed));

  for (uint32_t count : {uint32_t{20}, uint32_t{21}, uint32_t{1000}, uint32_t{0xFFFFFFFF}}) {
    memcpy(bytes.data(), &count, 4);
    parsed = untouched;
    EXPECT_EQ(count <= kMaxReportIds, ParseReportIdsRecord(bytes.data(), bytes.size(), &parsed))
        << count;
  }
}

// One merge: |from| merged into |into| gives |expected|.
struct MergeCase {
  const char* what;
  ReportIdsRecord into;
  ReportIdsRecord from;
  ReportIdsRecord expected;
};

TEST(ReportIdsRecordTest, MergeTable) {
  ReportIdsRecord full = {};
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    full.ids[i] = 500 + i;
    full.counts[i] = 1;
  }
  full.count = kMaxReportIds;
  ReportIdsRecord full_plus = full;
  full_plus.counts[3] = 6;

  MergeCase cases[] = {
      {"into empty", {}, MakeRecord({{7, 2}, {9, 1}}), MakeRecord({{7, 2}, {9, 1}})},
      {"matching adds", MakeRecord({{7, 5}}), MakeRecord({{7, 2}}), MakeRecord({{7, 7}})},
      {"every matching entry", MakeRecord({{7, 1}, {8, 1}, {7, 10}}), MakeRecord({{7, 2}}),
       MakeRecord({{7, 3}, {8, 1}, {7, 12}})},
      {"appends", MakeRecord({{7, 1}}), MakeRecord({{9, 4}, {7, 1}}),
       MakeRecord({{7, 2}, {9, 4}})},
      {"full drops new", full, MakeRecord({{1, 9}}), full},
      {"full counts present", full, MakeRecord({{1, 9}, {503, 5}}), full_plus},
      {"wraps", MakeRecord({{7, 65535}}), MakeRecord({{7, 2}}), MakeRecord({{7, 1}})},
      {"nothing from", MakeRecord({{7, 1}}), {}, MakeRecord({{7, 1}})},
  };
  for (MergeCase& c : cases) {
    MergeReportIds(&c.into, c.from);
    SCOPED_TRACE(c.what);
    ExpectSameRecord(c.expected, c.into);
  }
}

// A record at the start of a larger block of 0xAB bytes, as a table whose
// count field lies would meet the memory after it. A walk that trusted such a
// count would read the block's bytes as entries (ids 0xABABABAB, counts
// 0xABAB) and write into it, which the tests see without any crash: the block
// holds 1000 entries' worth.
class RecordInABlock {
 public:
  explicit RecordInABlock(const ReportIdsRecord& record) : bytes_(kBlockSize, 0xAB) {
    memcpy(bytes_.data(), &record, sizeof(record));
  }
  ReportIdsRecord* record() { return reinterpret_cast<ReportIdsRecord*>(bytes_.data()); }
  // True when no byte after the record has changed.
  bool RestIntact() const {
    for (size_t i = sizeof(ReportIdsRecord); i < bytes_.size(); ++i)
      if (bytes_[i] != 0xAB) return false;
    return true;
  }

 private:
  static constexpr size_t kBlockSize = 4 + 1000 * 4 + 1000 * 2;
  std::vector<uint8_t> bytes_;
};

ReportIdsRecord WithCount(ReportIdsRecord record, uint32_t count) {
  record.count = count;
  return record;
}

// The full table of ids 500 to 519, each counted once.
ReportIdsRecord FullTable() {
  ReportIdsRecord full = {};
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    full.ids[i] = 500 + i;
    full.counts[i] = 1;
  }
  full.count = kMaxReportIds;
  return full;
}

// Count fields above the table's room (possible only in a record nobody
// parsed) still keep every walk inside the table. Just past the table, ids[20]
// would be the first two counts read as one number (0x00010001 when both are
// 1) and counts[20] the first bytes after the record.
TEST(ReportIdsRecordTest, MergeStaysInsideTheTable) {
  ReportIdsRecord from_full = FullTable();
  from_full.ids[5] = 0x00010001;
  ReportIdsRecord merged_full = from_full;

  MergeCase cases[] = {
      {"into counts 21: an id equal to ids[20] is still dropped",
       WithCount(FullTable(), 21), MakeRecord({{0x00010001, 5}}), WithCount(FullTable(), 21)},
      {"from counts 21: entry 20 is not merged", {}, WithCount(from_full, 21), merged_full},
      {"both count 1000", WithCount({}, 1000), WithCount(MakeRecord({{1, 1}}), 1000),
       WithCount({}, 1000)},
      {"both count 1000, into full", WithCount(FullTable(), 1000),
       WithCount(MakeRecord({{0xABABABAB, 1}}), 1000), WithCount(FullTable(), 1000)},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    RecordInABlock into(c.into);
    RecordInABlock from(c.from);
    MergeReportIds(into.record(), *from.record());
    ExpectSameRecord(c.expected, *into.record());
    EXPECT_TRUE(into.RestIntact());
    EXPECT_TRUE(from.RestIntact());
  }
}

TEST(ReportIdsRecordTest, CountingStaysInsideTheTable) {
  struct Case {
    const char* what;
    ReportIdsRecord record;
    uint32_t id;
    ReportIdsRecord expected;
  } cases[] = {
      {"count 21: an id equal to ids[20] is dropped", WithCount(FullTable(), 21), 0x00010001,
       WithCount(FullTable(), 21)},
      {"count 1000: an id equal to the bytes after the table is dropped",
       WithCount(FullTable(), 1000), 0xABABABAB, WithCount(FullTable(), 1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordInABlock block(c.record);
    CountReportId(block.record(), c.id);
    ExpectSameRecord(c.expected, *block.record());
    EXPECT_TRUE(block.RestIntact());
  }
}

}  // namespace
