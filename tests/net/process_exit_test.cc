// The process's exit leaves alone everything a report thread may still use:
// the stub gives up on a report after a bounded wait and ends while the
// report's thread (or WinHTTP's own work for it) may still be running.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_handle.h"
#include "tests/net/loopback_server.h"
#include "tests/net/net_test_util.h"
#include "tests/testlib/test_util.h"

namespace {

// exit_probe runs the process's exit functions (static destructors
// included), then does what a report thread still at work would do: it finds
// the WinHTTP table and library as they were, sends a request, and takes the
// locks and the user id of the reports.
TEST(ProcessExitTest, AReportThreadFindsEverythingAfterTheExitFunctions) {
  LoopbackServer server(Answer({HttpResponse(200, "after exit")}));
  ScopedTempDir dir;
  const std::wstring out = dir.Child(L"exit_probe.txt");
  std::wstring command = L"\"" + TestBinDir() + L"\\exit_probe.exe\" \"" + out + L"\" " +
                         server.Url(L"/after-exit");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  ScopedHandle process_handle(process.hProcess);
  ScopedHandle thread_handle(process.hThread);
  ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(process.hProcess, 60000));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(0u, code);
  const std::vector<uint8_t> bytes = ReadFileBytes(out);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ("intact", ProbeValue(text, "table")) << "WinHTTP was unloaded at exit";
  EXPECT_EQ("0x00000000 status=200", ProbeValue(text, "request"));
  EXPECT_EQ("0x00000000", ProbeValue(text, "user_id"));
  EXPECT_EQ("made", ProbeValue(text, "manager"));
  EXPECT_EQ(1u, server.requests().size());
}

}  // namespace
