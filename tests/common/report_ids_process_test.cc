// The stored table of report ids merged by real processes: at their exit,
// many at once, and around the machine-wide mutex another process holds.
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
