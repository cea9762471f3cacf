// The stub driver's platform seam, scripted: the programs the stub starts,
// its extraction, tag file, deletion, error info, reports and boxes are
// recorded fakes; everything else (window, temporary folder, work folder,
// thread, message texts of the built stub) is real. Shared by the driver's
// tests, which are grouped by concern in stub_driver_*_test.cc.
#ifndef OSTREL_TESTS_EXESTUB_FAKE_STUB_PLATFORM_FIXTURE_H_
#define OSTREL_TESTS_EXESTUB_FAKE_STUB_PLATFORM_FIXTURE_H_

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/scoped_handle.h"
#include "stubs/exestub/stub_driver.h"
#include "stubs/exestub/stub_resource_ids.h"
#include "tests/exestub/stub_module_fixture.h"
#include "tests/testlib/test_util.h"

constexpr DWORD kNoExit = 0xDEADBEEF;  // exit code of a run that gives none

// What one scripted RunAndWait returns.
struct ScriptedRun {
  DWORD result;
  DWORD exit_code;
};

struct RunCall {
  std::wstring file;
  std::wstring parameters;
  std::wstring directory;
  DWORD time_limit_ms;
  bool wants_exit_code;
  bool work_dir_existed;
};

struct ReportCall {
  std::wstring command_line;
  uint32_t outcome;
  bool silent;
  std::wstring error_info;
  bool start;
  bool on_main_thread;
};

struct BoxCall {
  std::wstring text;
  std::wstring caption;
  UINT type;
};

// The scripted world of one run. The fakes below read and record through
// g_world; only SendReport runs on two threads.
struct FakeWorld {
  DWORD main_thread = GetCurrentThreadId();
  // Windows version; get_version_error != 0 makes the call fail.
  DWORD major = 6;
  DWORD minor = 1;
  DWORD get_version_error = 0;
  DWORD version_struct_size = 0;
  bool local_system = false;

  HRESULT extract_result = S_OK;
  std::vector<std::wstring> extract_targets;
  std::vector<std::wstring> extract_modules;

  HRESULT tag_result = S_OK;
  bool file_has_tag = false;
  std::wstring file_tag;
  std::vector<std::wstring> tag_paths;

  std::vector<ScriptedRun> runs;
  std::vector<RunCall> run_calls;

  std::vector<std::wstring> deleted;
  std::wstring error_info;
  int collect_calls = 0;
  std::vector<BoxCall> boxes;

  // Main-thread events in order: "delete", "box", "collect", "report".
  std::vector<std::string> events;

  std::mutex report_lock;
  std::vector<ReportCall> reports;

  // Reports that hang until cancelled (honour_cancel) or released.
  bool report_hangs = false;
  bool honour_cancel = true;
  ScopedHandle report_cancel{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ScopedHandle report_release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  volatile LONG reports_ended = 0;
  int cancel_calls = 0;  // written by the main thread only
};

extern FakeWorld* g_world;

BOOL WINAPI FakeGetVersion(OSVERSIONINFOW* info);
bool FakeIsLocalSystem();
HRESULT FakeExtract(const wchar_t* target_dir, const wchar_t* module_path);
HRESULT FakeReadTag(const wchar_t* path, std::wstring* tag);
DWORD FakeRunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                     DWORD time_limit_ms, DWORD* exit_code);
bool FakeDeleteTree(const wchar_t* directory);
std::wstring FakeCollectErrorInfo();
int WINAPI FakeMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

HRESULT FakeSendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                       const std::wstring& error_info, bool start);
void FakeCancelReports();

// A message text of |module|, empty when it has none.
std::wstring LoadText(HMODULE module, UINT id);
// The failure box's text for |outcome|.
std::wstring ExpectedFailureText(uint32_t outcome);
// This test program's own path (the stub's own_path in these runs).
std::wstring OwnPath();

