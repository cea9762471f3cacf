/*
 * Fakes for the stub driver's platform functions: each reads its scripted answer from g_world and
 * records its call there, so a test scripts the world, runs the stub, then checks the records.
 * g_world must point at a live FakeWorld before any fake runs. The events list keeps the main
 * thread's order of deletion, box, error collection and final report. The helpers at the end load
 * texts from the built stub to build expected box contents.
 */
#include "tests/exestub/fake_stub_platform_fixture.h"

#include <cstdio>

#include "tests/exestub/stub_module_fixture.h"

FakeWorld* g_world = nullptr;


BOOL WINAPI FakeGetVersion(OSVERSIONINFOW* info) {
  g_world->version_struct_size = info->dwOSVersionInfoSize;
  if (g_world->get_version_error != 0) {
    // Zero in get_version_error means success, so ~0u is the way to script a failure whose last
    // error is 0.
    SetLastError(g_world->get_version_error == ~0u ? 0 : g_world->get_version_error);
    return FALSE;
  }
  info->dwMajorVersion = g_world->major;
  info->dwMinorVersion = g_world->minor;
  return TRUE;
}

bool FakeIsLocalSystem() { return g_world->local_system; }

HRESULT FakeExtract(const wchar_t* target_dir, const wchar_t* module_path) {
  g_world->extract_targets.push_back(target_dir);
  g_world->extract_modules.push_back(module_path);
  return g_world->extract_result;
}

HRESULT FakeReadTag(const wchar_t* path, std::wstring* tag) {
  g_world->tag_paths.push_back(path ? path : L"(null)");
  // The tag is written only on success with file_has_tag set; otherwise *tag keeps whatever the
  // caller put there.
  if (SUCCEEDED(g_world->tag_result) && g_world->file_has_tag) *tag = g_world->file_tag;
  return g_world->tag_result;
}

DWORD FakeRunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* directory,
                     DWORD time_limit_ms, DWORD* exit_code) {
  // Checked before recording, so a test can see whether the work folder existed when the program
  // was started.
  const DWORD attributes = GetFileAttributesW(directory);
  g_world->run_calls.push_back({file, parameters, directory, time_limit_ms, exit_code != nullptr,
                                attributes != INVALID_FILE_ATTRIBUTES &&
                                    (attributes & FILE_ATTRIBUTE_DIRECTORY)});
  const size_t index = g_world->run_calls.size() - 1;
  // The nth call answers with runs[n]: with one scripted run, the second call has index 1 and gets
  // ERROR_FILE_NOT_FOUND.
  if (index >= g_world->runs.size()) return ERROR_FILE_NOT_FOUND;  // unscripted
  const ScriptedRun& run = g_world->runs[index];
  // The exit code is written only for result 0, so on failure the caller's value, such as kNoExit,
  // stays.
  if (run.result == 0 && exit_code) *exit_code = run.exit_code;
  return run.result;
}

bool FakeDeleteTree(const wchar_t* directory) {
  g_world->events.push_back("delete");
  g_world->deleted.push_back(directory);
  RemoveTree(directory);
  return true;
}

std::wstring FakeCollectErrorInfo() {
  g_world->events.push_back("collect");
  ++g_world->collect_calls;
  return g_world->error_info;
}

HRESULT FakeSendReport(const std::wstring& command_line, uint32_t outcome, bool silent,
                       const std::wstring& error_info, bool start) {
  // Compared with the thread that built the world, so a report sent from a helper thread records
  // false.
  const bool main_thread = GetCurrentThreadId() == g_world->main_thread;
  {
    std::lock_guard<std::mutex> hold(g_world->report_lock);
    // The main thread waits for the final report: the events stay in order.
    if (!start) g_world->events.push_back("report");
    g_world->reports.push_back({command_line, outcome, silent, error_info, start, main_thread});
  }
  // A report that hangs: it ends when the reports are cancelled
  // (report_cancel) or when the test releases it (report_release).
  if (g_world->report_hangs) {
    HANDLE ends[] = {g_world->report_cancel.Get(), g_world->report_release.Get()};
    // Without honour_cancel the array is entered one handle later, so only report_release ends the
    // wait and cancelling does not.
    WaitForMultipleObjects(g_world->honour_cancel ? 2 : 1, ends + (g_world->honour_cancel ? 0 : 1),
                           FALSE, 600000);
    InterlockedIncrement(&g_world->reports_ended);
  }
  return E_NOTIMPL;
}

void FakeCancelReports() {
  ++g_world->cancel_calls;
  SetEvent(g_world->report_cancel.Get());
}

int WINAPI FakeMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  EXPECT_EQ(nullptr, owner);
  g_world->events.push_back("box");
  g_world->boxes.push_back({text, caption, type});
  return IDOK;
}

std::wstring LoadText(HMODULE module, UINT id) {
  wchar_t text[256];
  const int n = LoadStringW(module, id, text, 256);
  // LoadStringW gives 0 for a missing id, which yields an empty string.
  return std::wstring(text, n > 0 ? n : 0);
}

// The failure box's text for |outcome|: the pattern with its one insert
// replaced by the lower-case hexadecimal code. Message formatting writes the
// pattern's line feed as a line break, "\r\n".
std::wstring ExpectedFailureText(uint32_t outcome) {
  std::wstring pattern = LoadText(BuiltStubResources(), IDS_FAILURE);
  wchar_t hex[16];
  // For example, outcome 0x80420062 gives "80420062".
  swprintf(hex, 16, L"%x", outcome);
  const size_t at = pattern.find(L"%1!x!");
  // 5 is the length of "%1!x!"; only its first occurrence is replaced.
  if (at != std::wstring::npos) pattern.replace(at, 5, hex);
  const size_t line_feed = pattern.find(L'\n');
  // Only the first line feed gets a carriage return before it.
  if (line_feed != std::wstring::npos) pattern.insert(line_feed, 1, L'\r');
  return pattern;
}

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

