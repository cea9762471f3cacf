// The machine's stored table of report ids, read and merged in the real
// registry.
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

TEST(ReportIdsTest, AllAccessSecurityAttributes) {
  SECURITY_ATTRIBUTES* attributes = GetAllAccessSecurityAttributes();
  ASSERT_NE(nullptr, attributes);
  EXPECT_EQ(attributes, GetAllAccessSecurityAttributes());
  EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), attributes->nLength);
  EXPECT_FALSE(attributes->bInheritHandle);
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  // The three outputs start opposite to the expected answers (a non-null DACL, present FALSE,
  // defaulted TRUE), so each expectation below can only pass if GetSecurityDescriptorDacl wrote
  // that field; a present but null DACL grants every access.
  PACL dacl = reinterpret_cast<PACL>(1);
  ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl,
                                        &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(nullptr, dacl);
  EXPECT_FALSE(defaulted);
}

// Counts each call so a test can tell whether FlushReportIds asked the integrity question at all;
// it always answers "low".
int g_low_integrity_questions = 0;
bool LowIntegrity() {
  ++g_low_integrity_questions;
  return true;
}

TEST_F(StoredReportIdsTest, StoreAndLoadRoundTrip) {
  ReportIdsRecord record = MakeRecord({{1, 2}, {3, 4}});
  ASSERT_EQ(S_OK, StoreReportIds(record));
  ReportIdsRecord loaded = {};
  ASSERT_TRUE(LoadReportIds(&loaded));
  ExpectSameRecord(record, loaded);
  ExpectSameRecord(record, Stored());
}

// What a 32-bit program of the product stored is what this build loads and
// merges into; a table in the 64-bit view is nobody's and stays untouched.
TEST_F(StoredReportIdsTest, TheTableLivesInThe32BitView) {
  // A value written only into the other registry view is not seen by LoadReportIds. The flush
  // below reads the stored count 5, adds 2 and writes 7, and the other view's bytes stay equal to
  // what was set.
  const ReportIdsRecord elsewhere = MakeRecord({{9, 9}});
  ASSERT_TRUE(other_view_.Set(REG_BINARY, &elsewhere, sizeof(elsewhere)));
  ReportIdsRecord loaded = {};
  EXPECT_FALSE(LoadReportIds(&loaded));

  ASSERT_TRUE(StoreRecord(MakeRecord({{1, 5}})));
  FlushReportIds(MakeRecord({{1, 2}}), NotLowIntegrity, &lock_);
  ExpectSameRecord(MakeRecord({{1, 7}}), Stored());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(other_view_.Get(&bytes));
  ASSERT_EQ(sizeof(elsewhere), bytes.size());
  EXPECT_EQ(0, memcmp(&elsewhere, bytes.data(), sizeof(elsewhere)));
}

// A missing value, a 100-byte value of the wrong size and a record with count 21 (above
// kMaxReportIds) each make the load fail, and none of them changes the output record.
TEST_F(StoredReportIdsTest, LoadRefusesWhatIsNotARecord) {
  const ReportIdsRecord untouched = MakeRecord({{42, 42}});
  ReportIdsRecord loaded = untouched;
  EXPECT_FALSE(LoadReportIds(&loaded));  // missing
  ASSERT_TRUE(StoreBytes(std::vector<uint8_t>(100, 1)));
  EXPECT_FALSE(LoadReportIds(&loaded));
  ReportIdsRecord corrupt = MakeRecord({{1, 1}});
  corrupt.count = 21;
  ASSERT_TRUE(StoreRecord(corrupt));
  EXPECT_FALSE(LoadReportIds(&loaded));
  ExpectSameRecord(untouched, loaded);
}

TEST_F(StoredReportIdsTest, FlushWritesTheRecordWhenNothingIsStored) {
  const ReportIdsRecord own = MakeRecord({{kReportIdUserIdFailure, 2}});
  FlushReportIds(own, NotLowIntegrity, &lock_);
  ExpectSameRecord(own, Stored());
}

TEST_F(StoredReportIdsTest, FlushMergesIntoTheStoredTable) {
  ASSERT_TRUE(StoreRecord(MakeRecord({{5, 1}, {kReportIdUserIdFailure, 40}})));
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 2}, {6, 1}}), NotLowIntegrity, &lock_);
  ExpectSameRecord(MakeRecord({{5, 1}, {kReportIdUserIdFailure, 42}, {6, 1}}), Stored());
}

