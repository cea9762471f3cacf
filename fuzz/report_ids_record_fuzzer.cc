// Fuzzes the report-id record: ParseReportIdsRecord with the whole input,
// MergeReportIds with two records taken from its first 248 bytes (raw, so a
// count field may claim more than the table holds), and CountReportId with
// the bytes after them as ids. Each record lives in a heap object of exactly
// its size, so AddressSanitizer catches a walk past the table.
//
// Properties:
// - a record is parsed from exactly 124 bytes with a count of at most 20,
//   byte for byte; anything else leaves the output untouched;
// - merging never raises the count above 20 (nor moves a count above 20);
//   each old entry keeps its place and id and gains the counts of every
//   entry of the other record with its id (modulo 2^16); ids not yet there
//   are appended in order of first appearance, with the sum of their counts,
//   until the table is full: an id is lost only when there is no room;
//   unused entries and the other record are not touched;
// - counting adds 1 to the first entry with the id, or appends the id with
//   count 1 when there is room; a full table drops it and stays as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/report_ids_record.h"
#include "fuzz/fuzz_check.h"

namespace {

uint32_t Used(const ReportIdsRecord& record) {
  return record.count < kMaxReportIds ? record.count : kMaxReportIds;
}

bool SameBytes(const ReportIdsRecord& a, const ReportIdsRecord& b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

void CheckParse(const uint8_t* data, size_t size) {
  ReportIdsRecord untouched;
  memset(&untouched, 0xA5, sizeof(untouched));
  ReportIdsRecord record = untouched;
  const bool parsed = ParseReportIdsRecord(data, size, &record);
  const bool expected = size == kReportIdsRecordSize &&
                        (data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24) <= kMaxReportIds;
  FUZZ_CHECK(parsed == expected);
  if (parsed) {
    FUZZ_CHECK(memcmp(&record, data, kReportIdsRecordSize) == 0);
  } else {
    FUZZ_CHECK(SameBytes(record, untouched));
  }
}

void CheckMerge(const uint8_t* into_bytes, const uint8_t* from_bytes) {
  std::unique_ptr<ReportIdsRecord> into(new ReportIdsRecord);
  std::unique_ptr<ReportIdsRecord> from(new ReportIdsRecord);
  memcpy(into.get(), into_bytes, sizeof(ReportIdsRecord));
  memcpy(from.get(), from_bytes, sizeof(ReportIdsRecord));
  const ReportIdsRecord before = *into;
  const ReportIdsRecord from_before = *from;

  MergeReportIds(into.get(), *from);

  FUZZ_CHECK(SameBytes(*from, from_before));
  const uint32_t old_used = Used(before);
  const uint32_t new_used = Used(*into);
  if (before.count <= kMaxReportIds) {
    FUZZ_CHECK(into->count <= kMaxReportIds);
  } else {
    FUZZ_CHECK(into->count == before.count);  // already full: nothing appended
  }
  FUZZ_CHECK(new_used >= old_used);
  if (new_used > old_used) FUZZ_CHECK(into->count == new_used);

  // The ids the merge must append: those of |from| not among the old
  // entries, in order of first appearance, with the sums of their counts.
  std::vector<uint32_t> new_ids;
  std::vector<uint16_t> new_counts;
  const uint32_t from_used = Used(*from);
  for (uint32_t f = 0; f < from_used; ++f) {
    bool old = false;
    for (uint32_t i = 0; i < old_used; ++i) old = old || before.ids[i] == from->ids[f];
    if (old) continue;
    size_t k = 0;
    while (k < new_ids.size() && new_ids[k] != from->ids[f]) ++k;
    if (k == new_ids.size()) {
      new_ids.push_back(from->ids[f]);
      new_counts.push_back(0);
    }
    new_counts[k] = static_cast<uint16_t>(new_counts[k] + from->counts[f]);
  }

  for (uint32_t i = 0; i < old_used; ++i) {
    uint16_t expected = before.counts[i];
    for (uint32_t f = 0; f < from_used; ++f) {
      if (from->ids[f] == before.ids[i]) expected = static_cast<uint16_t>(expected + from->counts[f]);
    }
    FUZZ_CHECK(into->ids[i] == before.ids[i]);
    FUZZ_CHECK(into->counts[i] == expected);
  }
  // Appended while there was room; dropped only when the table is full.
  const uint32_t room = kMaxReportIds - old_used;
  const uint32_t appended = static_cast<uint32_t>(new_ids.size() < room ? new_ids.size() : room);
  FUZZ_CHECK(new_used == old_used + appended);
  if (appended < new_ids.size()) FUZZ_CHECK(new_used == kMaxReportIds);
  for (uint32_t k = 0; k < appended; ++k) {
    FUZZ_CHECK(into->ids[old_used + k] == new_ids[k]);
    FUZZ_CHECK(into->counts[old_used + k] == new_counts[k]);
  }
  // Entries not in use are left as they were.
  for (uint32_t i = new_used; i < kMaxReportIds; ++i) {
    FUZZ_CHECK(into->ids[i] == before.ids[i] && into->counts[i] == before.counts[i]);
  }

  // A merged table that is a record reads back as itself.
  if (into->count <= kMaxReportIds) {
    ReportIdsRecord again;
    FUZZ_CHECK(ParseReportIdsRecord(reinterpret_cast<const uint8_t*>(into.get()),
                                    kReportIdsRecordSize, &again));
    FUZZ_CHECK(SameBytes(again, *into));
  }
}

void CheckCount(const uint8_t* start_bytes, const uint8_t* ids, size_t id_count) {
  std::unique_ptr<ReportIdsRecord> record(new ReportIdsRecord);
  memcpy(record.get(), start_bytes, sizeof(ReportIdsRecord));
  for (size_t n = 0; n < id_count; ++n) {
    // Few distinct ids, so that repeats are common; the high bits still vary.
    const uint32_t id = ids[n] & 0x80 ? ids[n] : (ids[n] & 0x07) * 0x01010101u;
    const ReportIdsRecord before = *record;
    const uint32_t used = Used(before);
    CountReportId(record.get(), id);
    ReportIdsRecord expected = before;
    uint32_t i = 0;
    while (i < used && before.ids[i] != id) ++i;
    if (i < used) {
      ++expected.counts[i];
    } else if (used < kMaxReportIds) {
      expected.ids[used] = id;
      expected.counts[used] = 1;
      expected.count = used + 1;
    }
    FUZZ_CHECK(SameBytes(*record, expected));
    if (before.count <= kMaxReportIds) FUZZ_CHECK(record->count <= kMaxReportIds);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckParse(data, size);
  {
    ReportIdsRecord untouched{};
    FUZZ_CHECK(!ParseReportIdsRecord(nullptr, kReportIdsRecordSize, &untouched));
  }
  if (size < 2 * kReportIdsRecordSize) return 0;
  CheckMerge(data, data + kReportIdsRecordSize);
  CheckCount(data, data + 2 * kReportIdsRecordSize, size - 2 * kReportIdsRecordSize);
  return 0;
}
