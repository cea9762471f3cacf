// Reports and error info.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/result_codes.h"
#include "stubs/exestub/outcome_codes.h"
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
}

TEST_F(StubDriverTest, FailureReportCarriesErrorInfo) {
  world_->runs = {{ERROR_FILE_NOT_FOUND, kNoExit}};
  world_->error_info = L"642:0x80070005:stubs\\exestub\\stub:";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Run(L"-hidden"));
  EXPECT_TRUE(world_->boxes.empty());
  ExpectFinalReport(true, L"-install -hidden", ERROR_FILE_NOT_FOUND, false,
                    L"642:0x80070005:stubs\\exestub\\stub:");
}

TEST(StartReportThreadTest, SendsTheStartReport) {
  FakeWorld world;
  g_world = &world;
  EXPECT_EQ(0u, StartReportThread(true, FakeSendReport));
  g_world = nullptr;
  ASSERT_EQ(1u, world.reports.size());
  EXPECT_EQ(L"", world.reports[0].command_line);
  EXPECT_EQ(0u, world.reports[0].outcome);
  EXPECT_TRUE(world.reports[0].silent);
  EXPECT_EQ(L"", world.reports[0].error_info);
  EXPECT_TRUE(world.reports[0].start);
}

}  // namespace
