#include "common/report_ids_record.h"

#include <cstring>

namespace {

uint32_t UsedEntries(const ReportIdsRecord& record) {
  return record.count < kMaxReportIds ? record.count : kMaxReportIds;
}

}  // namespace

void CountReportId(ReportIdsRecord* record, uint32_t id) {
  const uint32_t used = UsedEntries(*record);
  for (uint32_t i = 0; i < used; ++i) {
    if (record->ids[i] == id) {
      ++record->counts[i];
      return;
    }
  }
  if (used < kMaxReportIds) {
    record->ids[used] = id;
    record->counts[used] = 1;
    record->count = used + 1;
  }
}

bool ParseReportIdsRecord(const uint8_t* data, size_t size, ReportIdsRecord* record) {
  if (data == nullptr || size != kReportIdsRecordSize) return false;
  ReportIdsRecord parsed;
  memcpy(&parsed, data, sizeof(parsed));
  // A count above the table's room would make every walk over the entries
  // run past the table: such a value is corrupt, not a record.
  if (parsed.count > kMaxReportIds) return false;
  *record = parsed;
  return true;
}

void MergeReportIds(ReportIdsRecord* into, const ReportIdsRecord& from) {
  const uint32_t from_used = UsedEntries(from);
  for (uint32_t f = 0; f < from_used; ++f) {
    const uint32_t into_used = UsedEntries(*into);
    bool matched = false;
    // Every matching entry gets the count, not only the first.
    for (uint32_t i = 0; i < into_used; ++i) {
      if (into->ids[i] == from.ids[f]) {
        into->counts[i] = static_cast<uint16_t>(into->counts[i] + from.counts[f]);
        matched = true;
      }
    }
    if (!matched && into_used < kMaxReportIds) {
      into->ids[into_used] = from.ids[f];
      into->counts[into_used] = from.counts[f];
      into->count = into_used + 1;
    }
  }
}
