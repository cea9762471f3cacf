// Helpers shared by the report-id tests: records built from (id, count)
// pairs, a field-by-field comparison, and a fixture over the machine's
// stored table.
#ifndef OSTREL_TESTS_COMMON_REPORT_IDS_FIXTURE_H_
#define OSTREL_TESTS_COMMON_REPORT_IDS_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/locks.h"
#include "common/report_ids.h"
#include "tests/common/registry_fixture.h"

// A record holding |entries| in order, every other field zero.
ReportIdsRecord MakeRecord(std::initializer_list<std::pair<uint32_t, uint16_t>> entries);

// Every field, including the unused entries: nothing may be touched there.
void ExpectSameRecord(const ReportIdsRecord& expected, const ReportIdsRecord& actual);

// The low-integrity question of FlushReportIds, answered "no".
inline bool NotLowIntegrity() { return false; }

// Tests of the machine's stored table: the value is saved first and put back
// afterwards, and each test starts with no value. The table lives in the
// 32-bit view of HKLM\Software (the shipped program is 32-bit), whatever the
// bitness of this build; the 64-bit view's value is kept empty too.
class StoredReportIdsTest : public ::testing::Test {
 protected:
  StoredReportIdsTest()
      : saved_(HKEY_LOCAL_MACHINE, kSharedKey, L"report_ids", KEY_WOW64_32KEY),
        other_view_(HKEY_LOCAL_MACHINE, kSharedKey, L"report_ids", KEY_WOW64_64KEY) {}
  void SetUp() override {
    ASSERT_TRUE(saved_.Delete());
    ASSERT_TRUE(other_view_.Delete());
    ASSERT_EQ(S_OK, lock_.Create(kReportIdsLockName, GetAllAccessSecurityAttributes()));
  }

  bool StoreBytes(const std::vector<uint8_t>& bytes) {
    return saved_.Set(REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  bool StoreRecord(const ReportIdsRecord& record) {
    return saved_.Set(REG_BINARY, &record, sizeof(record));
  }
  // The stored value as a record; fails the test unless it is one.
  ReportIdsRecord Stored() {
    std::vector<uint8_t> bytes;
    DWORD type = 0;
    ReportIdsRecord record = {};
    EXPECT_TRUE(saved_.Get(&bytes, &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ(sizeof(record), bytes.size());
    if (bytes.size() == sizeof(record)) memcpy(&record, bytes.data(), sizeof(record));
    return record;
  }
  bool HasStored() {
    std::vector<uint8_t> bytes;
    return saved_.Get(&bytes);
  }

  static constexpr const wchar_t* kSharedKey = L"Software\\Ostrel\\Ostrel Updater\\Shared";
  ScopedSavedValue saved_;
  ScopedSavedValue other_view_;
  GLock lock_;
};

#endif  // OSTREL_TESTS_COMMON_REPORT_IDS_FIXTURE_H_
