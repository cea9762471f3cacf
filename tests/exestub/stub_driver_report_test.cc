// Reports and error info.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/report_threads.h"
#include "tests/exestub/fake_stub_platform_fixture.h"

namespace {

TEST_F(StubDriverTest, SuccessReportsOnlyWithErrorInfo) {
  world_->runs = {{0, 0}, {0, 0}};
  world_->error_info = L"12:0x80004005:setup:";
  EXPECT_EQ(0, Run(L"-tag=brand=X"));
  ExpectStartReport(false);
  ExpectFinalReport(true, L"-install -extra brand=X", 0, false, L"12:0x80004005:setup:");
  EXPECT_TRUE(world_->boxes.empty());
  EXPECT_TRUE(world_->deleted.empty());
  EXPECT_EQ(0, world_->cancel_calls);  // reports that end are not cancelled
}

TEST_F(StubDriverTest, FailureReportCarriesErrorInfo) {
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  world_->error_info = L"642:0x80070005:stubs\\exestub\\stub:";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-hidden"));
  EXPECT_TRUE(world_->boxes.empty());
  ExpectFinalReport(true, L"-install -hidden", ERROR_FILE_NOT_FOUND, false,
                    L"642:0x80070005:stubs\\exestub\\stub:");
}

// The reports never change the outcome, and never hold the run beyond its
// bound: reports that hang are cancelled once report_join_ms has passed.
TEST_F(StubDriverTest, HangingReportsAreCancelledAndTheRunKeepsItsOutcome) {
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  world_->report_hangs = true;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-hidden"));
  EXPECT_EQ(1, world_->cancel_calls);
  ExpectStartReport(false);
  ExpectFinalReport(true, L"-install -hidden", ERROR_FILE_NOT_FOUND, false, L"");
  // Both left once cancelled, within the wait after the cancel.
  EXPECT_EQ(2, Ended());
}

TEST_F(StubDriverTest, ReportsThatIgnoreTheCancelDoNotHoldTheRun) {
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  world_->report_hangs = true;
  world_->honour_cancel = false;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-hidden"));
  EXPECT_EQ(1, world_->cancel_calls);
  EXPECT_EQ(0, Ended());
  // Let them go before the world they record into goes away.
  SetEvent(world_->report_release.Get());
  for (int i = 0; i < 600 && Ended() < 2; ++i) Sleep(100);
  EXPECT_EQ(2, Ended());
  Sleep(100);  // out of the fake, back in the driver's thread procedure
}

TEST(ReportThreadProcTest, SendsTheStartReport) {
  FakeWorld world;
  g_world = &world;
  EXPECT_EQ(0u, ReportThreadProc(new ReportInput{FakeSendReport, std::wstring(), 0, true,
                                                 std::wstring(), true}));
  g_world = nullptr;
  ASSERT_EQ(1u, world.reports.size());
  EXPECT_EQ(L"", world.reports[0].command_line);
  EXPECT_EQ(0u, world.reports[0].outcome);
  EXPECT_TRUE(world.reports[0].silent);
  EXPECT_EQ(L"", world.reports[0].error_info);
  EXPECT_TRUE(world.reports[0].start);
}

}  // namespace
