// A failed allocation ends the process with E_OUTOFMEMORY in every build:
// the test programs link the same run-time support as the shipped file, so
// the path tested here is the one that ships (the library's own would throw).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/common/registry_fixture.h"

namespace {

TEST(RuntimeSupportTest, AFailedAllocationEndsTheProcessWithOutOfMemory) {
  for (const wchar_t* mode : {L"new", L"string", L"vector"}) {
    std::string output;
    DWORD exit_code = 0;
    ASSERT_TRUE(RunProgram(SupportProgramPath(L"allocate_huge"), mode, &output, &exit_code));
    EXPECT_EQ(static_cast<DWORD>(E_OUTOFMEMORY), exit_code) << mode << ": " << output;
    EXPECT_EQ(std::string::npos, output.find("survived")) << mode;
  }
}

}  // namespace