// Each test runs the stub with the temporary folder redirected into a
// throwaway folder, so that work directories can be found and checked.
class StubDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, BuiltStubResources()) << "the built stub's texts are needed";
    ResetWorld();
    SaveVariable(L"TMP", &saved_tmp_);
    SaveVariable(L"TEMP", &saved_temp_);
    SetTempFolder(temp_.path());
  }
  void TearDown() override {
    RestoreVariable(L"TMP", saved_tmp_);
    RestoreVariable(L"TEMP", saved_temp_);
    g_world = nullptr;
  }

  static void SaveVariable(const wchar_t* name, std::wstring* value) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    *value = n ? std::wstring(buffer, n) : std::wstring();
  }
  static void RestoreVariable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
  }
  static void SetTempFolder(const std::wstring& folder) {
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
  }

  StubPlatform Platform() const {
    StubPlatform p;
    p.get_version = FakeGetVersion;
    p.is_local_system = FakeIsLocalSystem;
    p.extract_payload = FakeExtract;
    p.read_tag_from_file = FakeReadTag;
    p.run_and_wait = FakeRunAndWait;
    p.delete_directory_tree = FakeDeleteTree;
    p.collect_error_info = FakeCollectErrorInfo;
    p.send_report = FakeSendReport;
    p.cancel_reports = FakeCancelReports;
    // Short, so that a test of reports that hang runs quickly; the real
    // limits come from net/time_limits.h.
    p.report_join_ms = 2000;
    p.report_cancel_wait_ms = 1000;
    p.message_box = FakeMessageBox;
    p.string_module = BuiltStubResources();
    return p;
  }

  int32_t Run(const wchar_t* command_line) {
    const StubPlatform platform = Platform();
    const int32_t outcome = RunStub(command_line, platform);
    // The start-report thread must have been joined: nothing may arrive later.
    std::lock_guard<std::mutex> hold(world_->report_lock);
    reports_at_return_ = world_->reports.size();
    return outcome;
  }

  // The work directory the run created (what the payload went to).
  std::wstring WorkDir() const {
    return world_->extract_targets.empty() ? std::wstring() : world_->extract_targets[0];
  }
  std::wstring SetupPath() const { return WorkDir() + L"\\2.4.1601.7122\\OstrelUpdaterSetup.exe"; }
  std::wstring UpdaterPath() const { return WorkDir() + L"\\OstrelUpdater.exe"; }

  // Names of what the temporary folder holds.
  std::vector<std::wstring> TempEntries(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  // The one start report, when the run got past the option parse.
  void ExpectStartReport(bool au) {
    int starts = 0;
    for (const ReportCall& r : world_->reports) {
      if (!r.start) continue;
      ++starts;
      EXPECT_FALSE(r.on_main_thread);
      EXPECT_EQ(L"", r.command_line);
      EXPECT_EQ(0u, r.outcome);
      EXPECT_EQ(au, r.silent);
      EXPECT_EQ(L"", r.error_info);
    }
    EXPECT_EQ(1, starts);
  }
  void ExpectNoStartReport() {
    for (const ReportCall& r : world_->reports) EXPECT_FALSE(r.start);
  }
  // The final report, or none when |expected| is false.
  // Reports that hung and have ended since.
  LONG Ended() const { return InterlockedCompareExchange(&world_->reports_ended, 0, 0); }
  void ExpectFinalReport(bool expected, const std::wstring& command_line, uint32_t outcome,
                         bool au, const std::wstring& error_info) {
    std::vector<ReportCall> finals;
    for (const ReportCall& r : world_->reports)
      if (!r.start) finals.push_back(r);
    if (!expected) {
      EXPECT_TRUE(finals.empty());
      return;
    }
    ASSERT_EQ(1u, finals.size());
    EXPECT_EQ(command_line, finals[0].command_line);
    EXPECT_EQ(outcome, finals[0].outcome);
    EXPECT_EQ(au, finals[0].silent);
    EXPECT_EQ(error_info, finals[0].error_info);
  }
  void ExpectFailureBox(uint32_t outcome) {
    ASSERT_EQ(1u, world_->boxes.size());
    EXPECT_EQ(ExpectedFailureText(outcome), world_->boxes[0].text);
    EXPECT_EQ(LoadText(BuiltStubResources(), IDS_CAPTION), world_->boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_OK), world_->boxes[0].type);
  }
  // The order of a failure's side effects: deletion (if any) before the box
  // (if any), then the error info, then the final report.
  void ExpectFailureOrder(bool deleted, bool box) {
    std::vector<std::string> expected;
    if (deleted) expected.push_back("delete");
    if (box) expected.push_back("box");
    expected.push_back("collect");
    expected.push_back("report");
    EXPECT_EQ(expected, world_->events);
  }

  // A fresh scripted world (the previous one's records are dropped).
  void ResetWorld() {
    world_.reset(new FakeWorld());
    g_world = world_.get();
  }

  std::unique_ptr<FakeWorld> world_;
  ScopedTempDir temp_;
  std::wstring saved_tmp_;
  std::wstring saved_temp_;
  size_t reports_at_return_ = 0;
};

#endif  // OSTREL_TESTS_EXESTUB_FAKE_STUB_PLATFORM_FIXTURE_H_
