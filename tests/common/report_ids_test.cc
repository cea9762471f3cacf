#include "common/report_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/reg_key.h"
#include "common/scoped_handle.h"
#include "tests/common/mutex_holder_fixture.h"
#include "tests/common/registry_fixture.h"

namespace {

ReportIdsRecord MakeRecord(std::initializer_list<std::pair<uint32_t, uint16_t>> entries) {
  ReportIdsRecord record = {};
  for (const auto& entry : entries) {
    record.ids[record.count] = entry.first;
    record.counts[record.count] = entry.second;
    ++record.count;
  }
  return record;
}

// Every field, including the unused entries: nothing may be touched there.
void ExpectSameRecord(const ReportIdsRecord& expected, const ReportIdsRecord& actual) {
  EXPECT_EQ(expected.count, actual.count);
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    EXPECT_EQ(expected.ids[i], actual.ids[i]) << i;
    EXPECT_EQ(expected.counts[i], actual.counts[i]) << i;
  }
}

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

TEST(ReportIdsRecordTest, MergeTable) {
  ReportIdsRecord full = {};
  for (uint32_t i = 0; i < kMaxReportIds; ++i) {
    full.ids[i] = 500 + i;
    full.counts[i] = 1;
  }
  full.count = kMaxReportIds;
  ReportIdsRecord full_plus = full;
  full_plus.counts[3] = 6;

  struct Case {
    const char* what;
    ReportIdsRecord into;
    ReportIdsRecord from;
    ReportIdsRecord expected;
  } cases[] = {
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
  for (Case& c : cases) {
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

  struct Case {
    const char* what;
    ReportIdsRecord into;
    ReportIdsRecord from;
    ReportIdsRecord expected;
  } cases[] = {
      {"into counts 21: an id equal to ids[20] is still dropped",
       WithCount(FullTable(), 21), MakeRecord({{0x00010001, 5}}), WithCount(FullTable(), 21)},
      {"from counts 21: entry 20 is not merged", {}, WithCount(from_full, 21), merged_full},
      {"both count 1000", WithCount({}, 1000), WithCount(MakeRecord({{1, 1}}), 1000),
       WithCount({}, 1000)},
      {"both count 1000, into full", WithCount(FullTable(), 1000),
       WithCount(MakeRecord({{0xABABABAB, 1}}), 1000), WithCount(FullTable(), 1000)},
  };
  for (const Case& c : cases) {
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

TEST(ReportIdsTest, AllAccessSecurityAttributes) {
  SECURITY_ATTRIBUTES* attributes = GetAllAccessSecurityAttributes();
  ASSERT_NE(nullptr, attributes);
  EXPECT_EQ(attributes, GetAllAccessSecurityAttributes());
  EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), attributes->nLength);
  EXPECT_FALSE(attributes->bInheritHandle);
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL dacl = reinterpret_cast<PACL>(1);
  ASSERT_TRUE(GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl,
                                        &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(nullptr, dacl);
  EXPECT_FALSE(defaulted);
}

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

bool NotLowIntegrity() { return false; }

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
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 3}}), NotLowIntegrity, &lock_);
  ExpectSameRecord(full, Stored());
}

TEST_F(StoredReportIdsTest, FlushSkipsAnEmptyRecordAndALowIntegrityProcess) {
  const ReportIdsRecord before = MakeRecord({{9, 9}});
  ASSERT_TRUE(StoreRecord(before));
  g_low_integrity_questions = 0;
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

// The process-wide table of a real process, merged by its static destructor
// at normal exit.
TEST_F(StoredReportIdsTest, ProcessMergesItsCountsAtExit) {
  ASSERT_TRUE(StoreRecord(MakeRecord({{kReportIdUserIdFailure, 100}})));
  const std::wstring exe = SupportProgramPath(L"record_report_ids");
  std::string output;
  DWORD exit_code = 1;
  ASSERT_TRUE(RunProgram(exe, L"3 0E41DB6B", &output, &exit_code));
  EXPECT_EQ(0u, exit_code);
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 103}}), Stored());

  // A run that counts nothing leaves the registry alone.
  ASSERT_TRUE(saved_.Delete());
  ASSERT_TRUE(RunProgram(exe, L"0 0E41DB6B", &output, &exit_code));
  EXPECT_EQ(0u, exit_code);
  EXPECT_FALSE(HasStored());

  // A new id into a missing value.
  ASSERT_TRUE(RunProgram(exe, L"2 0E41DB6B", &output, &exit_code));
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 2}}), Stored());
}