TEST_F(StoredReportIdsTest, FlushReplacesAValueOfAnotherSizeOrACorruptCount) {
  const ReportIdsRecord own = MakeRecord({{kReportIdUserIdFailure, 1}});
  ASSERT_TRUE(StoreBytes(std::vector<uint8_t>(100, 0x11)));
  FlushReportIds(own, NotLowIntegrity, &lock_);
  ExpectSameRecord(own, Stored());

  // A count above 20 would make a merge run past the table.
  ReportIdsRecord corrupt = MakeRecord({{kReportIdUserIdFailure, 7}});
  // Parsing refuses this count, so the flush writes its own record in place of merging: the stored
  // value equals |own|, not 7 plus 1.
  corrupt.count = 0x7FFFFFFF;
  ASSERT_TRUE(StoreRecord(corrupt));
  FlushReportIds(own, NotLowIntegrity, &lock_);
  ExpectSameRecord(own, Stored());
}

TEST_F(StoredReportIdsTest, FlushWritesAFullTableBackUnchanged) {
  ReportIdsRecord full = {};
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    full.ids[i] = 700 + i;
    full.counts[i] = static_cast<uint16_t>(i);
  }
  full.count = kMaxReportIds;
  ASSERT_TRUE(StoreRecord(full));
  // Every slot is taken and kReportIdUserIdFailure is not among ids 700 to 719, so the new id is
  // dropped and the table is written back as it was.
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 3}}), NotLowIntegrity, &lock_);
  ExpectSameRecord(full, Stored());
}

TEST_F(StoredReportIdsTest, FlushSkipsAnEmptyRecordAndALowIntegrityProcess) {
  const ReportIdsRecord before = MakeRecord({{9, 9}});
  ASSERT_TRUE(StoreRecord(before));
  g_low_integrity_questions = 0;
  // An empty record returns before the integrity question. A non-empty one asks once and, being
  // low integrity, stores nothing. Once the stored value is deleted, an empty flush does not
  // create it.
  FlushReportIds(ReportIdsRecord{}, LowIntegrity, &lock_);
  EXPECT_EQ(0, g_low_integrity_questions);  // nothing to store: not even asked
  FlushReportIds(MakeRecord({{9, 1}}), LowIntegrity, &lock_);
  EXPECT_EQ(1, g_low_integrity_questions);
  ExpectSameRecord(before, Stored());
  FlushReportIds(ReportIdsRecord{}, NotLowIntegrity, &lock_);
  ExpectSameRecord(before, Stored());

  ASSERT_TRUE(saved_.Delete());
  FlushReportIds(ReportIdsRecord{}, NotLowIntegrity, &lock_);
  EXPECT_FALSE(HasStored());
}

// A mutex of its own that counts how it is taken and released.
struct CountingLock : GLock {
  // A uniquely named mutex, so this lock contends neither with the fixture's lock_ nor with other
  // processes. Each override counts the call and then forwards to GLock.
  CountingLock() { EXPECT_EQ(S_OK, Create(UniqueName(L"OstrelTestCounting").c_str(), nullptr)); }
  bool Lock(DWORD timeout_ms) override {
    ++locks;
    last_timeout_ms = timeout_ms;
    return GLock::Lock(timeout_ms);
  }
  bool Unlock() override {
    ++unlocks;
    return GLock::Unlock();
  }
  int locks = 0;
  int unlocks = 0;
  DWORD last_timeout_ms = 0;
};

TEST_F(StoredReportIdsTest, FlushHoldsTheLockAroundTheWrite) {
  CountingLock lock;
  FlushReportIds(MakeRecord({{1, 1}}), NotLowIntegrity, &lock);
  EXPECT_EQ(1, lock.locks);
  EXPECT_EQ(1, lock.unlocks);
  // A few seconds, never an endless wait.
  EXPECT_EQ(3000u, lock.last_timeout_ms);
  CountingLock unused;
  FlushReportIds(ReportIdsRecord{}, NotLowIntegrity, &unused);
  EXPECT_EQ(0, unused.locks);
}

// An instance of the table merges its counts when it goes away.
TEST_F(StoredReportIdsTest, ReportIdsMergesAtDestruction) {
  // The stored 10 plus two records gives 12, and id 77 is appended after it. The second instance
  // records nothing, so its destruction leaves the table as it was.
  ASSERT_TRUE(StoreRecord(MakeRecord({{kReportIdUserIdFailure, 10}})));
  {
    ReportIds ids;
    EXPECT_NE(nullptr, ids.handle());
    ids.Record(kReportIdUserIdFailure);
    ids.Record(kReportIdUserIdFailure);
    ids.Record(77);
    ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 2}, {77, 1}}), ids.Snapshot());
  }
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 12}, {77, 1}}), Stored());
  { ReportIds unused; }
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 12}, {77, 1}}), Stored());
}

}  // namespace
