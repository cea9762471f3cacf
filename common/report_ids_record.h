// The report-id counter table: both the in-memory table and, byte for byte,
// the stored registry value. Pure functions over bytes (no platform calls),
// so they can be built natively for fuzzing.
#ifndef OSTREL_COMMON_REPORT_IDS_RECORD_H_
#define OSTREL_COMMON_REPORT_IDS_RECORD_H_

#include <cstddef>
#include <cstdint>

// The table has room for this many report ids.
constexpr uint32_t kMaxReportIds = 20;

// 124 bytes, little-endian (the byte order of every machine this runs on, so
// the structure is the stored form as it stands).
struct ReportIdsRecord {
  // Used entries, 0 to kMaxReportIds; entries at and after it are unused.
  uint32_t count;
  uint32_t ids[kMaxReportIds];
  // Occurrences of each id; wraps from 65535 to 0.
  uint16_t counts[kMaxReportIds];
};
constexpr size_t kReportIdsRecordSize = 124;
static_assert(sizeof(ReportIdsRecord) == kReportIdsRecordSize, "stored record is 124 bytes");
static_assert(offsetof(ReportIdsRecord, count) == 0, "count at offset 0");
static_assert(offsetof(ReportIdsRecord, ids) == 4, "ids at offset 4");
static_assert(offsetof(ReportIdsRecord, counts) == 84, "counts at offset 84");

// Counts one occurrence of |id|: adds 1 to its entry, or appends it with
// count 1; with the table full a new id is dropped.
void CountReportId(ReportIdsRecord* record, uint32_t id);

// Takes |size| bytes at |data| as a stored record. True only for exactly
// kReportIdsRecordSize bytes whose count is at most kMaxReportIds; anything
// else is not a record and leaves *record untouched.
bool ParseReportIdsRecord(const uint8_t* data, size_t size, ReportIdsRecord* record);

// Adds each used entry of |from| into |into|: its count goes to every used
// entry of |into| with the same id; an id found nowhere is appended while
// |into| has room and dropped when it is full. Entries beyond kMaxReportIds
// are never touched, whatever the count fields say.
void MergeReportIds(ReportIdsRecord* into, const ReportIdsRecord& from);

#endif  // OSTREL_COMMON_REPORT_IDS_RECORD_H_