// Many processes ending at the same moment each add their count: the mutex
// keeps their read-merge-write cycles apart. Half of them run as XP, where
// the mutex is opened with CreateMutexW.
TEST_F(StoredReportIdsTest, ConcurrentProcessesLoseNoCount) {
  constexpr int kProcesses = 16;
  ASSERT_TRUE(StoreRecord(MakeRecord({{3, 3}, {kReportIdUserIdFailure, 1000}})));
  VersionedProgram as_xp(L"record_report_ids", L"winxp");
  ASSERT_TRUE(as_xp.ok());
  const std::wstring start_name = UniqueName(L"OstrelTestStart");
  ScopedHandle start(CreateEventW(nullptr, TRUE, FALSE, start_name.c_str()));
  ASSERT_TRUE(start.IsValid());

  std::vector<ScopedHandle> processes(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    const std::wstring exe = i % 2 ? as_xp.path() : SupportProgramPath(L"record_report_ids");
    ASSERT_TRUE(StartProgram(exe, L"1 0E41DB6B " + start_name, &processes[i]));
  }
  SetEvent(start.Get());
  for (ScopedHandle& process : processes) {
    WaitForSingleObject(process.Get(), INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.Get(), &code);
    EXPECT_EQ(0u, code);
  }
  ExpectSameRecord(MakeRecord({{3, 3}, {kReportIdUserIdFailure, 1000 + kProcesses}}), Stored());
}

// Any account may hold the machine-wide mutex. The merge then gives up after
// its wait and the table stays as it was; once the mutex is free again the
// merge goes through.
TEST_F(StoredReportIdsTest, FlushSkipsTheMergeWhileAnotherProcessHoldsTheMutex) {
  const ReportIdsRecord before = MakeRecord({{kReportIdUserIdFailure, 5}});
  ASSERT_TRUE(StoreRecord(before));
  Holder holder;
  ASSERT_TRUE(holder.Start(SupportProgramPath(L"hold_mutex"), kReportIdsLockName, L"release"));
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 1}}), NotLowIntegrity, &lock_, 50);
  ExpectSameRecord(before, Stored());
  EXPECT_EQ(0u, holder.Finish());
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 1}}), NotLowIntegrity, &lock_, 50);
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 6}}), Stored());
  // The flush released what it took: another process can have it at once.
  Holder next;
  ASSERT_TRUE(next.Start(SupportProgramPath(L"hold_mutex"), kReportIdsLockName, L"release"));
  EXPECT_EQ(0u, next.Finish());
}

// Without a mutex at all the merge runs unguarded, as before.
TEST_F(StoredReportIdsTest, FlushWithoutAMutexStillMerges) {
  GLock none;
  FlushReportIds(MakeRecord({{kReportIdUserIdFailure, 2}}), NotLowIntegrity, &none, 50);
  ExpectSameRecord(MakeRecord({{kReportIdUserIdFailure, 2}}), Stored());
}

// A real process whose mutex is held by another ends anyway, without
// touching the table (it would hang for ever at exit before).
TEST_F(StoredReportIdsTest, ProcessEndsWhileAnotherHoldsTheMutex) {
  const ReportIdsRecord before = MakeRecord({{kReportIdUserIdFailure, 100}});
  ASSERT_TRUE(StoreRecord(before));
  Holder holder;
  ASSERT_TRUE(holder.Start(SupportProgramPath(L"hold_mutex"), kReportIdsLockName, L"release"));
  ScopedHandle process;
  ASSERT_TRUE(StartProgram(SupportProgramPath(L"record_report_ids"), L"1 0E41DB6B", &process));
  // Generous: the point is that it ends at all while the mutex stays held.
  const DWORD waited = WaitForSingleObject(process.Get(), 60000);
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited) << "the process hung at exit";
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.Get(), 1);
  ExpectSameRecord(before, Stored());
  EXPECT_EQ(0u, holder.Finish());
}

}  // namespace
